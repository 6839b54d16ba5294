#pragma once
// The real-mode address space: 1 MiB plus the 64 KiB above it that a
// segment of FFFFh reaches.
#include <cstdint>

namespace platform {

constexpr uint32_t Linear(uint16_t seg, uint16_t ofs) { return (static_cast<uint32_t>(seg) << 4) + ofs; }

class Memory {
 public:
  static constexpr uint32_t kSize = 0x10FFF0;
  // All zero from the start, but a page is only made when first touched:
  // a door uses a few dozen kilobytes of its megabyte.
  Memory();
  ~Memory();
  Memory(const Memory&) = delete;
  Memory& operator=(const Memory&) = delete;

  uint8_t Peek(uint16_t seg, uint16_t ofs) const { return bytes_[Linear(seg, ofs)]; }
  void Poke(uint16_t seg, uint16_t ofs, uint8_t v) { bytes_[Linear(seg, ofs)] = v; }
  uint16_t PeekWord(uint16_t seg, uint16_t ofs) const {
    uint32_t a = Linear(seg, ofs);
    return static_cast<uint16_t>(bytes_[a] | (bytes_[a + 1] << 8));
  }
  void PokeWord(uint16_t seg, uint16_t ofs, uint16_t v) {
    uint32_t a = Linear(seg, ofs);
    bytes_[a] = static_cast<uint8_t>(v);
    bytes_[a + 1] = static_cast<uint8_t>(v >> 8);
  }
  // Direct access for block moves; the caller keeps within kSize.
  uint8_t* At(uint32_t linear) { return bytes_ + linear; }
  const uint8_t* At(uint32_t linear) const { return bytes_ + linear; }

 private:
  uint8_t* bytes_;
};

}  // namespace platform
