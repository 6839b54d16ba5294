#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/sim/sim_machine.h"

namespace {

void ExpectSameScreens(platform::Console& a, platform::Console& b) {
  for (int r = 1; r <= 25; ++r)
    for (int c = 1; c <= 80; ++c) {
      ASSERT_EQ(a.CharAt(r, c), b.CharAt(r, c)) << r << "," << c;
      ASSERT_EQ(a.AttrAt(r, c), b.AttrAt(r, c)) << r << "," << c;
    }
  EXPECT_EQ(a.WhereX(), b.WhereX());
  EXPECT_EQ(a.WhereY(), b.WhereY());
  EXPECT_EQ(a.bells(), b.bells());
}

// A text written at once leaves the screen, the cursor and the bells as
// the same bytes written one at a time: every byte value, row wraps and
// scrolls included.
TEST(ConsoleWrite, TextIsItsBytesOneByOne) {
  std::string text;
  for (int round = 0; round < 40; ++round)
    for (int b = 0; b < 256; ++b) text.push_back(static_cast<char>((b * 37 + round) & 0xFF));
  platform::sim::SimMachine whole, bytes;
  whole.console().SetTextAttr(0x1E);
  bytes.console().SetTextAttr(0x1E);
  whole.console().Write(text);
  for (char c : text) bytes.console().Write(static_cast<uint8_t>(c));
  ExpectSameScreens(whole.console(), bytes.console());
}

// Long runs of glyphs, from any column of the last rows: the stretches to
// a row's end, the wrap onto the next row and the scroll at the bottom,
// glyphs below 14 that are no controls, a control right at a row's end.
// A text without controls given to WriteGlyphs is the same text again.
TEST(ConsoleWrite, LongRunsFromAnyColumnAreTheirBytesOneByOne) {
  const std::string letters(300, 'q');
  const std::string low = std::string(9, 'a') + "\x01\x02\x09\x0B\x0C\x0E\x1B" + std::string(40, 'b');
  const std::string at_row_end = std::string(80, 'c') + "\r\n" + std::string(79, 'd') +
                                 "\x08\x07"
                                 "e";
  struct Case {
    int col, row;
    std::string text;
  };
  const Case cases[] = {{1, 25, letters},    {37, 24, letters},
                        {80, 25, letters},   {1, 1, letters},
                        {5, 25, low},        {72, 23, low},
                        {1, 25, at_row_end}, {2, 24, at_row_end},
                        {80, 1, at_row_end}, {41, 25, letters + low + at_row_end}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.col) + "," + std::to_string(c.row) + " " + std::to_string(c.text.size()));
    platform::sim::SimMachine whole, bytes;
    for (auto* m : {&whole, &bytes}) {
      m->console().SetTextAttr(0x4A);
      m->console().GotoXY(c.col, c.row);
    }
    whole.console().Write(c.text);
    for (char ch : c.text) bytes.console().Write(static_cast<uint8_t>(ch));
    ExpectSameScreens(whole.console(), bytes.console());
    if (c.text.find_first_of("\x07\x08\r\n") != std::string::npos) continue;
    platform::sim::SimMachine glyphs;
    glyphs.console().SetTextAttr(0x4A);
    glyphs.console().GotoXY(c.col, c.row);
    // In pieces of every length up to a row and more.
    for (std::size_t at = 0, n = 1; at < c.text.size(); at += n, n = n % 83 + 1)
      glyphs.console().WriteGlyphs(std::string_view(c.text).substr(at, n));
    ExpectSameScreens(glyphs.console(), bytes.console());
  }
}

}  // namespace
