#pragma once
// DOOR.SYS, read into the caller record (kit/state.h).
#include <string_view>

namespace kit {

// Reads DOOR.SYS from path (empty: the current directory). Ends the
// program with exit code 4 when the file is missing, 6 when path cannot
// be entered.
void GetDorinfo(std::string_view path);

}  // namespace kit
