#pragma once
// What the simulated PC's video BIOS, DOS and resident software answer about
// the machine itself: the video mode and adapter, DESQview with its shadow
// buffer, a NetWare shell, SHARE, the idle calls, the CGA status port and
// the heap. Every call on the vectors it serves is recorded.
#include <cstdint>
#include <deque>
#include <vector>

#include "platform/registers.h"

namespace platform {
class Machine;
}

namespace platform::sim {

enum class Adapter { kMda, kCga, kEga, kMcga, kVga };

struct SimCall {
  uint8_t vector = 0;
  Registers in;  // as the caller passed them
};

class SimBios {
 public:
  explicit SimBios(Machine& machine);
  ~SimBios();

  // Mode 7 also moves the console (the BIOS teletype) to B000h.
  void SetVideoMode(uint8_t mode);
  uint8_t video_mode() const { return video_mode_; }
  // The heap the run time reports (MaxAvail) for this machine's lifetime.
  void SetHeapFree(uint32_t bytes);

  Adapter adapter = Adapter::kVga;
  bool desqview = false;
  uint16_t shadow_seg = 0x3000, shadow_ofs = 0x0100;  // what int 10h FEh returns under DESQview
  uint8_t netware_connection = 0;                     // 0: no NetWare shell
  bool share = false;
  // Values the CGA status port 3DAh gives, one a read; once they are used
  // up the port alternates between 00h and 01h (a horizontal retrace
  // beginning every other read).
  std::deque<uint8_t> cga_status;

  // Calls on int 10h, 15h, 21h and 2Fh, in order, and status port reads.
  std::vector<SimCall> calls;
  unsigned port_reads = 0;
  // The recorded calls on one vector with the given AX.
  std::vector<SimCall> CallsTo(uint8_t vector, uint16_t ax) const;
  // The recorded calls on one vector whose AH is ah.
  std::vector<SimCall> CallsToAh(uint8_t vector, uint8_t ah) const;

 private:
  bool Video(Registers& r);
  bool System(Registers& r);
  bool Dos(Registers& r);
  bool Multiplex(Registers& r);
  uint8_t Port(uint16_t port);

  Machine& machine_;
  uint8_t video_mode_ = 3;
  uint8_t next_status_ = 0;
};

}  // namespace platform::sim
