#pragma once
// Expanded and extended memory drivers, modelled in the program's own
// memory: an EMS manager on int 67h with its page frame in the real-mode
// space, and an XMS driver found through int 2Fh 43h and reached by a far
// call. Both backends install them; what they report is settable.
#include <array>
#include <cstdint>
#include <map>
#include <vector>

namespace platform {

class Machine;

struct EmsSettings {
  bool present = true;
  uint8_t version = 0x40;  // BCD, as service 46h reports it
  uint16_t total_pages = 512;
  uint8_t status = 0;  // what service 40h reports (0 = working)
};

class EmsDriver {
 public:
  static constexpr uint16_t kHeaderSeg = 0x0080;  // int 67h points here; "EMMXXXX0" at offset 0Ah
  static constexpr uint16_t kFrameSeg = 0xE000;
  static constexpr std::size_t kPageBytes = 16384;

  EmsDriver(Machine& machine, const EmsSettings& settings);
  EmsSettings& settings() { return settings_; }
  void SetPresent(bool present);
  std::size_t HandlesInUse() const { return handles_.size(); }
  uint16_t FreePages() const;

 private:
  using Page = std::array<uint8_t, kPageBytes>;
  struct Mapping {
    bool on = false;
    uint16_t handle = 0, page = 0;
  };
  bool Call(struct Registers& r);
  void WriteBack(int phys);

  Machine& machine_;
  EmsSettings settings_;
  std::map<uint16_t, std::vector<Page>> handles_;
  std::array<Mapping, 4> mapped_{};
  uint16_t next_handle_ = 1;
};

struct XmsSettings {
  bool present = true;
  uint32_t free_kb = 16384;
};

class XmsDriver {
 public:
  static constexpr uint16_t kEntrySeg = 0x0090, kEntryOfs = 0x0000;

  XmsDriver(Machine& machine, const XmsSettings& settings);
  XmsSettings& settings() { return settings_; }
  std::size_t HandlesInUse() const { return blocks_.size(); }

 private:
  bool Multiplex(struct Registers& r);
  void Call(struct Registers& r);

  Machine& machine_;
  XmsSettings settings_;
  std::map<uint16_t, std::vector<uint8_t>> blocks_;
  uint16_t next_handle_ = 1;
};

}  // namespace platform
