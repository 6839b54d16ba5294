#include "platform/host/host_system_log.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

namespace platform::host {

namespace {

constexpr char kIdent[] = "qzdoor";

bool SendTo(const std::string& path, int type, const std::string& packet) {
  sockaddr_un addr{};
  if (path.size() >= sizeof addr.sun_path) return false;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool sent = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
              send(fd, packet.data(), packet.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(packet.size());
  close(fd);
  return sent;
}

}  // namespace

void HostSystemLog::Write(LogLevel level, std::string_view message) {
  int priority = LOG_USER | (level == LogLevel::kError ? LOG_ERR : LOG_WARNING);
  time_t now = time(nullptr);
  struct tm tm {};
  localtime_r(&now, &tm);
  char stamp[32];
  std::size_t n = strftime(stamp, sizeof stamp, "%b %e %H:%M:%S", &tm);
  std::string packet = "<" + std::to_string(priority) + ">" + std::string(stamp, n) + " " + kIdent + "[" +
                       std::to_string(getpid()) + "]: " + std::string(message);
  if (SendTo(socket_path_, SOCK_DGRAM, packet)) return;
  // A daemon that listens on a stream socket reads one message a NUL.
  packet.push_back('\0');
  (void)SendTo(socket_path_, SOCK_STREAM, packet);
}

}  // namespace platform::host
