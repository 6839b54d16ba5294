#pragma once
// The door's own screen helpers, for the main flow and the protocol menu.
#include <cstdint>
#include <string_view>

namespace door {

void BlankLine();
void ColorText(std::string_view text, uint8_t fore);
void ColorLine(std::string_view text, uint8_t fore);
void CenterLine(std::string_view text, uint8_t fore, uint8_t back = 0);

}  // namespace door
