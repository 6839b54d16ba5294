#pragma once
// Every text the host shows or writes of its own.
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

// In the door's debug log as it ends: what the host dropped rather than
// wait for it.
inline constexpr char kSystemLogRefused[] = "System log copies dropped: ";
inline constexpr char kSystemLogRefusedBy[] = ", refused by ";

// In the system log, in front of a node's note (as the error logs' entries).
inline constexpr char kNodePrefix[] = "node ";

}  // namespace platform::host::text

namespace platform::host::text {

// The port table (the FOSSIL variable) and its lines, on standard error.
inline constexpr char kFossilNote[] = "FOSSIL: ";
inline constexpr char kEntryShape[] = "\": an entry is COMn=KIND, n from 1 to 255";
inline constexpr char kNamedTwice[] = "named twice";
inline constexpr char kNoDriverEnd[] = " has no driver";
inline constexpr char kUnknownKind[] =
    "unknown line kind (fd:N, stdio, tty:/dev/PATH, tcp:HOST:PORT or listen:HOST:PORT)";
inline constexpr char kFdNeedsNumber[] = "fd: needs a descriptor number";
inline constexpr char kTtyNeedsDevice[] = "tty: needs a device under /dev/";
inline constexpr char kNoPort[] = "no port after the host";
inline constexpr char kNoHost[] = "no host";
inline constexpr char kBadPort[] = "the port is not a number from 0 to 65535";
inline constexpr char kNoAddress[] = "no address";
inline constexpr char kDescriptor[] = "descriptor ";
inline constexpr char kNotOpen[] = " is not open";
inline constexpr char kNotGiven[] = " was not given to the door";
// Why a port has no driver, in the error log.
inline constexpr char kNotInTable[] = " is not in FOSSIL=\"";
// On the sysop's screen while a listen: line waits for its caller.
inline constexpr char kWaitingFor[] = "Waiting for a ";
inline constexpr char kTelnetCaller[] = "telnet ";
inline constexpr char kCallerOn[] = "caller on ";

}  // namespace platform::host::text
