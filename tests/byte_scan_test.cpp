#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/byte_scan.h"

namespace {

// Against a byte at a time, for every bound the callers use and more: a
// byte right below and right at the bound, bytes with the high bit set
// (which must never count), at every place of a word and across words,
// from every offset and length.
TEST(ByteScan, FirstByteBelowIsTheFirstSuchByteFromAnyStart) {
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    const uint8_t limit = static_cast<uint8_t>(1 + rng() % 128);
    std::string text(1 + rng() % 40, '\0');
    for (char& c : text) {
      const uint8_t picks[] = {static_cast<uint8_t>(limit - 1),
                               limit,
                               static_cast<uint8_t>(limit + 1),
                               0x80,
                               0xFF,
                               static_cast<uint8_t>(0x80 + limit - 1),
                               'a',
                               0};
      // Mostly bytes at or above the bound, so that the first one below
      // falls anywhere.
      c = static_cast<char>(rng() % 4 ? picks[1 + rng() % 5] : picks[rng() % 8]);
    }
    for (std::size_t from = 0; from <= text.size(); ++from)
      for (std::size_t n = 0; from + n <= text.size(); ++n) {
        std::size_t expected = n;
        for (std::size_t i = 0; i < n; ++i)
          if (static_cast<uint8_t>(text[from + i]) < limit) {
            expected = i;
            break;
          }
        ASSERT_EQ(platform::FirstByteBelow(text.data() + from, n, limit), expected)
            << "limit " << int(limit) << " from " << from << " n " << n;
      }
  }
}

}  // namespace
