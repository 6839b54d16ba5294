#pragma once
// The kit's main module: command line, environment, machine detection and
// the start values of all kit state; the kit's exit procedure.
#include <cstdint>
#include <string>

#include "platform/pstring.h"

namespace kit {

using Hook = void (*)();

extern bool OutBuff;
extern platform::PString<20> StartDate;
extern platform::PString<10> StartTime;
extern platform::PString<20> DoorName;

extern Hook ExitHook;        // the application's exit trap
extern Hook IdleHook;        // given up time while waiting for input
extern Hook LowTimeHook;
extern Hook MinuteHook;
extern Hook FiveSecondHook;

void DoNothing();

// Module start-up: file mode, command line, environment, machine
// detection, InitXVDoor.
void StartKit();

void ParseCommandLine();
void GetThisNode(uint8_t index);  // 1-based parameter number
// The parameter is the node switch (the platform says how strictly).
bool IsNodeSwitch(const std::string& param);
// Stores a node number's text into NodeText as GetThisNode does: cut to
// three characters, zeros in front of one or two.
void SetNodeText(const std::string& digits);
// A node switch was given on the command line.
extern bool NodeSwitchGiven;
void GetEnvironment();
void InitXVDoor();

// Parameter i (1-based) of the command line, empty when absent.
std::string ParamStr(std::size_t index);
std::size_t ParamCount();

}  // namespace kit
