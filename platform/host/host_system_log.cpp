#include "platform/host/host_system_log.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "platform/host/host_texts.h"

namespace platform::host {

namespace {

constexpr char kIdent[] = "qzdoor";

enum class Sent { kYes, kRefused, kNo };

// Never waits: a log socket whose queue is full (a daemon that stopped
// reading) or a stream socket whose backlog is full refuses the copy.
Sent SendTo(const std::string& path, int type, const std::string& packet) {
  sockaddr_un addr{};
  if (path.size() >= sizeof addr.sun_path) return Sent::kNo;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return Sent::kNo;
  Sent sent = Sent::kNo;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINPROGRESS) sent = Sent::kRefused;
  } else {
    ssize_t n = send(fd, packet.data(), packet.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n == static_cast<ssize_t>(packet.size()))
      sent = Sent::kYes;
    else if (n >= 0 || errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS)
      sent = Sent::kRefused;
  }
  close(fd);
  return sent;
}

}  // namespace

void HostSystemLog::Write(LogLevel level, std::string_view message) {
  int priority = LOG_USER | (level == LogLevel::kError     ? LOG_ERR
                             : level == LogLevel::kWarning ? LOG_WARNING
                                                           : LOG_INFO);
  time_t now = time(nullptr);
  struct tm tm {};
  localtime_r(&now, &tm);
  char stamp[32];
  std::size_t n = strftime(stamp, sizeof stamp, "%b %e %H:%M:%S", &tm);
  std::string packet = "<" + std::to_string(priority) + ">" + std::string(stamp, n) + " " + kIdent + "[" +
                       std::to_string(getpid()) + "]: " + std::string(message);
  Sent sent = SendTo(socket_path_, SOCK_DGRAM, packet);
  if (sent == Sent::kNo) {
    // A daemon that listens on a stream socket reads one message a NUL.
    packet.push_back('\0');
    sent = SendTo(socket_path_, SOCK_STREAM, packet);
  }
  if (sent == Sent::kRefused) ++refused_;
}

std::string HostSystemLog::TakeNote() {
  if (refused_ == 0) return {};
  std::string note = text::kSystemLogRefused + std::to_string(refused_) + text::kSystemLogRefusedBy + socket_path_;
  refused_ = 0;
  return note;
}

}  // namespace platform::host
