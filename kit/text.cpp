/*
 * Changes letter case and converts numbers to and from text. Case goes through two 256-entry
 * tables built at compile time, so some bytes above ASCII change too and unlisted bytes stay
 * themselves. A number that cannot be read is reported by position, with the value 0.
 */
#include "kit/text.h"

#include <array>
#include <limits>

namespace kit {

namespace {

constexpr std::array<uint8_t, 256> MakeUpTable() {
  std::array<uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) t[i] = static_cast<uint8_t>(i);
  for (int c = 'a'; c <= 'z'; ++c) t[c] = static_cast<uint8_t>(c - 32);
  const uint8_t pairs[][2] = {{0x81, 0x9A}, {0x82, 0x90}, {0x83, 'A'}, {0x84, 0x8E}, {0x85, 'A'},
                              {0x86, 0x8F}, {0x87, 0x80}, {0x88, 'E'}, {0x89, 'E'},  {0x8A, 'E'},
                              {0x8B, 'I'},  {0x8C, 'I'},  {0x8D, 'I'}, {0x91, 0x92}, {0x93, 'O'},
                              {0x94, 0x99}, {0x95, 'O'},  {0x96, 'U'}, {0x97, 'U'},  {0x98, 'Y'},
                              {0xA0, 'A'},  {0xA1, 'I'},  {0xA2, 'O'}, {0xA3, 'U'},  {0xA4, 0xA5}};
  for (const auto& p : pairs) t[p[0]] = p[1];
  return t;
}

constexpr std::array<uint8_t, 256> MakeLowTable() {
  std::array<uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) t[i] = static_cast<uint8_t>(i);
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = static_cast<uint8_t>(c + 32);
  // Only the eight pairs that can be undone are here. Upper-casing turns 0x83 into a plain A, and
  // lowering that gives a plain a.
  const uint8_t pairs[][2] = {{0x9A, 0x81}, {0x90, 0x82}, {0x8E, 0x84}, {0x8F, 0x86},
                              {0x80, 0x87}, {0x92, 0x91}, {0x99, 0x94}, {0xA5, 0xA4}};
  for (const auto& p : pairs) t[p[0]] = p[1];
  return t;
}

constexpr auto kUp = MakeUpTable();
constexpr auto kLow = MakeLowTable();

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

NumberResult Fail(std::size_t index) { return NumberResult{0, static_cast<uint16_t>(index + 1)}; }

}  // namespace

uint8_t UpCaseChar(uint8_t c) { return kUp[c]; }
uint8_t LowCaseChar(uint8_t c) { return kLow[c]; }

std::string UpperCase(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = static_cast<char>(UpCaseChar(static_cast<uint8_t>(c)));
  return r;
}

// A letter after a blank or hyphen starts a new word, other punctuation does not: "JEAN-LUC
// O'NEIL" becomes "Jean-Luc O'neil".
std::string ProperCase(std::string_view s) {
  std::string r(s);
  bool start = true;
  for (char& c : r) {
    auto u = static_cast<uint8_t>(c);
    c = static_cast<char>(start ? UpCaseChar(u) : LowCaseChar(u));
    start = (c == ' ' || c == '-');
  }
  return r;
}

std::string TrimRight(std::string_view s) {
  std::size_t n = s.size();
  while (n > 0 && s[n - 1] == ' ') --n;
  return std::string(s.substr(0, n));
}

// Takes leading blanks, one sign, then decimal digits or $ and hexadecimal ones. The second result
// is 0 on success, else the 1-based place of the failure: 3 for "12a", 1 for an empty text.
// Trailing blanks fail too.
NumberResult ConvertNumber(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i < s.size() && s[i] == '$') {
    ++i;
    if (i >= s.size()) return Fail(i);
    uint32_t v = 0;
    for (std::size_t digits = 0; i < s.size(); ++i, ++digits) {
      int d = HexDigit(s[i]);
      // A ninth digit fails even after leading zeros. Eight fill all 32 bits, so $FFFFFFFF reads
      // as -1.
      if (d < 0 || digits == 8) return Fail(i);
      v = (v << 4) | static_cast<uint32_t>(d);
    }
    int32_t value = static_cast<int32_t>(v);
    return NumberResult{negative ? static_cast<int32_t>(0u - v) : value, 0};
  }
  if (i >= s.size()) return Fail(i);
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return Fail(i);
    v = v * 10 + (s[i] - '0');
    // Checking after each digit keeps v far from int64 overflow. The extra 1 admits -2147483648,
    // while 2147483648 fails at place 10.
    if (v > static_cast<int64_t>(std::numeric_limits<int32_t>::max()) + (negative ? 1 : 0)) return Fail(i);
  }
  return NumberResult{static_cast<int32_t>(negative ? -v : v), 0};
}

std::string Decimal(int64_t v) { return std::to_string(v); }

}  // namespace kit
