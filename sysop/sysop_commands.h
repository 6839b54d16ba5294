#pragma once
// The sysop's own commands of qzdoor, which answer on the sysop's terminal
// and run no visit: --check (is this node set up right?) and --users (the
// user file, read and edited). No log is written and no line is opened.
#include <string>
#include <vector>

namespace sysop {

struct HostSide;

// args: the program's parameters; true when they ask for a sysop command.
bool IsSysopCommand(const std::vector<std::string>& args);
// Runs it on the installed machine and returns the program's exit code.
int RunSysopCommand(const HostSide& host, const std::vector<std::string>& args);

}  // namespace sysop
