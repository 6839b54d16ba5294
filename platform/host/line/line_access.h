#pragma once
// How the door reads and writes a line it may share: fds 0, 1 and 2 under
// a BBS are often one pty or one socket, whose description the BBS and a
// child use too. The door reads and writes without blocking and never by
// leaving O_NONBLOCK on such a description: a socket takes MSG_DONTWAIT,
// anything else goes through a description of the door's own, reopened
// through /proc, or, when none can be had, has the flag set for the one
// call. A tty line is raw while the door has it, and gets its modes back.
#include <sys/types.h>
#include <termios.h>

#include <cstddef>
#include <vector>

#include "platform/host/descriptor.h"

namespace platform::host {

class LineAccess {
 public:
  LineAccess() = default;
  ~LineAccess() { Detach(); }
  LineAccess(const LineAccess&) = delete;
  LineAccess& operator=(const LineAccess&) = delete;

  // Takes in_fd and out_fd (blocking, as a child gets them): sets the tty
  // modes and opens the door's own descriptions.
  void Attach(int in_fd, int out_fd);
  // The modes back, the door's descriptions closed.
  void Detach();

  // Whether fd, one of the two attached, is a terminal: the modes taken
  // at Attach answer it, with no question of the line again.
  bool IsTerminal(int fd) const;

  ssize_t Read(char* buf, std::size_t n);
  ssize_t Write(const char* p, std::size_t n);

  // The door never made in_fd and out_fd non-blocking; one that came so
  // from the BBS is blocking for a child's run, as a child expects, and
  // non-blocking again after.
  void BlockingForChild();
  void AfterChild();

 private:
  void OpenPrivateDescriptions();
  void SaveAndSetModes();
  void RestoreModes();

  int in_fd_ = -1, out_fd_ = -1;
  UniqueFd io_in_;   // the door's own read description, or none
  UniqueFd io_out_;  // the door's own write description when not io_in_'s
  int io_out_fd_ = -1;
  bool in_socket_ = false, out_socket_ = false;
  std::vector<int> handed_nonblocking_;
  struct SavedModes {
    int fd = -1;
    bool tty = false;
    termios tio{};
  };
  std::vector<SavedModes> saved_;
};

}  // namespace platform::host
