#pragma once
// The caller's line through the FOSSIL driver (int 14h). Every routine
// tests DoorInfo.LocalMode first and leaves the driver alone in a local
// visit, answering as a connected, idle line would.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kit {

extern bool FossilFound;

// The one text WriteBlock hands the driver at ES:DI lives here: the kit's
// transfer buffer, 256 bytes at kFossilBufferSeg:0000, a string of 255
// and its length byte.
constexpr uint16_t kFossilBufferSeg = 0xC800;
// Where the machine's driver takes larger blocks (gathered output on the
// host), the buffer runs on to the end of its segment.
constexpr std::size_t kFossilBufferMost = 0xFFFF;

// Seconds-clock changes a refused character (or an output buffer that
// never drains) is given before the door ends with exit code 7.
constexpr int kTransmitTimeoutChanges = 60;
constexpr int kTransmitTimeoutExit = 7;

// Bounds a loop of block writes as SendChar is bounded: more than
// kTransmitTimeoutChanges changes of the seconds with nothing accepted end
// the door with kTransmitTimeoutExit. A line nobody reads would otherwise
// hold the node for the caller's whole time.
class TransmitWatch {
 public:
  TransmitWatch();
  void Offered(std::size_t accepted);

 private:
  long noted_;
  int changes_ = 0;
};

void ResetFossilState();
bool InitFossil();
void SetHardwareFlow();
bool CharWaiting();
uint8_t ReadChar();
bool CarrierDetected();
bool OutputDrained();
void SendChar(uint8_t ch);
std::size_t WriteBlock(std::string_view text);  // characters the driver accepted
// The same for output gathered ahead of its offer, in blocks as large as
// the machine's driver takes (Conventions::block_write_bytes, 255 on DOS).
std::size_t GatheredBlockBytes();
std::size_t WriteGatheredBlock(std::string_view text);

}  // namespace kit
