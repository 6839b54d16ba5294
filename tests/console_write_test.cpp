#include <gtest/gtest.h>

#include <string>

#include "platform/sim/sim_machine.h"

namespace {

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
  for (int r = 1; r <= 25; ++r)
    for (int c = 1; c <= 80; ++c) {
      ASSERT_EQ(whole.console().CharAt(r, c), bytes.console().CharAt(r, c)) << r << "," << c;
      ASSERT_EQ(whole.console().AttrAt(r, c), bytes.console().AttrAt(r, c)) << r << "," << c;
    }
  EXPECT_EQ(whole.console().WhereX(), bytes.console().WhereX());
  EXPECT_EQ(whole.console().WhereY(), bytes.console().WhereY());
  EXPECT_EQ(whole.console().bells(), bytes.console().bells());
}

}  // namespace
