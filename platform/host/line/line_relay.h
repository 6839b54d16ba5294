#pragma once
// A resident FOSSIL driver keeps the caller's line while a child program
// runs: the child gets the line as its standard input and output, directly,
// or through a relay that speaks telnet for it (FFh doubled towards the
// caller, undoubled and negotiation answered from the caller, through the
// same telnet codec the line uses), because
// transfer programs know nothing of telnet and an undoubled FFh breaks them.
#include <sys/types.h>

#include <cstdint>
#include <string>

namespace platform::host {

class ChildWatch;

// What the child runner asks of the line.
class LineHandoff {
 public:
  virtual ~LineHandoff() = default;
  // Makes the line ready for a child; false when no line is open.
  virtual bool Begin(int& in_fd, int& out_fd, bool& telnet) = 0;
  virtual void End() = 0;
};

// Pumps bytes between the line and the child's two pipe ends until the
// keeper (pid) ends; returns its wait status. child_in is the pipe end the child
// reads from, child_out the one it writes to (both the parent's ends);
// the relay closes child_in, the caller closes child_out.
// The relay blocks in one poll that holds the line, the pipes and the
// watch's own descriptors (the child's end among them), and runs the
// watch's Look after every wake and whenever the watch wants it.
int RelayUntilExit(pid_t pid, int line_in, int line_out, int child_in, int child_out, ChildWatch& watch);

}  // namespace platform::host
