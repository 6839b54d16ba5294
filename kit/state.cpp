#include "kit/state.h"

#include <algorithm>

namespace kit {

DoorInfoRec DoorInfo;

bool DebugOn = false;
platform::PString<5> ErrorLogBase;
platform::PString<3> NodeText;
std::string ProgDir;
std::string LogDir;
bool NodeSwitchGiven = false;

bool OutBuff = false;
platform::PString<20> StartDate;
platform::PString<10> StartTime;
platform::PString<20> DoorName;

bool Snoop = true;
uint8_t CurFore = 15, CurBack = 0, CurBlink = 0;

bool StatusBarOn = false;

void DoNothing() {}

Hook ExitHook = DoNothing;
Hook IdleHook = DoNothing;
Hook LowTimeHook = DoNothing;
Hook MinuteHook = DoNothing;
Hook FiveSecondHook = DoNothing;

void ResetDoorInfo() { DoorInfo = DoorInfoRec{}; }

// The minutes as TimeLeft can hold them: 40000 must not wrap round to a
// negative count that ends the visit at once, and a count at the bottom
// must not wrap to the top when the watch takes a minute off.
int16_t MinutesOf(const NumberResult& n) { return static_cast<int16_t>(std::clamp<int32_t>(n.value, -32767, 32767)); }

void SetNodeText(const std::string& digits) {
  NodeText = digits;
  std::string node = NodeText;
  if (node.size() == 1) node = "0" + node;
  if (node.size() == 2) node = "0" + node;
  NodeText = node;
}

}  // namespace kit
