#pragma once
// Text from a caller, a file or the environment, made safe to show the
// sysop: no byte of it can act as a terminal control, wherever the line
// ends up (the sysop's terminal, the system log, a log file read with cat).
// Two renderings, each what a reader of its place already knows.
#include <string>
#include <string_view>

namespace platform {

// Notes for the sysop: every byte outside printable ASCII, and the
// backslash itself, as \xNN ("\x1B[2J"), so the text can be told back
// byte for byte.
std::string EscapedForSysop(std::string_view text);

// Lines of the door's own logs: control characters in caret notation (^M
// for CR, ^J for LF, ^[ for ESC, ^? for DEL), every other byte as it is;
// a code page 437 name stays readable.
std::string CaretForLog(std::string_view text);

}  // namespace platform
