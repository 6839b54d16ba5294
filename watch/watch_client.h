#pragma once
// The sysop's side of the node watch sockets (node_publisher.h): `qzdoor
// --watch [NODE]` draws a running node's screen on this terminal and
// sends this keyboard's keys to it; `qzdoor --nodes` prints one line a
// running node.
#include <string>
#include <vector>

namespace watch {

// args: what follows --watch. Returns the program's exit code.
int WatchMain(const std::vector<std::string>& args);
int NodesMain();

}  // namespace watch
