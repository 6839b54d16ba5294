#pragma once
// Every text of the node watch: the publisher's lines for the door's debug
// log, and what `qzdoor --watch` and `--nodes` show.
namespace watch::text {

// The node's watch socket, in the door's debug log.
inline constexpr char kWatchSocket[] = "Watch socket ";
inline constexpr char kWatchNodeTaken[] = "Another door publishes node ";
inline constexpr char kWatchNodeTakenEnd[] = "; this one publishes nothing";
inline constexpr char kWatchNotPublished[] = "Screen not published: ";
inline constexpr char kWatchBadNode[] = "node text is not letters and digits";
inline constexpr char kWatchPathLong[] = "socket path too long: ";
inline constexpr char kWatchNoGroup[] = "no such group: ";

// In the door's debug log as it ends: keys dropped rather than waited for.
inline constexpr char kWatchKeysDropped[] = "Watchers' keys dropped: ";
inline constexpr char kWatchKeysDroppedMore[] = ", more than ";
inline constexpr char kWatchKeysDroppedEnd[] = " were waiting";

// qzdoor --watch and --nodes.
inline constexpr char kNoNodes[] = "No node is running.\n";
inline constexpr char kNoWatchDir[] = "No node directory ";
inline constexpr char kNoWatchDirEnd[] =
    " (the doors' QZDOOR_WATCH_DIR, else $XDG_RUNTIME_DIR/qzdoor, else run/ beside the program)\n";
inline constexpr char kWhichNode[] = "Watch which node? ";
inline constexpr char kNoSuchNode[] = "Node not running: ";
inline constexpr char kRefused[] = "The door refused the connection: ";
inline constexpr char kNeedTerminal[] = "--watch needs a terminal\n";
inline constexpr char kDetached[] = "Detached from node ";
inline constexpr char kNodeEnded[] = "Node ";
inline constexpr char kNodeEndedCode[] = " ended, exit code ";
inline constexpr char kNodeGone[] = " closed the connection";
inline constexpr char kUsageWatch[] = "usage: qzdoor --watch [NODE] | qzdoor --nodes\n";

}  // namespace watch::text
