#include "kit/input.h"

#include <string>

#include "kit/fossil.h"
#include "kit/output.h"
#include "kit/state.h"
#include "kit/status_bar.h"
#include "kit/watch.h"
#include "platform/dos_names.h"
#include "platform/machine.h"

namespace kit {

namespace {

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

}  // namespace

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
    answer = platform::AsciiUpper(static_cast<char>(GetKey()));
  } while (answer != 'Y' && answer != 'N');
  Display(0, fore, 0, std::string(1, answer));
  for (std::size_t i = 0; i < prompt.size() + 1; ++i) Backspace(' ');
  return answer;
}

}  // namespace kit
