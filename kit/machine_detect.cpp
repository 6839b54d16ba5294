#include "kit/machine_detect.h"

#include <string>

#include "kit/debug_log.h"
#include "kit/texts.h"
#include "platform/machine.h"
#include "platform/runtime.h"

namespace kit {

uint16_t VideoSeg = 0xB800;
uint16_t VideoOfs = 0;
bool SnowCheck = false;
bool DesqViewFound = false;
bool NetwareFound = false;
bool ShareActive = false;
uint8_t DosMajor = 0;
uint8_t DosMinor = 0;

namespace {

constexpr uint8_t kVideoBios = 0x10;
constexpr uint8_t kSystemServices = 0x15;
constexpr uint8_t kDos = 0x21;
constexpr uint8_t kMultiplex = 0x2F;

constexpr uint8_t kMonoMode = 7;
constexpr uint16_t kMonoSeg = 0xB000;
constexpr uint16_t kColourSeg = 0xB800;
constexpr uint8_t kOs2Major = 20;
constexpr uint8_t kDenyNoneReadWrite = 0x42;
constexpr uint16_t kShareRetries = 8;
constexpr uint16_t kSharePauseLoops = 10;

platform::Registers Call(uint8_t vector, platform::Registers r) {
  platform::M().Intr(vector, r);
  return r;
}

}  // namespace

uint8_t Get_Video_Mode() {
  DebugLine(text::kGetVideoModeBegin);
  platform::Registers r;
  r.ax = 0x0F00;
  uint8_t mode = Call(kVideoBios, r).al();
  DebugLine(text::kGetVideoModeEnd + std::to_string(mode));
  return mode;
}

bool EGAVGASystem() {
  DebugLine(text::kEgaVgaBegin);
  platform::Registers r;
  // int 10h 1C00h (state buffer size) exists only on a VGA: AL comes back 1Ch.
  r.ax = 0x1C00;
  r.cx = 0x0007;
  if (Call(kVideoBios, r).al() == 0x1C) {
    DebugLine(text::kVgaDetected);
    return true;
  }
  // int 10h 12h BL=32h (video addressing) answers AL=12h on an MCGA.
  r = {};
  r.ax = 0x1200;
  r.bx = 0x0032;
  if (Call(kVideoBios, r).al() == 0x12) {
    DebugLine(text::kMcgaDetected);
    return true;
  }
  // int 10h 12h BL=10h (EGA information) fills CX on an EGA; other
  // adapters leave it as it was.
  r = {};
  r.ax = 0x1200;
  r.bx = 0x0010;
  r.cx = 0xFFFF;
  bool ega = Call(kVideoBios, r).cx != 0xFFFF;
  if (ega) DebugLine(text::kEgaDetected);
  DebugLine(text::kEgaVgaEnd);
  return ega;
}

void InitVideo() {
  DebugLine(text::kInitVideoBegin);
  uint16_t seg;
  if (Get_Video_Mode() == kMonoMode) {
    seg = kMonoSeg;
    SnowCheck = false;
    DebugLine(text::kMonoVideo);
  } else {
    seg = kColourSeg;
    SnowCheck = !EGAVGASystem();
    DebugLine(text::kColourVideo);
  }
  VideoSeg = seg;
  VideoOfs = 0;
  DebugLine(text::kInitVideoEnd);
}

void DetectSystem() {
  DesqViewFound = false;
  NetwareFound = false;
  ShareActive = false;
  platform::Registers r;
  r.ax = 0x3000;
  r = Call(kDos, r);
  DosMajor = r.al();
  DosMinor = r.ah();
  if (DosMajor == kOs2Major) {
    // An OS/2 2.x DOS box reports 20 as the major number; DESQview cannot
    // run there, so it is not looked for.
    DebugLine(text::kDetected + std::string(text::kOs2) + std::to_string(DosMajor / 10) + "." +
              std::to_string(DosMinor) + text::kDosSession);
  } else {
    DebugLine(text::kDetectedDos + std::to_string(DosMajor) + "." + std::to_string(DosMinor));
    DebugLine(text::kCheckingDesqView);
    // int 21h 2B01h with CX:DX = "DESQ" is a set-date call with an invalid
    // date (AL=FFh) unless DESQview takes it.
    r = {};
    r.ax = 0x2B01;
    r.cx = 0x4445;
    r.dx = 0x5351;
    DesqViewFound = Call(kDos, r).al() != 0xFF;
    if (DesqViewFound) {
      DebugLine(text::kUsingDesqViewMark);
      // int 10h FEh returns the window's shadow buffer in ES:DI.
      r = {};
      r.ax = 0xFE00;
      r.es = VideoSeg;
      r.di = VideoOfs;
      r = Call(kVideoBios, r);
      VideoSeg = r.es;
      VideoOfs = r.di;
      DebugLine(text::kUsingDesqView + platform::Hex4(VideoSeg) + ":" + platform::Hex4(VideoOfs));
    }
  }
  // int 21h DCh returns the NetWare connection number in AL, 0 without a shell.
  r = {};
  r.ax = 0xDC00;
  NetwareFound = Call(kDos, r).al() != 0;
}

void SetupSharing() {
  platform::Registers r;
  r.ax = 0x1000;
  ShareActive = Call(kMultiplex, r).al() == 0xFF || NetwareFound;
  if (!ShareActive) return;
  platform::FileMode = kDenyNoneReadWrite;
  // int 21h 440Bh: DX retries, CX pause loops between them.
  r = {};
  r.ax = 0x440B;
  r.cx = kSharePauseLoops;
  r.dx = kShareRetries;
  Call(kDos, r);
}

void ReleaseTimeSlice() {
  platform::Registers r;
  if (DesqViewFound) {
    r.ax = 0x1000;
    platform::M().Intr(kSystemServices, r);
  } else if (DosMajor > 4) {
    r.ax = 0x1680;
    platform::M().Intr(kMultiplex, r);
  }
}

}  // namespace kit
