#pragma once
// Code page 437, the PC's character set, as Unicode: every byte a glyph,
// the control range included, as the text screen shows them.
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

char32_t Cp437ToUnicode(uint8_t ch);
// The byte whose glyph is cp, or -1 when code page 437 has none.
int UnicodeToCp437(char32_t cp);

// cp as UTF-8 into out, which has room for 3 bytes (the table has nothing
// past the basic plane); the bytes written.
inline std::size_t PutUtf8(char32_t cp, char* out) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  out[0] = static_cast<char>(0xE0 | (cp >> 12));
  out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[2] = static_cast<char>(0x80 | (cp & 0x3F));
  return 3;
}
inline void AppendUtf8(std::string& out, char32_t cp) {
  char bytes[3];
  out.append(bytes, PutUtf8(cp, bytes));
}

}  // namespace platform
