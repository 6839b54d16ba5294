#include "platform/ems_xms.h"

#include <algorithm>
#include <cstring>

#include "platform/machine.h"

namespace platform {

namespace {
constexpr char kEmsName[] = "EMMXXXX0";
constexpr uint8_t kEmsBadHandle = 0x83;
constexpr uint8_t kEmsNotEnoughPages = 0x87;
constexpr uint8_t kEmsNotEnoughFree = 0x88;
constexpr uint8_t kEmsZeroPages = 0x89;
constexpr uint8_t kEmsBadLogicalPage = 0x8A;
constexpr uint8_t kEmsBadPhysicalPage = 0x8B;
constexpr uint8_t kEmsBadFunction = 0x84;

constexpr uint8_t kXmsNoMemory = 0xA0;
constexpr uint8_t kXmsBadHandle = 0xA2;
constexpr uint8_t kXmsBadLength = 0xA7;
constexpr uint8_t kXmsBadOffset = 0xA8;
}  // namespace

EmsDriver::EmsDriver(Machine& machine, const EmsSettings& settings) : machine_(machine), settings_(settings) {
  Memory& mem = machine_.memory();
  mem.PokeWord(0, 0x67 * 4, 0);
  mem.PokeWord(0, 0x67 * 4 + 2, kHeaderSeg);
  mem.Poke(kHeaderSeg, 0, 0xCF);  // an IRET for whoever calls the vector with no manager
  SetPresent(settings_.present);
  machine_.HookInterrupt(0x67, [this](Registers& r) { return Call(r); });
}

void EmsDriver::SetPresent(bool present) {
  settings_.present = present;
  for (int i = 0; i < 8; ++i)
    machine_.memory().Poke(kHeaderSeg, static_cast<uint16_t>(0x0A + i), present ? kEmsName[i] : 0);
}

uint16_t EmsDriver::FreePages() const {
  std::size_t used = 0;
  for (const auto& [h, pages] : handles_) used += pages.size();
  return static_cast<uint16_t>(settings_.total_pages > used ? settings_.total_pages - used : 0);
}

void EmsDriver::WriteBack(int phys) {
  Mapping& m = mapped_[static_cast<std::size_t>(phys)];
  if (!m.on) return;
  auto it = handles_.find(m.handle);
  if (it != handles_.end() && m.page < it->second.size())
    std::memcpy(it->second[m.page].data(),
                machine_.memory().At(Linear(kFrameSeg, static_cast<uint16_t>(phys * kPageBytes))), kPageBytes);
  m.on = false;
}

bool EmsDriver::Call(Registers& r) {
  if (!settings_.present) return false;
  auto status = [&r](uint8_t s) { r.set_ah(s); };
  switch (r.ah()) {
    case 0x40:
      status(settings_.status);
      return true;
    case 0x41:
      r.bx = kFrameSeg;
      status(0);
      return true;
    case 0x42:
      r.bx = FreePages();
      r.dx = settings_.total_pages;
      status(0);
      return true;
    case 0x43: {
      if (r.bx == 0) return status(kEmsZeroPages), true;
      if (r.bx > settings_.total_pages) return status(kEmsNotEnoughPages), true;
      if (r.bx > FreePages()) return status(kEmsNotEnoughFree), true;
      uint16_t h = next_handle_++;
      handles_[h].resize(r.bx);
      r.dx = h;
      status(0);
      return true;
    }
    case 0x44: {
      int phys = r.al();
      if (phys > 3) return status(kEmsBadPhysicalPage), true;
      auto it = handles_.find(r.dx);
      if (it == handles_.end()) return status(kEmsBadHandle), true;
      if (r.bx != 0xFFFF && r.bx >= it->second.size()) return status(kEmsBadLogicalPage), true;
      WriteBack(phys);
      if (r.bx != 0xFFFF) {
        std::memcpy(machine_.memory().At(Linear(kFrameSeg, static_cast<uint16_t>(phys * kPageBytes))),
                    it->second[r.bx].data(), kPageBytes);
        mapped_[static_cast<std::size_t>(phys)] = Mapping{true, r.dx, r.bx};
      }
      status(0);
      return true;
    }
    case 0x45: {
      auto it = handles_.find(r.dx);
      if (it == handles_.end()) return status(kEmsBadHandle), true;
      for (auto& m : mapped_)
        if (m.on && m.handle == r.dx) m.on = false;
      handles_.erase(it);
      status(0);
      return true;
    }
    case 0x46:
      r.set_al(settings_.version);
      status(0);
      return true;
    default:
      status(kEmsBadFunction);
      return true;
  }
}

XmsDriver::XmsDriver(Machine& machine, const XmsSettings& settings) : machine_(machine), settings_(settings) {
  machine_.HookInterrupt(0x2F, [this](Registers& r) { return Multiplex(r); });
  machine_.HookFarCall(kEntrySeg, kEntryOfs, [this](Registers& r) { Call(r); });
}

bool XmsDriver::Multiplex(Registers& r) {
  if (!settings_.present || r.ah() != 0x43) return false;
  if (r.al() == 0x00) {
    r.set_al(0x80);
    return true;
  }
  if (r.al() == 0x10) {
    r.es = kEntrySeg;
    r.bx = kEntryOfs;
    return true;
  }
  return false;
}

void XmsDriver::Call(Registers& r) {
  auto fail = [&r](uint8_t code) {
    r.ax = 0;
    r.set_bl(code);
  };
  uint32_t used_kb = 0;
  for (const auto& [h, b] : blocks_) used_kb += static_cast<uint32_t>(b.size() / 1024);
  uint32_t free_kb = settings_.free_kb > used_kb ? settings_.free_kb - used_kb : 0;
  switch (r.ah()) {
    case 0x08:
      r.ax = static_cast<uint16_t>(std::min<uint32_t>(free_kb, 0xFFFF));
      r.dx = r.ax;
      r.set_bl(0);
      return;
    case 0x09:
      if (r.dx > free_kb) return fail(kXmsNoMemory);
      blocks_[next_handle_].assign(static_cast<std::size_t>(r.dx) * 1024, 0);
      r.dx = next_handle_++;
      r.ax = 1;
      return;
    case 0x0A:
      if (!blocks_.erase(r.dx)) return fail(kXmsBadHandle);
      r.ax = 1;
      return;
    case 0x0B: {
      // The move structure: length, source handle and offset, destination
      // handle and offset; handle 0 means a segment:offset in real memory.
      Memory& mem = machine_.memory();
      uint16_t s = r.ds, o = r.si;
      uint32_t length =
          mem.PeekWord(s, o) | (static_cast<uint32_t>(mem.PeekWord(s, static_cast<uint16_t>(o + 2))) << 16);
      if (length & 1) return fail(kXmsBadLength);
      auto locate = [&](uint16_t at, uint8_t*& p) -> bool {
        uint16_t handle = mem.PeekWord(s, static_cast<uint16_t>(o + at));
        uint16_t lo = mem.PeekWord(s, static_cast<uint16_t>(o + at + 2));
        uint16_t hi = mem.PeekWord(s, static_cast<uint16_t>(o + at + 4));
        if (handle == 0) {
          uint32_t linear = Linear(hi, lo);
          if (linear + length > Memory::kSize) return false;
          p = mem.At(linear);
          return true;
        }
        auto it = blocks_.find(handle);
        uint32_t offset = lo | (static_cast<uint32_t>(hi) << 16);
        if (it == blocks_.end() || offset + static_cast<uint64_t>(length) > it->second.size()) return false;
        p = it->second.data() + offset;
        return true;
      };
      uint8_t *src = nullptr, *dst = nullptr;
      if (!locate(4, src) || !locate(10, dst)) return fail(kXmsBadOffset);
      std::memmove(dst, src, length);
      r.ax = 1;
      return;
    }
    default:
      return fail(0x80);
  }
}

}  // namespace platform
