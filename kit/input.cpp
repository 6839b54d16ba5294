#include "kit/input.h"

#include <string>

#include "kit/drop_file.h"
#include "kit/fossil.h"
#include "kit/kit_start.h"
#include "kit/output.h"
#include "kit/status_bar.h"
#include "platform/machine.h"
#include "platform/runtime.h"

namespace kit {

uint8_t InactivityLimit = 5;
uint8_t InactivityCount = 5;
bool Waiting = false;
uint16_t LastMinuteStamp = 0;
uint16_t LastFiveSecondSlot = 0;

namespace {

constexpr uint8_t kBell = 0x07;
constexpr uint32_t kLastBellsPauseMs = 1000;

constexpr uint8_t kScanF1 = 0x3B;
constexpr uint8_t kScanF10 = 0x44;
constexpr uint8_t kScanAltD = 0x20;

platform::Console& Con() { return platform::M().console(); }

// A local key; an extended key reads as 0 and then its scan code.
uint8_t ReadLocalKey() {
  uint8_t key = Con().ReadKey();
  if (key == 0) key = Con().ReadKey();
  return key;
}

void SysopKey(uint8_t scan) {
  if (scan >= kScanF1 && scan <= kScanF10) {
    SelectStatusPage(static_cast<uint8_t>(scan - kScanF1 + 1));
  } else if (scan == kScanAltD) {
    Snoop = DoorInfo.LocalMode ? true : !Snoop;
    if (StatusBarOn) DrawStatusBar();
  }
}

char AsciiUpper(uint8_t c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c); }

}  // namespace

void ResetWatchState() {
  InactivityLimit = 5;
  InactivityCount = 5;
  Waiting = false;
  LastMinuteStamp = 0;
  LastFiveSecondSlot = 0;
}

void WatchTick() {
  platform::DosTime now = platform::M().clock().Time();  // int 21h 2Ch
  auto slot = static_cast<uint16_t>((now.minute * 60 + now.second) / 5);
  if (slot != LastFiveSecondSlot) {
    LastFiveSecondSlot = slot;
    if (StatusBarOn) DrawStatusBar();
  }
  // Any change of the minute is one minute, however long the door was away
  // (a protocol program running, say).
  auto stamp = static_cast<uint16_t>(now.hour * 60 + now.minute);
  if (stamp != LastMinuteStamp) {
    LastMinuteStamp = stamp;
    MinuteTick();
  }
  CarrierWatch();
}

void CarrierWatch() {
  // A door told to end by the system (a BBS's SIGHUP or SIGTERM on the
  // host) ends as one whose caller hung up, local visits included.
  if ((!DoorInfo.LocalMode && !CarrierDetected()) || platform::M().process().EndRequested()) {
    // Nothing more may go to the dead line, the exit path included.
    DoorInfo.LocalMode = true;
    platform::Halt(kCarrierLostExit);
  }
}

void MinuteTick() {
  DoorInfo.TimeLeft = static_cast<int16_t>(DoorInfo.TimeLeft - 1);
  if (StatusBarOn) DrawStatusBar();
  if (DoorInfo.TimeLeft < 1) platform::Halt(kTimeLimitExit);
  if (DoorInfo.LocalMode || !Waiting) return;
  --InactivityCount;
  if (InactivityCount == 1) {
    SendChar(kBell);
  } else if (InactivityCount == 0) {
    SendChar(kBell);
    SendChar(kBell);
    SendChar(kBell);
    platform::M().clock().Delay(kLastBellsPauseMs);
    platform::Halt(kInactivityExit);
  }
}

uint8_t WaitChar() {
  if (CharWaiting()) {
    WatchTick();
    return ReadChar();
  }
  if (Con().KeyPressed()) {
    WatchTick();
    return ReadLocalKey();
  }
  InactivityCount = InactivityLimit;
  uint8_t result = 0;
  bool got_key = false;
  do {
    Waiting = true;
    WatchTick();
    if (Con().KeyPressed()) {
      result = ReadLocalKey();
      got_key = true;
    }
  } while (!CharWaiting() && !got_key);
  // A caller's character wins over a local key read in the same pass.
  if (CharWaiting()) result = ReadChar();
  Waiting = false;
  WatchTick();
  return result;
}

uint8_t GetKey() {
  for (;;) {
    WatchTick();
    InactivityCount = InactivityLimit;
    do {
      Waiting = true;
      WatchTick();
      Waiting = false;
      IdleHook();
    } while (!CharWaiting() && !Con().KeyPressed());
    if (Con().KeyPressed()) {
      uint8_t key = Con().ReadKey();
      if (key != 0) return key;
      SysopKey(Con().ReadKey());
      continue;
    }
    return WaitChar();
  }
}

char AskYesNo(std::string_view prompt, uint8_t fore) {
  Display(0, fore, 0, prompt);
  char answer = 0;
  do {
    answer = AsciiUpper(GetKey());
  } while (answer != 'Y' && answer != 'N');
  Display(0, fore, 0, std::string(1, answer));
  for (std::size_t i = 0; i < prompt.size() + 1; ++i) Backspace(' ');
  return answer;
}

}  // namespace kit
