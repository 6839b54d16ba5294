#pragma once
// Switches that stand alone on the command line and answer without a
// visit: no drop file is read, no log is written.
#include <string>
#include <vector>

namespace door {

// Runs the switch when args is exactly one of them; false otherwise (the
// door's visit runs).
bool RunProgramSwitch(const std::vector<std::string>& args);

// A command line that asks for no visit and for nothing this program
// knows: no parameter at all, or a first parameter that begins with "--"
// and is none of the switches (alone). The program then prints the usage
// on standard error and ends with the drop-file code, writing no log.
// (An empty first parameter is still the current directory.)
bool UsageMistake(const std::vector<std::string>& args);
inline constexpr int kUsageExit = 4;  // as a missing DOOR.SYS

}  // namespace door
