#pragma once
// qzdoor from start to exit.
#include <cstdint>
#include <string_view>

namespace door {

// Module start-ups in their fixed order, then the visit. Returns through
// Halt or a run-time error only; RunProgram runs the exit chain.
void DoorProgram();

// The door's own screen helpers.
void BlankLine();
void ColorText(std::string_view text, uint8_t fore);
void ColorLine(std::string_view text, uint8_t fore);
void CenterLine(std::string_view text, uint8_t fore, uint8_t back = 0);
// Fills the door's status-bar pages 2, 8 and 9.
void SetStatusTexts();

}  // namespace door
