#pragma once
// A resident FOSSIL driver keeps the caller's line while a child program
// runs: the child gets the line as its standard input and output, directly,
// or through a relay that speaks telnet for it (FFh doubled towards the
// caller, undoubled and negotiation answered from the caller, through the
// same telnet codec the line uses), because
// transfer programs know nothing of telnet and an undoubled FFh breaks them.
#include <poll.h>

#include <cstdint>
#include <functional>
#include <string>

namespace platform::host {

// What the relay is told of the child it serves, by whoever watches over
// it (process/child_keeper.h): plain callbacks, so that the line knows
// nothing of keepers.
struct RelayedChild {
  // Most descriptors wake_descriptors gives.
  static constexpr int kMaxWake = 4;
  // The descriptors whose readiness means there is something to look at
  // (a signal, the child's end, its standard error, the line dropping),
  // into p; how many.
  // Once the child has ended, the ones that would stay ready are left out.
  std::function<int(pollfd* p, bool ended)> wake_descriptors;
  // How long the relay's wait may last before the next look (-1: until
  // one of the wake descriptors is ready).
  std::function<int()> look_within_ms;
  // Whether the child may have ended, from the last wait's descriptors.
  std::function<bool(const pollfd* p, int n)> may_have_ended;
  // Whether it has, its wait status in status; waits for it when block.
  // True too when it can no longer be waited for.
  std::function<bool(bool block, int& status)> ended;
  // The watch over the child, after every wake: p and n are the wake
  // descriptors as the wait left them (n < 0: the wait failed, and
  // everything is asked).
  std::function<void(const pollfd* p, int n)> look;
};

// Pumps bytes between the line and the child's two pipe ends until the
// child ends; returns its wait status. child_in is the pipe end the child
// reads from, child_out the one it writes to (both the parent's ends); the
// relay closes child_in, the caller closes child_out. The relay blocks in
// one poll that holds the line, the pipes and the child's wake descriptors.
int RelayUntilExit(int line_in, int line_out, int child_in, int child_out, const RelayedChild& child);

}  // namespace platform::host
