#include "platform/sim/sim_bios.h"

#include "platform/console.h"
#include "platform/heap.h"
#include "platform/machine.h"

namespace platform::sim {

SimBios::SimBios(Machine& machine) : machine_(machine) {
  SetMaxAvail(kUnlimitedHeap);
  machine_.HookInterrupt(0x10, [this](Registers& r) { return Video(r); });
  machine_.HookInterrupt(0x15, [this](Registers& r) { return System(r); });
  machine_.HookInterrupt(0x21, [this](Registers& r) { return Dos(r); });
  machine_.HookInterrupt(0x2F, [this](Registers& r) { return Multiplex(r); });
  machine_.SetPortReader([this](uint16_t port) { return Port(port); });
}

SimBios::~SimBios() { SetMaxAvail(kUnlimitedHeap); }

void SimBios::SetVideoMode(uint8_t mode) {
  video_mode_ = mode;
  machine_.console().SetVideoSegment(mode == 7 ? kMonoVideoSeg : kColourVideoSeg);
}

void SimBios::SetHeapFree(uint32_t bytes) { SetMaxAvail(bytes); }

std::vector<SimCall> SimBios::CallsTo(uint8_t vector, uint16_t ax) const {
  std::vector<SimCall> out;
  for (const auto& c : calls)
    if (c.vector == vector && c.in.ax == ax) out.push_back(c);
  return out;
}

std::vector<SimCall> SimBios::CallsToAh(uint8_t vector, uint8_t ah) const {
  std::vector<SimCall> out;
  for (const auto& c : calls)
    if (c.vector == vector && c.in.ah() == ah) out.push_back(c);
  return out;
}

bool SimBios::Video(Registers& r) {
  calls.push_back({0x10, r});
  switch (r.ah()) {
    case 0x0F:
      r.set_al(video_mode_);
      r.set_ah(video_mode_ <= 1 ? 40 : 80);
      r.set_bh(0);
      return true;
    case 0x1C:
      // The state-buffer service exists on a VGA only.
      if (adapter == Adapter::kVga && r.al() == 0x00) {
        r.set_al(0x1C);
        r.bx = 0x0040;
      }
      return true;
    case 0x12:
      if (r.bl() == 0x32 && (adapter == Adapter::kVga || adapter == Adapter::kMcga)) {
        r.set_al(0x12);
      } else if (r.bl() == 0x10 && (adapter == Adapter::kVga || adapter == Adapter::kEga)) {
        r.set_bh(video_mode_ == 7 ? 1 : 0);
        r.set_bl(3);  // 256 KiB
        r.cx = 0x0009;
      }
      return true;
    case 0xFE:
      if (desqview) {
        r.es = shadow_seg;
        r.di = shadow_ofs;
      }
      return true;
    default:
      return false;
  }
}

bool SimBios::System(Registers& r) {
  calls.push_back({0x15, r});
  // int 15h 1000h gives up the time slice under DESQview.
  return r.ax == 0x1000 && desqview;
}

bool SimBios::Dos(Registers& r) {
  calls.push_back({0x21, r});
  if (r.ax == 0x2B01) {
    // A set-date call unless DESQview recognises its "DESQ" signature.
    if (desqview && r.cx == 0x4445 && r.dx == 0x5351) {
      r.ax = 0x0000;
      r.bx = 0x0240;
    } else {
      r.set_al(0xFF);
    }
    return true;
  }
  if (r.ah() == 0xDC) {
    r.set_al(netware_connection);
    return true;
  }
  if (r.ax == 0x440B) {
    r.set_carry(false);
    return true;
  }
  return false;
}

bool SimBios::Multiplex(Registers& r) {
  switch (r.ax) {
    case 0x1000:
      calls.push_back({0x2F, r});
      r.set_al(share ? 0xFF : 0x00);
      return true;
    case 0x1680:
      calls.push_back({0x2F, r});
      r.set_al(0x00);
      return true;
    default:
      calls.push_back({0x2F, r});
      return false;
  }
}

uint8_t SimBios::Port(uint16_t port) {
  if (port != 0x3DA) return 0xFF;
  ++port_reads;
  if (!cga_status.empty()) {
    uint8_t v = cga_status.front();
    cga_status.pop_front();
    return v;
  }
  uint8_t v = next_status_;
  next_status_ ^= 1;
  return v;
}

}  // namespace platform::sim
