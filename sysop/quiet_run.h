#pragma once
// A door reader run on the sysop's behalf, apart from the command that
// asked for it.
#include <functional>

namespace sysop {

// Runs body as a program of its own and returns its exit code: a door
// reader that ends the program (a missing file, a failed read) ends only
// body, and the run time says nothing of its own about it.
int RunQuietly(const std::function<void()>& body);

}  // namespace sysop
