#include "kit/fossil.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "kit/state.h"
#include "platform/machine.h"
#include "platform/pstring.h"
#include "platform/runtime.h"

namespace kit {

bool FossilFound = false;

namespace {

constexpr uint8_t kFossilVector = 0x14;
constexpr uint16_t kSignature = 0x1954;
constexpr uint16_t kProbePort = 0x00FF;
constexpr uint8_t kCtsRtsFlow = 0x02;

constexpr uint8_t kFnReceiveWait = 0x02;
constexpr uint8_t kFnStatus = 0x03;
constexpr uint8_t kFnInitDriver = 0x04;
constexpr uint8_t kFnTransmitNoWait = 0x0B;
constexpr uint8_t kFnFlowControl = 0x0F;
constexpr uint8_t kFnWriteBlock = 0x19;
constexpr uint8_t kFnInitExtended = 0x1C;

constexpr uint8_t kStatusInputWaiting = 0x01;  // AH bit 0
constexpr uint8_t kStatusOutputEmpty = 0x40;   // AH bit 6
constexpr uint8_t kStatusCarrier = 0x80;       // AL bit 7

// The driver is never re-entered, so one register block serves every call
// but SendChar's.
platform::Registers g_regs;
uint8_t g_init_function = kFnInitDriver;

uint16_t Port() { return DoorInfo.ComPort; }

void Call(platform::Registers& r, uint8_t function) {
  r.set_ah(function);
  r.dx = Port();
  platform::M().Intr(kFossilVector, r);
}

uint16_t Status() {
  g_regs.ax = 0;
  Call(g_regs, kFnStatus);
  return g_regs.ax;
}

// Counts changes of the time of day to the second (int 21h 2Ch: the hours,
// minutes and seconds TimeText shows).
class SecondsChanges {
 public:
  SecondsChanges() : noted_(Now()) {}
  int Poll() {
    long now = Now();
    if (now != noted_) {
      ++changes_;
      noted_ = now;
    }
    return changes_;
  }
  int changes() const { return changes_; }

  static long Now() {
    platform::DosTime t = platform::M().clock().Time();
    return (t.hour * 60L + t.minute) * 60 + t.second;
  }

 private:
  long noted_;
  int changes_ = 0;
};

}  // namespace

TransmitWatch::TransmitWatch() : noted_(SecondsChanges::Now()) {}

void TransmitWatch::Offered(std::size_t accepted) {
  long now = SecondsChanges::Now();
  if (accepted > 0) {
    changes_ = 0;
  } else if (now != noted_ && ++changes_ > kTransmitTimeoutChanges) {
    platform::Halt(kTransmitTimeoutExit);
  }
  noted_ = now;
}

void ResetFossilState() {
  FossilFound = false;
  g_regs = {};
  g_init_function = kFnInitDriver;
}

bool InitFossil() {
  if (DoorInfo.LocalMode) {
    FossilFound = true;
    return true;
  }
  // int 14h 1Ch and 04h both answer 1954h when a driver sits there; the
  // probe port FFh initialises nothing, it only tells which one to use.
  g_regs.bx = 0;
  g_regs.ax = static_cast<uint16_t>(kFnInitExtended << 8);
  g_regs.dx = kProbePort;
  platform::M().Intr(kFossilVector, g_regs);
  if (g_regs.ax == kSignature) {
    g_init_function = kFnInitExtended;
  } else {
    g_regs.bx = 0;
    g_regs.ax = static_cast<uint16_t>(kFnInitDriver << 8);
    g_regs.dx = kProbePort;
    platform::M().Intr(kFossilVector, g_regs);
    g_init_function = kFnInitDriver;
  }
  g_regs.bx = 0;
  g_regs.ax = static_cast<uint16_t>(g_init_function << 8);
  Call(g_regs, g_init_function);
  // Port FFh is the probe's: its "initialisation" is the probe answer
  // again and opens no line, so output to it would only be refused until
  // the transmit timeout. A drop file that names it (a port number of 256)
  // has named no port.
  FossilFound = g_regs.ax == kSignature && Port() != kProbePort;
  if (!OutBuff) SetHardwareFlow();
  return FossilFound;
}

void SetHardwareFlow() {
  if (DoorInfo.LocalMode) return;
  g_regs.ax = static_cast<uint16_t>((kFnFlowControl << 8) | kCtsRtsFlow);
  Call(g_regs, kFnFlowControl);
}

bool CharWaiting() {
  if (DoorInfo.LocalMode) return false;
  return ((Status() >> 8) & kStatusInputWaiting) != 0;
}

uint8_t ReadChar() {
  if (DoorInfo.LocalMode) return 0;
  g_regs.ax = static_cast<uint16_t>(kFnReceiveWait << 8);
  Call(g_regs, kFnReceiveWait);
  return g_regs.al();
}

bool CarrierDetected() {
  if (DoorInfo.LocalMode) return true;
  return (Status() & kStatusCarrier) != 0;
}

bool OutputDrained() {
  if (DoorInfo.LocalMode) return true;
  return ((Status() >> 8) & kStatusOutputEmpty) != 0;
}

void SendChar(uint8_t ch) {
  if (DoorInfo.LocalMode) return;
  if (!OutBuff) {
    // A modem holding CTS low keeps the buffer full for ever: the drain
    // wait gets the same minute as a refused character.
    SecondsChanges drain;
    while (!OutputDrained())
      if (drain.Poll() > kTransmitTimeoutChanges) platform::Halt(kTransmitTimeoutExit);
  }
  platform::Registers r;
  SecondsChanges clock;
  do {
    clock.Poll();
    r.ax = static_cast<uint16_t>((kFnTransmitNoWait << 8) | ch);
    Call(r, kFnTransmitNoWait);
  } while (r.ax != 0x0001 && clock.changes() <= kTransmitTimeoutChanges);
  // Tested after the loop: a character taken on the pass that counted the
  // 61st change still ends the door.
  if (clock.changes() > kTransmitTimeoutChanges) platform::Halt(kTransmitTimeoutExit);
}

namespace {

std::size_t BlockWrite(std::string_view text, std::size_t most) {
  text = text.substr(0, most);
  if (!text.empty())
    std::memcpy(platform::M().memory().At(platform::Linear(kFossilBufferSeg, 0)), text.data(), text.size());
  g_regs.ax = static_cast<uint16_t>(kFnWriteBlock << 8);
  g_regs.cx = static_cast<uint16_t>(text.size());
  g_regs.es = kFossilBufferSeg;
  g_regs.di = 0;
  Call(g_regs, kFnWriteBlock);
  return std::min<std::size_t>(g_regs.ax, text.size());
}

}  // namespace

std::size_t WriteBlock(std::string_view text) { return BlockWrite(text, platform::kStringCapacity); }

std::size_t GatheredBlockBytes() {
  return std::clamp<std::size_t>(platform::M().conventions().block_write_bytes, platform::kStringCapacity,
                                 kFossilBufferMost);
}

std::size_t WriteGatheredBlock(std::string_view text) { return BlockWrite(text, GatheredBlockBytes()); }

}  // namespace kit
