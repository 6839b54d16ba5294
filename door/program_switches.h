#pragma once
// Switches that stand alone on the command line and answer without a
// visit: no drop file is read, no log is written.
#include <string>
#include <vector>

namespace door {

// Runs the switch when args is exactly one of them; false otherwise (the
// door's visit runs).
bool RunProgramSwitch(const std::vector<std::string>& args);

}  // namespace door
