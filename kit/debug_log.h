#pragma once
// The kit's debug log and the date and time texts that the log, the status
// bar and the error logs use. First module to start.
#include <string>
#include <string_view>

namespace kit {

// Module start-up: debug log off, log base "DEBUG", node "001", ProgDir
// from the program's own path.
void StartDebugLog();

// The program's own directory, and where the logs go. The program's path
// is looked up when one of them is first asked for: finding it looks at
// every directory above the program, and a visit that writes no log never
// needs it.
const std::string& ProgramDirectory();
const std::string& LogDirectory();

void DebugLine(std::string_view message);
std::string DateText();     // MM-DD-YY
std::string TimeText();     // HH:MM:SS
std::string LogTimeText();  // HH:MM:SS.hh

// The directory part of a program path, ending in the separator; empty
// when the path has none.
std::string DirectoryOf(std::string_view path);

}  // namespace kit
