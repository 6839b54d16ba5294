#include "kit/watch.h"

#include "kit/fossil.h"
#include "kit/state.h"
#include "kit/status_bar.h"
#include "platform/machine.h"
#include "platform/runtime.h"

namespace kit {

uint8_t InactivityLimit = 5;
uint8_t InactivityCount = 5;
bool Waiting = false;
uint16_t LastMinuteStamp = 0;
uint16_t LastFiveSecondSlot = 0;

// What the machine's watch stamp was when the last tick began; none until
// the first tick, so that one always runs in full.
namespace watch_detail {
uint64_t last_stamp = 0;
bool stamp_taken = false;
}  // namespace watch_detail
using watch_detail::last_stamp;
using watch_detail::stamp_taken;

namespace {

constexpr uint8_t kBell = 0x07;
constexpr uint32_t kLastBellsPauseMs = 1000;

}  // namespace

void ResetWatchState() {
  InactivityLimit = 5;
  InactivityCount = 5;
  Waiting = false;
  LastMinuteStamp = 0;
  LastFiveSecondSlot = 0;
  stamp_taken = false;
}

bool WatchMayAct() { return !stamp_taken || platform::M().WatchStamp() != last_stamp; }

void WatchTick() {
  // Taken before the clock is read: whatever changes after it shows in the
  // next look.
  last_stamp = platform::M().WatchStamp();
  stamp_taken = true;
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

}  // namespace kit
