#pragma once
// qzdoor from start to exit.
#include <cstdint>

namespace door {

// Module start-ups in their fixed order, then the visit. Returns through
// Halt or a run-time error only; RunProgram runs the exit chain.
void DoorProgram();

// The door's own screen helpers.
void BlankLine();
void CenterLine(const char* text, uint8_t fore, uint8_t back = 0);

}  // namespace door
