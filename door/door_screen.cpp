#include "door/door_screen.h"

#include "kit/output.h"

namespace door {

void BlankLine() { kit::DisplayLn(0, 7, 0, " "); }

void ColorText(std::string_view text, uint8_t fore) { kit::Display(0, fore, 0, text); }

void ColorLine(std::string_view text, uint8_t fore) { kit::DisplayLn(0, fore, 0, text); }

void CenterLine(std::string_view text, uint8_t fore, uint8_t back) {
  // Each blank is a piece of output of its own, in black on black.
  int n = 40 - static_cast<int>(text.size() / 2);
  for (int i = 0; i < n; ++i) kit::Display(0, 0, 0, " ");
  kit::DisplayLn(back, fore, 0, text);
}

}  // namespace door
