#pragma once
// Every signal handler of the program is installed here, so no module's
// start-up order decides who owns a signal.
//
// The signals that end a visit. A BBS tells a door its caller hung up with
// SIGHUP, and to end with SIGTERM a few seconds later; the kernel sends
// SIGHUP when the controlling terminal goes away. The handler only notes
// the signal and writes a byte into a pipe that is part of every blocking
// wait of the door (idle_wait.h), so a door asleep in poll() wakes at once;
// what the signal means is decided outside the handler.
#include <atomic>
#include <csignal>
#include <cstdint>
#include <functional>

namespace platform::host {

// Installs the handlers (once; later calls do nothing) and ignores
// SIGPIPE, so a line whose reader went away ends in a lost carrier.
void InstallEndSignals();
// The pipe's read end, made at the first call or blocking wait after
// InstallEndSignals (a signal that came before it is in it); -1 before
// InstallEndSignals or when no pipe can be had.
int EndSignalDescriptor();

// Asked for each SIGHUP: true when it was the sysop's terminal hanging up
// while the caller is on another line that still has carrier. Such a
// SIGHUP ends nothing.
void SetTerminalHangupTest(std::function<bool()> test);

// Where the kernel has no pidfd, a child's end (SIGCHLD) writes into the
// same pipe, so a wait for it blocks instead of polling. Installed once;
// false when there is no pipe to write to.
bool WakeOnChildEnd();

// Takes the signals that came since the last look (cheap when none came)
// and says whether the door is to end as after a lost carrier.
bool EndRequested();
// Moves with every end signal caught, every RequestEnd, every line that
// loses its carrier and (host_machine.cpp) every second: the word the
// watch looks at between the positions of output. Lock-free, so the signal
// handler may move it.
std::atomic<uint64_t>& WatchEvents();
// Another reason to end that way: the local visit's terminal went away.
void RequestEnd();
// SIGTERMs taken so far: a second one while a child is being ended ends
// the wait at once.
unsigned TerminateCount();
// The signal that ended the visit (SIGHUP or SIGTERM), 0 when none did:
// a running child is sent the same.
int EndSignal();

void ResetEndSignalsForTests();

// While a terminal is taken over (console/curses_screen.h): restore, which
// may only make async-signal-safe calls, runs before a crash signal
// (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) or SIGINT or SIGQUIT takes
// the process, and before SIGTERM does in a program that does not end on
// SIGTERM through its own exit path (InstallEndSignals). nullptr puts the
// handlers back as they were.
void SetCrashRestore(void (*restore)());

// Turns SIGWINCH into a readable descriptor for a terminal's resize; -1
// when no pipe can be had. StopResizeSignal puts the handler back and
// closes the pipe.
int StartResizeSignal();
int ResizeSignalDescriptor();
void StopResizeSignal();

}  // namespace platform::host
