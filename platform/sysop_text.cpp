/*
 * Renders untrusted bytes as visible text, one byte at a time and without state between calls.
 */
#include "platform/sysop_text.h"

namespace platform {

std::string EscapedForSysop(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    // Unsigned, because a negative char would index outside kHex.
    auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out.push_back(ch);
    } else {
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string CaretForLog(std::string_view text) {
  std::string out;
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    // Flipping bit 6 gives the caret letter: 0x1B becomes 0x5B, "[".
    if (c < 0x20 || c == 0x7F) {
      out.push_back('^');
      out.push_back(static_cast<char>(c ^ 0x40));
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

}  // namespace platform
