#pragma once
// The local screen as text, the one formatter every screen test uses: a
// stretch of a row as "c:AA" cells (the character, then its attribute as
// two hex digits, background first), blank-separated; or only the
// attributes, as hex pairs.
#include <cstdint>
#include <string>

#include "platform/console.h"

namespace testing_support {

inline std::string HexAttr(uint8_t a) {
  static const char kHex[] = "0123456789ABCDEF";
  return std::string{kHex[a >> 4], kHex[a & 15]};
}

inline std::string CellText(const platform::Console& con, int row, int from, int to) {
  std::string s;
  for (int col = from; col <= to; ++col) {
    s += static_cast<char>(con.CharAt(row, col));
    s += ':' + HexAttr(con.AttrAt(row, col));
    if (col != to) s += ' ';
  }
  return s;
}

inline std::string AttrText(const platform::Console& con, int row, int from = 1, int to = 80) {
  std::string s;
  for (int col = from; col <= to; ++col) s += HexAttr(con.AttrAt(row, col));
  return s;
}

}  // namespace testing_support
