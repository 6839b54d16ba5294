#pragma once
// Text helpers of the kit: code page 437 case mapping, trimming, and the
// one number conversion used for every number read from a text file.
#include <cstdint>
#include <string>
#include <string_view>

namespace kit {

uint8_t UpCaseChar(uint8_t c);
uint8_t LowCaseChar(uint8_t c);
std::string UpperCase(std::string_view s);
std::string ProperCase(std::string_view s);
std::string TrimRight(std::string_view s);

struct NumberResult {
  int32_t value = 0;  // 0 when the conversion failed
  uint16_t code = 0;  // 0, or the 1-based position of the first offending character
};
// Leading blanks, an optional sign, then decimal digits or "$" and
// hexadecimal digits; anything else, a trailing blank included, fails.
NumberResult ConvertNumber(std::string_view s);

std::string Decimal(int64_t v);

}  // namespace kit
