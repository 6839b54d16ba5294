#include "platform/sysop_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
  std::string in, escaped, caret;
};

TEST(SysopText, NoByteActsAsATerminalControl) {
  const Case cases[] = {
      {"QZLIST01.TXT", "QZLIST01.TXT", "QZLIST01.TXT"},
      {"QZLIST02\r\n.TXT", "QZLIST02\\x0D\\x0A.TXT", "QZLIST02^M^J.TXT"},
      {"\x1B]0;owned\x07", "\\x1B]0;owned\\x07", "^[]0;owned^G"},
      {std::string("a\0b", 3), "a\\x00b", "a^@b"},
      {"del\x7F", "del\\x7F", "del^?"},
      {"csi\x9B"
       "2J",
       "csi\\x9B2J",
       "csi\x9B"
       "2J"},
      {"C:\\BBS", "C:\\x5CBBS", "C:\\BBS"},
      {"\x81"
       "ber",
       "\\x81ber",
       "\x81"
       "ber"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.escaped);
    EXPECT_EQ(platform::EscapedForSysop(c.in), c.escaped);
    EXPECT_EQ(platform::CaretForLog(c.in), c.caret);
  }
}

}  // namespace
