#pragma once
// Name matching as int 21h 4Eh does it, shared by both backends.
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// DOS wildcard rules, case-insensitive: the pattern and the name are split
// at their last dot; in each half "*" matches the rest of that half and "?"
// one character or nothing at the end. "*.*" matches every name, a dotless
// pattern only names without an extension.
bool DosWildcardMatch(std::string_view pattern, std::string_view name);

// Which entries a search attribute returns: normal, read-only and archive
// entries always; hidden, system and directory entries only when the mask
// holds each of their bits; the volume label only when the mask asks for it.
bool DosAttributeMatch(uint8_t entry_attrs, uint8_t mask);

bool HasWildcards(std::string_view name);
// A to Z for a to z and every other byte as it is: how DOS folds names,
// and how a key or a code that is a letter "in either case" is read (the
// code page's own upper-casing, kit::UpCaseChar, would make a stray
// y-diaeresis a Y).
char AsciiUpper(char c);
std::string AsciiUpper(std::string_view s);
bool SameNameIgnoringCase(std::string_view a, std::string_view b);

// Packed DOS date and time words.
constexpr uint16_t PackDosDate(unsigned year, unsigned month, unsigned day) {
  return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}
constexpr uint16_t PackDosTime(unsigned hour, unsigned minute, unsigned second) {
  return static_cast<uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

}  // namespace platform
