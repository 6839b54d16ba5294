#include "platform/host/line/line_access.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <string>

namespace platform::host {

namespace {

// Guards the few calls that must set O_NONBLOCK on a shared description
// for their duration (the door's thread and the flusher both write).
std::mutex g_toggle_mu;

// Runs call with O_NONBLOCK set on fd's description and puts the flags
// back at once, for a description the door could not open privately.
template <typename Call>
ssize_t NonBlocking(int fd, Call call) {
  std::lock_guard<std::mutex> lk(g_toggle_mu);
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0 && !(flags & O_NONBLOCK)) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  ssize_t n = call();
  int saved_errno = errno;
  if (flags >= 0 && !(flags & O_NONBLOCK)) fcntl(fd, F_SETFL, flags);
  errno = saved_errno;
  return n;
}

// A description of the door's own on what fd reaches, non-blocking, for a
// tty, another character device or a pipe: reopened through /proc, so
// that O_NONBLOCK never lands on a description the BBS or a child shares.
// -1 for anything else (a regular file would start again at offset 0).
int PrivateDescription(int fd, int access) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !(S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))) return -1;
  std::string path = "/proc/self/fd/" + std::to_string(fd);
  return ::open(path.c_str(), access | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

}  // namespace

void LineAccess::Attach(int in_fd, int out_fd) {
  in_fd_ = in_fd;
  out_fd_ = out_fd;
  // One question tells a socket and its protocol.
  int protocol = 0;
  socklen_t protocol_len = sizeof protocol;
  out_socket_ = getsockopt(out_fd_, SOL_SOCKET, SO_PROTOCOL, &protocol, &protocol_len) == 0;
  in_socket_ = in_fd_ == out_fd_ ? out_socket_ : IsSocket(in_fd_);
  // A key's echo and the end of a screen are small writes: on TCP, Nagle's
  // wait for the caller's delayed ACK would hold them back about 40 ms.
  if (out_socket_ && protocol == IPPROTO_TCP) {
    int one = 1;
    (void)setsockopt(out_fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  OpenPrivateDescriptions();
  SaveAndSetModes();
}

void LineAccess::Detach() {
  if (in_fd_ < 0) return;
  RestoreModes();
  io_out_.Reset();
  io_in_.Reset();
  io_out_fd_ = -1;
  in_fd_ = out_fd_ = -1;
}

void LineAccess::OpenPrivateDescriptions() {
  if (!in_socket_) {
    bool both = !out_socket_ && SameFile(in_fd_, out_fd_) && isatty(in_fd_) == 1;
    io_in_.Reset(PrivateDescription(in_fd_, both ? O_RDWR : O_RDONLY));
    if (both && !io_in_)
      io_in_.Reset(PrivateDescription(in_fd_, O_RDONLY));
    else if (both)
      io_out_fd_ = io_in_.fd();
  }
  if (!out_socket_ && io_out_fd_ < 0) {
    io_out_.Reset(PrivateDescription(out_fd_, O_WRONLY));
    io_out_fd_ = io_out_.fd();
  }
}

ssize_t LineAccess::Read(char* buf, std::size_t n) {
  if (in_socket_) return ::recv(in_fd_, buf, n, MSG_DONTWAIT);
  if (io_in_) return ::read(io_in_.fd(), buf, n);
  return NonBlocking(in_fd_, [&] { return ::read(in_fd_, buf, n); });
}

ssize_t LineAccess::Write(const char* p, std::size_t n) {
  if (out_socket_) return ::send(out_fd_, p, n, MSG_NOSIGNAL | MSG_DONTWAIT);
  if (io_out_fd_ >= 0) return ::write(io_out_fd_, p, n);
  return NonBlocking(out_fd_, [&] { return ::write(out_fd_, p, n); });
}

void LineAccess::SaveAndSetModes() {
  for (int fd : {in_fd_, out_fd_}) {
    if (std::any_of(saved_.begin(), saved_.end(), [fd](const SavedModes& s) { return s.fd == fd; })) continue;
    SavedModes s;
    s.fd = fd;
    // A socket has no modes: it is not asked.
    const bool socket = fd == out_fd_ ? out_socket_ : in_socket_;
    s.tty = !socket && tcgetattr(fd, &s.tio) == 0;
    saved_.push_back(s);
    if (s.tty) {
      // The line is the caller's: no echo, no line editing, no signals
      // from the caller's keys, every byte as it comes.
      termios raw = s.tio;
      cfmakeraw(&raw);
      raw.c_cc[VMIN] = 1;
      raw.c_cc[VTIME] = 0;
      tcsetattr(fd, TCSANOW, &raw);
    }
  }
}

bool LineAccess::IsTerminal(int fd) const {
  return std::any_of(saved_.begin(), saved_.end(), [fd](const SavedModes& s) { return s.fd == fd && s.tty; });
}

void LineAccess::RestoreModes() {
  for (const auto& s : saved_)
    if (s.tty) tcsetattr(s.fd, TCSADRAIN, &s.tio);
  saved_.clear();
}

void LineAccess::BlockingForChild() {
  for (int fd : {in_fd_, out_fd_}) {
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || !(flags & O_NONBLOCK)) continue;
    fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    handed_nonblocking_.push_back(fd);
  }
}

void LineAccess::AfterChild() {
  for (int fd : handed_nonblocking_) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  handed_nonblocking_.clear();
}

}  // namespace platform::host
