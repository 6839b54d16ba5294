#pragma once
// What this user may do with a path, looked at and never changed: for the
// sysop's check of a node, which must find a set-up mistake before a
// caller does and write nothing while it looks.
#include <string>

namespace platform::host {

enum class HostPathKind { kDirectory, kFile, kCharDevice };

// Why this user cannot use path as a kind with the access asked
// (platform::may bits): empty when it can.
std::string PathProblem(const std::string& path, HostPathKind kind, int wanted);

}  // namespace platform::host
