#pragma once
// Descriptors at start. The door holds at once its standard three, the
// terminal, the line and its wake-up descriptors, a few files, and for a
// child the copies of the standard handles and the relay's pipes: a door
// started under a small `ulimit -n` would fail later in ways that read as
// something else (DOOR.SYS missing, no updated listings, a child without
// its standard handles).
#include "platform/host/setup_result.h"

namespace platform::host {

// Free descriptors a run needs, with room to spare.
constexpr int kDescriptorsNeeded = 64;

// The exit code when they cannot be had: Linux's EMFILE, which no other
// end of the door uses (DOS's "too many open files", 4, would read as a
// missing DOOR.SYS).
constexpr int kTooFewDescriptorsExit = 24;

// Makes sure `needed` descriptors are free, raising the soft limit towards
// the hard one when they are not. It takes the inherited descriptors
// (below) to count them, and the next TakeInheritedDescriptors uses that
// list rather than take it again. Fails, with a note for the sysop, when
// they cannot be had.
SetupResult<> EnsureDescriptors(int needed);

// The descriptors the door was started with, taken before it opens anything
// of its own: a line the BBS names by number (DOOR32.SYS, fd:N) must be
// one of them, never the door's own pipe or file that happens to hold the
// number of a descriptor the BBS did not pass.
void TakeInheritedDescriptors();
// Whether fd was open when they were taken (before that: whether it is open).
bool InheritedDescriptor(int fd);

}  // namespace platform::host
