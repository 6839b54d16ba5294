#pragma once
// The kit state every module reads: the caller record, the switches and
// texts of the start-up, the colour last used, the echo and the bar's
// switch, and the hooks. It lives below all the modules that fill it, so
// that none of them has to reach up into another for it.
#include <cstdint>
#include <string>

#include "kit/text.h"
#include "platform/pstring.h"

namespace kit {

// The caller record, filled from the drop file.
struct DoorInfoRec {
  platform::PString<35> UserName;
  platform::PString<35> FirstName;
  platform::PString<255> Location;
  platform::PString<35> BaudText;
  uint8_t Graphics = 0;
  uint16_t Security = 0;
  int16_t TimeLeft = 5;
  uint8_t ComPort = 0;
  bool LocalMode = true;
};

extern DoorInfoRec DoorInfo;

void ResetDoorInfo();  // the kit's start values
// A minutes line's number as TimeLeft holds it, every layout alike.
int16_t MinutesOf(const NumberResult& n);

// Set by the debug-log module's start-up and the command line.
extern bool DebugOn;
extern platform::PString<5> ErrorLogBase;
extern platform::PString<3> NodeText;
// Cut at the machine's max_prog_dir: 67 characters on DOS. Filled at its
// first use (ProgramDirectory in debug_log.h).
extern std::string ProgDir;
// Where the debug log and the error logs are written: ProgDir when empty,
// else the log directory the machine names (the host's QZDOOR_LOG_DIR).
// Read through LogDirectory.
extern std::string LogDir;
// A node switch was given on the command line.
extern bool NodeSwitchGiven;

// Stores a node number's text into NodeText as the node switch does: cut
// to three characters, zeros in front of one or two.
void SetNodeText(const std::string& digits);

// Set by the kit's main module.
extern bool OutBuff;
extern platform::PString<20> StartDate;
extern platform::PString<10> StartTime;
extern platform::PString<20> DoorName;

// The caller's output echoed on the local screen, and the colour last
// used by an output routine.
extern bool Snoop;
extern uint8_t CurFore, CurBack, CurBlink;

extern bool StatusBarOn;

using Hook = void (*)();

void DoNothing();

extern Hook ExitHook;  // the application's exit trap
extern Hook IdleHook;  // given up time while waiting for input
extern Hook LowTimeHook;
extern Hook MinuteHook;
extern Hook FiveSecondHook;

}  // namespace kit
