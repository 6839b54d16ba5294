#include "platform/dos_names.h"

#include "platform/dos.h"

namespace platform {

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

std::string AsciiUpper(std::string_view s) {
  std::string up(s);
  for (char& c : up) c = AsciiUpper(c);
  return up;
}

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  return true;
}

bool HasWildcards(std::string_view name) { return name.find_first_of("*?") != std::string_view::npos; }

namespace {

bool MatchHalf(std::string_view pat, std::string_view part) {
  std::size_t i = 0;
  for (std::size_t p = 0; p < pat.size(); ++p) {
    char c = pat[p];
    if (c == '*') return true;
    if (c == '?') {
      if (i < part.size()) ++i;
      continue;
    }
    if (i >= part.size() || AsciiUpper(part[i]) != AsciiUpper(c)) return false;
    ++i;
  }
  return i == part.size();
}

void Split(std::string_view s, std::string_view& base, std::string_view& ext) {
  std::size_t dot = s.rfind('.');
  if (dot == std::string_view::npos) {
    base = s;
    ext = {};
  } else {
    base = s.substr(0, dot);
    ext = s.substr(dot + 1);
  }
}

}  // namespace

bool DosWildcardMatch(std::string_view pattern, std::string_view name) {
  if (name == "." || name == "..") return pattern == "*.*" || pattern == "*" || pattern == name;
  std::string_view pb, pe, nb, ne;
  Split(pattern, pb, pe);
  Split(name, nb, ne);
  return MatchHalf(pb, nb) && MatchHalf(pe, ne);
}

bool DosAttributeMatch(uint8_t entry_attrs, uint8_t mask) {
  if (entry_attrs & attr::kVolume) return (mask & attr::kVolume) != 0;
  if (mask == attr::kVolume) return false;
  constexpr uint8_t kSpecial = attr::kHidden | attr::kSystem | attr::kDirectory;
  return (entry_attrs & kSpecial & ~mask) == 0;
}

}  // namespace platform
