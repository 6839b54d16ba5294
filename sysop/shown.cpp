/*
 * Turns raw bytes into UTF-8 that is fit for a terminal. Shown decides once for the whole string:
 * if all of it is well-formed UTF-8 it is kept, otherwise each byte above 7Fh is read as code page
 * 437, and control bytes are escaped either way. JsonString quotes what Shown returns, and
 * ShownWidth measures such text.
 */
#include "sysop/shown.h"

#include <cstdint>

#include "platform/cp437.h"
#include "platform/sysop_text.h"

namespace sysop {

namespace {

// Length of the well-formed UTF-8 sequence at s[i] (above 7Fh), 0 when
// there is none.
std::size_t Utf8Sequence(std::string_view s, std::size_t i) {
  auto b = static_cast<uint8_t>(s[i]);
  std::size_t n = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k)
    if ((static_cast<uint8_t>(s[i + k]) & 0xC0) != 0x80) return 0;
  auto b1 = static_cast<uint8_t>(s[i + 1]);
  // Four lead bytes narrow the range of the second: E0 and F0 would otherwise admit overlong
  // forms, ED surrogates, and F4 values above 10FFFFh.
  if ((b == 0xE0 && b1 < 0xA0) || (b == 0xED && b1 > 0x9F) || (b == 0xF0 && b1 < 0x90) || (b == 0xF4 && b1 > 0x8F))
    return 0;
  return n;
}

bool AllUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    if (static_cast<uint8_t>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t n = Utf8Sequence(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

}  // namespace

std::string Shown(std::string_view bytes) {
  // C3h A9h alone is kept as one character, but with a stray FFh behind it all three bytes become
  // glyphs.
  bool utf8 = AllUtf8(bytes);
  std::string out;
  for (std::size_t i = 0; i < bytes.size();) {
    auto b = static_cast<uint8_t>(bytes[i]);
    if (b < 0x20 || b == 0x7F) {
      out += platform::EscapedForSysop(bytes.substr(i, 1));
      ++i;
    } else if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
    } else if (utf8) {
      std::size_t n = Utf8Sequence(bytes, i);
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      platform::AppendUtf8(out, platform::Cp437ToUnicode(b));
      ++i;
    }
  }
  return out;
}

std::size_t ShownWidth(std::string_view shown) {
  std::size_t n = 0;
  // Continuation bytes (10xxxxxx) are passed over, so a sequence counts once.
  for (char c : shown)
    if ((static_cast<uint8_t>(c) & 0xC0) != 0x80) ++n;
  return n;
}

std::string JsonString(std::string_view bytes) {
  std::string out = "\"";
  // Shown() leaves no control byte; a backslash of its \xNN escapes and
  // the name's own ones are escaped alike.
  for (char c : Shown(bytes)) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

}  // namespace sysop
