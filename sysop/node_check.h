#pragma once
// qzdoor --check [DROPFILE-OR-DIR], run in a node's working directory:
// every part of the node's set-up that a visit needs, looked at with the
// door's own readers, one line a finding (OK, WARN or FAIL). Nothing is
// written, no line is opened and no template is run.
#include <string>
#include <vector>

namespace sysop {

struct HostSide;

// args: what follows --check. Runs on the installed machine; 0 when
// nothing fails, 1 otherwise.
int CheckMain(const HostSide& host, const std::vector<std::string>& args);

}  // namespace sysop
