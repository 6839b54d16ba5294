#pragma once
// qzdoor from start to exit.
#include <cstdint>
#include <string_view>

namespace door {

// Module start-ups in their fixed order, then the visit. Returns through
// Halt or a run-time error only; RunProgram runs the exit chain.
void DoorProgram();

// Fills the door's status-bar pages 2, 8 and 9.
void SetStatusTexts();

}  // namespace door
