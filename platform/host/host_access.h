#pragma once
// What this user may do with a path, looked at and never changed: for the
// sysop's check of a node, which must find a set-up mistake before a
// caller does and write nothing while it looks.
#include <string>

namespace platform::host {

namespace may {
constexpr int kRead = 4;
constexpr int kWrite = 2;
constexpr int kRun = 1;  // a file: run it; a directory: enter it
}  // namespace may

enum class PathKind { kDirectory, kFile, kCharDevice };

// Why this user cannot use path as a kind with the access asked (may::
// bits): empty when it can.
std::string AccessProblem(const std::string& path, PathKind kind, int wanted);

// Whether standard output is a terminal (the sysop reads it) rather than
// a pipe or a file (a script reads it).
bool StdoutIsTerminal();

}  // namespace platform::host
