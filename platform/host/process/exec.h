#pragma once
// Children on Linux: started under a keeper (child_keeper.h) with the DOS
// handles 0 to 4 in the standard places, 0 to 2 always open, standard
// error read by the door, and every other descriptor closed in the child.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/exec.h"
#include "platform/host/line/line_relay.h"
#include "platform/host/process/child_keeper.h"

namespace platform::host {

class HostFiles;

// The argument vector for a command tail: words split at blanks, except
// that everything after the interpreter's run switch and one blank is a
// single argument, exactly as written.
std::vector<std::string> TailArguments(std::string_view program, std::string_view tail, std::string_view run_switch);

// What the telnet relay is told of a child under keeper: its watch's
// descriptors and looks, and the keeper's end.
RelayedChild RelayedChildOf(ChildWatch& watch, pid_t keeper);

class HostChildRunner : public ChildRunner {
 public:
  explicit HostChildRunner(HostFiles& files) : files_(files) {}
  ChildOutcome Run(const ChildRequest& request) override;
  uint16_t MemoryNeeded() const override { return 0x10; }
  // A regular file with an execute bit for us (a "#!" script included).
  bool IsRunnable(std::string_view path) override;
  // The caller's line, handed to every child as its standard input and
  // output where the door's own handles 0 and 1 are not redirected: lent
  // by the resident driver for the child's run (false: no line is open),
  // and taken back after it.
  std::function<bool(int& in_fd, int& out_fd, bool& telnet)> lend_line;
  std::function<void()> take_line_back;
  // Runs when a child has ended (the sysop's screen is drawn anew).
  std::function<void()> after_child;

 private:
  HostFiles& files_;
};

}  // namespace platform::host
