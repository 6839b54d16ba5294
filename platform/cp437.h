#pragma once
// Code page 437, the PC's character set, as Unicode: every byte a glyph,
// the control range included, as the text screen shows them.
#include <cstdint>

namespace platform {

char32_t Cp437ToUnicode(uint8_t ch);
// The byte whose glyph is cp, or -1 when code page 437 has none.
int UnicodeToCp437(char32_t cp);

}  // namespace platform
