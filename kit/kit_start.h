#pragma once
// The kit's main module: command line, environment, machine detection and
// the start values of all kit state (kit/state.h); the kit's exit procedure.
#include <cstddef>
#include <cstdint>
#include <string>

namespace kit {

// Module start-up: file mode, command line, environment, machine
// detection, InitXVDoor.
void StartKit();

void ParseCommandLine();
void GetThisNode(uint8_t index);  // 1-based parameter number
// The parameter is the node switch (the platform says how strictly).
bool IsNodeSwitch(const std::string& param);
void GetEnvironment();
void InitXVDoor();

// Parameter i (1-based) of the command line, empty when absent.
std::string ParamStr(std::size_t index);
std::size_t ParamCount();

}  // namespace kit
