#pragma once
// DOOR.SYS in the GAP layout, the one builder every test uses: 21 lines,
// line 1 the port ("COM1:", or "COM0:" for a local visit), 5 the rate, 10
// the name, 11 the location, 15 the security, 19 the minutes, 20 "GR" for
// an ANSI caller; every other line empty. Name the fields a test cares
// about: GapDropFile({.port = "COM0:"}).
#include <string>

namespace testing_support {

struct GapLines {
  std::string port = "COM1:";
  std::string rate;
  std::string name = "JOHN DOE";
  std::string location;
  std::string security;
  std::string minutes = "30";
  std::string graphics;
};

inline std::string GapDropFile(const GapLines& g = {}) {
  std::string s;
  for (int i = 1; i <= 21; ++i) {
    const std::string* v = i == 1    ? &g.port
                           : i == 5  ? &g.rate
                           : i == 10 ? &g.name
                           : i == 11 ? &g.location
                           : i == 15 ? &g.security
                           : i == 19 ? &g.minutes
                           : i == 20 ? &g.graphics
                                     : nullptr;
    if (v) s += *v;
    s += "\r\n";
  }
  return s;
}

}  // namespace testing_support
