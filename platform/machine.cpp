#include "platform/machine.h"

namespace platform {

namespace {
Machine* g_machine = nullptr;
}

Machine::Machine(Keyboard& keyboard, TextBuffers buffers) : console_(std::make_unique<Console>(memory_, keyboard)) {
  // After a mode set both text buffers hold blanks in grey on black. A
  // machine that shows only the colour screen blanks that and leaves the
  // rest alone: pages of memory never touched are never made at all.
  const bool screen_only = buffers == TextBuffers::kColourScreen;
  for (uint16_t seg : {kColourVideoSeg, kMonoVideoSeg}) {
    if (seg == kMonoVideoSeg && screen_only) continue;
    uint8_t* cells = memory_.At(Linear(seg, 0));
    const uint32_t end = screen_only ? kScreenCols * kScreenRows * 2 : 0x8000;
    for (uint32_t ofs = 0; ofs < end; ofs += 2) {
      cells[ofs] = ' ';
      cells[ofs + 1] = 0x07;
    }
  }
}

void Machine::Intr(uint8_t vector, Registers& regs) {
  auto& chain = handlers_[vector];
  for (auto it = chain.rbegin(); it != chain.rend(); ++it)
    if ((*it)(regs)) return;
}

void Machine::HookInterrupt(uint8_t vector, InterruptHandler handler) {
  handlers_[vector].push_back(std::move(handler));
}

void Machine::UnhookLastInterrupt(uint8_t vector) {
  if (!handlers_[vector].empty()) handlers_[vector].pop_back();
}

void Machine::FarCall(uint16_t seg, uint16_t ofs, Registers& regs) {
  uint32_t where = (static_cast<uint32_t>(seg) << 16) | ofs;
  for (auto& [at, handler] : far_calls_)
    if (at == where) return handler(regs);
}

void Machine::HookFarCall(uint16_t seg, uint16_t ofs, FarCallHandler handler) {
  far_calls_.emplace_back((static_cast<uint32_t>(seg) << 16) | ofs, std::move(handler));
}

uint8_t Machine::InPort(uint16_t port) { return port_reader_ ? port_reader_(port) : 0xFF; }

Machine& M() { return *g_machine; }
void Install(Machine* machine) { g_machine = machine; }
bool Installed() { return g_machine != nullptr; }

uint64_t Machine::WatchStamp() {
  DosTime t = clock().Time();
  uint64_t seconds = (t.hour * 60u + t.minute) * 60u + t.second;
  return seconds << 1 | (process().EndRequested() ? 1 : 0);
}

}  // namespace platform
