/*
 * Pins down the text helpers with fixed inputs and results: code page 437 case mapping, blank
 * trimming, and number conversion that gives an error position beside the value.
 */
#include "kit/text.h"

#include <gtest/gtest.h>

namespace {

TEST(Text, ProperCaseUsesCodePage437) {
  EXPECT_EQ(kit::ProperCase("JOHN SMITH-JONES"), "John Smith-Jones");
  // 90h falls to 82h inside the word, while the leading 83h stays as it is.
  EXPECT_EQ(kit::ProperCase("\x83NDR\x90"), "Andr\x82");
  EXPECT_EQ(kit::ProperCase("SYSOP"), "Sysop");
}

TEST(Text, TrimRightRemovesBlanksOnly) {
  EXPECT_EQ(kit::TrimRight("ab  "), "ab");
  EXPECT_EQ(kit::TrimRight("   "), "");
  EXPECT_EQ(kit::TrimRight("ab\t"), "ab\t");
}

TEST(Text, CaseTables) {
  for (int c = 0; c < 256; ++c) {
    auto u = kit::UpCaseChar(static_cast<uint8_t>(c));
    if (c >= 'a' && c <= 'z') {
      EXPECT_EQ(u, c - 32);
    } else if (c < 0x80) {
      EXPECT_EQ(u, c);
    }
  }
  // The loop asserts nothing from 80h up; these samples stand for that half.
  EXPECT_EQ(kit::UpCaseChar(0x81), 0x9A);
  EXPECT_EQ(kit::UpCaseChar(0x98), 'Y');
  EXPECT_EQ(kit::UpCaseChar(0xA4), 0xA5);
  EXPECT_EQ(kit::UpCaseChar(0xA5), 0xA5);
  EXPECT_EQ(kit::LowCaseChar(0x9A), 0x81);
  EXPECT_EQ(kit::LowCaseChar(0xA5), 0xA4);
  EXPECT_EQ(kit::LowCaseChar(0x83), 0x83);
  EXPECT_EQ(kit::LowCaseChar('Q'), 'q');
}

// A code of 0 means success. Otherwise the value is 0 and the code is the 1-based place where
// conversion stopped, one past the end if the text ran out: "45 " gives 3, "$" gives 2.
struct NumberCase {
  const char* text;
  int32_t value;
  uint16_t code;
};

TEST(Text, NumberConversion) {
  const NumberCase cases[] = {
      {"45", 45, 0},
      {"  45", 45, 0},
      {"45 ", 0, 3},
      {"", 0, 1},
      {"-12", -12, 0},
      {"+7", 7, 0},
      {"$1F", 31, 0},
      {"$", 0, 2},
      {"$G", 0, 2},
      {"4x5", 0, 2},
      {"-", 0, 2},
      {" ", 0, 2},
      {"2147483647", 2147483647, 0},
      {"2147483648", 0, 10},
      {"$FFFF", 65535, 0},
  };
  for (const auto& c : cases) {
    auto r = kit::ConvertNumber(c.text);
    EXPECT_EQ(r.value, c.value) << '"' << c.text << '"';
    EXPECT_EQ(r.code, c.code) << '"' << c.text << '"';
  }
}

}  // namespace
