#pragma once
// Finding the first control byte in text. Text lines, display files and
// the console's output hold a control byte only now and then, so the
// search passes over eight bytes at a time while none of them is below
// the bound, and the caller tests the byte it stops at against its own set.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace platform {

// The index of the first of the n bytes at p below limit (at most 128),
// or n when there is none.
inline std::size_t FirstByteBelow(const char* p, std::size_t n, uint8_t limit) {
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
  const uint64_t bound = kOnes * limit;
  // A byte below the bound borrows into its high bit; a byte with its own
  // high bit set is masked off. A borrow runs only towards later bytes, so
  // the lowest bit found is the first such byte's.
  auto below = [&](std::size_t at) {
    uint64_t word;
    std::memcpy(&word, p + at, 8);
    return (word - bound) & ~word & kHighs;
  };
  if constexpr (std::endian::native == std::endian::little) {
    if (n >= 8) {
      std::size_t i = 0;
      for (; i + 8 <= n; i += 8)
        if (const uint64_t found = below(i)) return i + std::countr_zero(found) / 8;
      // The last bytes as the word that ends with them: those it shares
      // with the word before were found above the bound already.
      if (i < n)
        if (const uint64_t found = below(n - 8)) return n - 8 + std::countr_zero(found) / 8;
      return n;
    }
  }
  for (std::size_t i = 0; i < n; ++i)
    if (static_cast<unsigned char>(p[i]) < limit) return i;
  return n;
}

}  // namespace platform
