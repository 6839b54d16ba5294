#pragma once
// A child never outlives its reason to run. Every child of the door is
// started under a keeper: a small process that leads the child's own
// process group, holds the terminal's foreground for it, and ends the
// whole group (SIGTERM, then SIGKILL) when the door dies, even by SIGKILL:
// it learns of that from a pipe whose write end only the door holds, which
// hangs up once the door's last thread has gone, and sooner from a
// parent-death signal of its own (PR_SET_PDEATHSIG), which comes when the
// door's main thread ends. While the child runs, the door watches: when it is
// told to end (SIGHUP, SIGTERM), when the caller's line drops, or when
// the caller's time is used up, the group gets the same ending.
#include <poll.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/host/descriptor.h"
#include "platform/host/setup_result.h"

namespace platform::host {

struct SpawnedChild {
  pid_t pid = -1;   // the keeper, which leads the group and reports the child's end as its own
  UniqueFd tty_fd;  // the controlling terminal handed to the group, or none
};

// Starts path with fds[0..4] on the standard places (-1: closed) and no
// other descriptor, with default signal dispositions and an empty mask;
// the errno of a program that could not be started.
// take_terminal: the child's group gets the terminal's foreground (false
// when the door keeps reading the terminal for it, relaying a pty line).
SetupResult<SpawnedChild> SpawnKept(const char* path, char* const argv[], char* const envp[], const int (&fds)[5],
                                    bool take_terminal = true);
// After the child's end: the door's group has the terminal again.
void TakeBackForeground(SpawnedChild& child);
// waitpid for a keeper: once it has ended, whatever its child left running
// in the group (a protocol program that held off SIGTERM, say) is ended
// with SIGKILL before the keeper is reaped, while the keeper's unreaped end
// still holds the group's number. The keeper's own wait status is kept.
pid_t WaitKept(pid_t keeper, int* status, bool block);

class ChildWatch {
 public:
  using ErrorLine = void (*)(std::string_view line);
  // line_fd: the caller's line while the child has it (-1: none);
  // time_left_ms: how long the child may run (negative: no limit); err_fd:
  // the read end of the child's standard error (-1: none), each line of
  // which goes to error_line.
  ChildWatch(pid_t group, int line_fd, int64_t time_left_ms, int err_fd, ErrorLine error_line);
  ~ChildWatch();
  ChildWatch(const ChildWatch&) = delete;
  ChildWatch& operator=(const ChildWatch&) = delete;

  // One look at everything that ends the child's run, without blocking.
  void Look();
  // The same right after a wait on WakeDescriptors, p and n as it left
  // them: only what they say is ready is read or asked.
  void LookAfterWait(const pollfd* p, int n);
  // Waits for the child's end, looking all the while; its wait status.
  int WaitForExit();
  // For a wait of someone else's (the line relay): the descriptors whose
  // readiness means there is something to look at (a signal, the child's
  // end, its standard error, the caller's line dropping), at most
  // kWakeDescriptors of them, and how long the wait may last before the
  // next Look (-1: until one of them is ready).
  static constexpr int kWakeDescriptors = 4;
  // Once the child has ended its pidfd stays ready, so it is left out.
  int WakeDescriptors(pollfd* p, bool child_ended) const;
  int LookWithinMs() const;
  // Whether the child may have ended since the last call: always true the
  // first time, then only when its pidfd or the signal pipe said so.
  bool MayHaveEnded(const pollfd* p, int n);
  // Takes what is left of the child's standard error and closes it.
  void Finish();
  bool ending() const { return ending_; }
  // The child was ended because its time ran out.
  bool ended_for_time() const { return ended_for_time_; }
  // How long it has run since the watch began.
  long ran_ms() const { return NowMs() - started_ms_; }

  static constexpr int kKillAfterMs = 3000;

 private:
  void End(int sig);
  // What a wait is asked of the caller's line to see it drop.
  pollfd LineDropWatch() const;
  void ReadErrors(bool to_end);
  long NowMs() const;

  pid_t group_;
  int line_fd_;
  bool line_socket_ = false;
  long started_ms_ = 0;
  bool has_deadline_ = false;
  long deadline_ms_ = 0;
  bool ended_for_time_ = false;
  int err_fd_;
  ErrorLine error_line_;
  std::string err_text_;
  int pid_fd_ = -1;
  bool looked_for_end_ = false;
  bool child_signal_ = false;  // SIGCHLD wakes the signal pipe
  bool ending_ = false;
  bool killed_ = false;
  long ending_since_ms_ = 0;
  unsigned terminates_at_end_ = 0;
};

}  // namespace platform::host
