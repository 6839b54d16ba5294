/*
 * Closes owned descriptors on replacement, writes whole buffers and classifies or compares
 * descriptors through the kernel's own data about them.
 */
#include "platform/host/descriptor.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>

namespace platform::host {

void UniqueFd::Reset(int fd) {
  // Resetting to the descriptor already held must not close it, or fd_ would name a closed one.
  if (fd_ >= 0 && fd_ != fd) ::close(fd_);
  fd_ = fd;
}

bool UniquePipe::Open(int flags) {
  int fds[2];
  if (pipe2(fds, flags) != 0) return false;
  read.Reset(fds[0]);
  write.Reset(fds[1]);
  return true;
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // A short write drops only what went out: 10 bytes with 4 written leaves 6 for the next round.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool IsSocket(int fd) {
  int type = 0;
  socklen_t len = sizeof type;
  return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0;
}

// Majors 136 to 143 (Documentation/admin-guide/devices.txt).
bool IsPtySlave(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  unsigned int m = major(st.st_rdev);
  return m >= 136 && m <= 143;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  if (S_ISCHR(a.st_mode) && S_ISCHR(b.st_mode)) return a.st_rdev == b.st_rdev;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool SameFile(int a, int b) {
  struct stat sa {
  }, sb{};
  // Equal numbers match without fstat, even for two closed descriptors; otherwise a failed fstat
  // means false.
  return a == b || (fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && SameFile(sa, sb));
}

}  // namespace platform::host
