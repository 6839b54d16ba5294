#pragma once
// Every text the host's own console layer shows.
namespace platform::host::text {

// On the last row of a terminal smaller than the PC's page, around its size.
inline constexpr char kScreenCut[] = "Screen cut: terminal ";
inline constexpr char kScreenCutEnd[] = " < 80x25";

// At start, when `ulimit -n` leaves too few descriptors.
inline constexpr char kTooFewDescriptors[] = "Too few file descriptors: the limit is ";
inline constexpr char kTooFewDescriptorsOpen[] = " (ulimit -n), ";
inline constexpr char kTooFewDescriptorsNeed[] = " are open, and a run needs ";
inline constexpr char kTooFewDescriptorsEnd[] = " more. Raise the limit in the BBS's start-up.\n";

}  // namespace platform::host::text

namespace platform::host::text {

// The node's watch socket, in the door's debug log.
inline constexpr char kWatchSocket[] = "Watch socket ";
inline constexpr char kWatchNodeTaken[] = "Another door publishes node ";
inline constexpr char kWatchNodeTakenEnd[] = "; this one publishes nothing";
inline constexpr char kWatchNotPublished[] = "Screen not published: ";
inline constexpr char kWatchBadNode[] = "node text is not letters and digits";
inline constexpr char kWatchPathLong[] = "socket path too long: ";
inline constexpr char kWatchNoGroup[] = "no such group: ";
// In the system log, in front of a node's note (as the error logs' entries).
inline constexpr char kNodePrefix[] = "node ";

// In the door's debug log as it ends: what the host dropped rather than
// wait for it.
inline constexpr char kSystemLogRefused[] = "System log copies dropped: ";
inline constexpr char kSystemLogRefusedBy[] = ", refused by ";
inline constexpr char kWatchKeysDropped[] = "Watchers' keys dropped: ";
inline constexpr char kWatchKeysDroppedMore[] = ", more than ";
inline constexpr char kWatchKeysDroppedEnd[] = " were waiting";

// qzdoor --watch and --nodes.
inline constexpr char kNoNodes[] = "No node is running.\n";
inline constexpr char kNoWatchDir[] = "No node directory ";
inline constexpr char kNoWatchDirEnd[] = " (the doors' QZDOOR_WATCH_DIR, else $XDG_RUNTIME_DIR/qzdoor, else run/ beside the program)\n";
inline constexpr char kWhichNode[] = "Watch which node? ";
inline constexpr char kNoSuchNode[] = "Node not running: ";
inline constexpr char kRefused[] = "The door refused the connection: ";
inline constexpr char kNeedTerminal[] = "--watch needs a terminal\n";
inline constexpr char kDetached[] = "Detached from node ";
inline constexpr char kNodeEnded[] = "Node ";
inline constexpr char kNodeEndedCode[] = " ended, exit code ";
inline constexpr char kNodeGone[] = " closed the connection";
inline constexpr char kUsageWatch[] = "usage: qzdoor --watch [NODE] | qzdoor --nodes\n";

}  // namespace platform::host::text
