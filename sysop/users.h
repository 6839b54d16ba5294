#pragma once
// qzdoor --users: QZUSERS.DAT in the current directory, read and edited
// by the sysop while doors may run on other nodes.
#include <string>
#include <vector>

namespace sysop {

// args: what follows --users. Runs on the installed machine; returns the
// program's exit code (0 done, 1 refused: nothing was changed).
int UsersMain(const std::vector<std::string>& args);

// A date as the sysop writes it: YYYY-MM-DD, with HH:MM or HH:MM:SS after
// a blank or a T; false when it is no date.
struct ParsedDate {
  unsigned year = 0, month = 0, day = 0, hour = 0, min = 0, sec = 0;
};
bool ParseDate(const std::string& text, ParsedDate& out);

}  // namespace sysop
