#pragma once
// Sending the caller what QZDOOR.BEW lists: the protocol menu, the local
// copy, and the first-time caller's visit.
#include <string>
#include <string_view>

namespace door {

void ProtocolMenu();
void LocalCopy();
std::string BuildCommand(std::string_view templ);
// True when the command ran and ended with exit code 0: a program that
// fails, is ended by a signal or cannot be started has sent nothing.
bool RunCommand(std::string_view command);
void NewUserVisit();

// The local copy's command for one listed path. On DOS "copy F DIR"; on
// the host cp with both paths quoted for the shell, so that no byte of a
// file name can change the command.
std::string CopyCommand(std::string_view path, std::string_view copy_dir);

}  // namespace door
