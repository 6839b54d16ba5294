#pragma once
// Display files: a prepared screen sent to the caller (and, through the
// echo, to the local screen), in an ANSI form (.ANS) or a plain one (.ASC),
// with one-byte control codes that wait, clear, pause, colour and insert
// facts about the caller and the system.
#include <string_view>

namespace kit {

// Shows file_name from directory (empty: the current directory). Without
// an extension the caller's form is chosen: .ANS for an ANSI caller when it
// exists, else .ASC. A file that cannot be opened is reported in one line
// and the visit goes on.
void ShowFile(std::string_view file_name, std::string_view directory);

}  // namespace kit
