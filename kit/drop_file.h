#pragma once
// DOOR.SYS, read into the caller record (kit/state.h).
#include <string>
#include <string_view>

namespace kit {

// What GetDorinfo read last: the file's name and its layout's debug-log
// text ("Door.Sys is a GAP/PCBoard Style"), for the sysop's check.
extern std::string DropFileRead;
extern std::string DropFileStyle;

// Reads DOOR.SYS from path (empty: the current directory). Ends the
// program with exit code 4 when the file is missing, 6 when path cannot
// be entered.
void GetDorinfo(std::string_view path);

}  // namespace kit
