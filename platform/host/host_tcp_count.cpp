#include "platform/host/host_tcp_count.h"

#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstddef>

namespace platform::host {

std::optional<uint64_t> TcpBytesSent(int fd) {
  if (fd < 0) return std::nullopt;
  int domain = 0, type = 0;
  socklen_t len = sizeof domain;
  if (getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &len) != 0 || (domain != AF_INET && domain != AF_INET6))
    return std::nullopt;
  len = sizeof type;
  if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM) return std::nullopt;
  struct tcp_info info {};
  len = sizeof info;
  // A kernel older than the field gives a shorter answer.
  if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0 ||
      len < offsetof(struct tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked)
    return std::nullopt;
  // What the caller has not acknowledged yet (a delayed ACK) was sent all
  // the same.
  int queued = 0;
  if (ioctl(fd, SIOCOUTQ, &queued) != 0 || queued < 0) queued = 0;
  return info.tcpi_bytes_acked + static_cast<uint64_t>(queued);
}

}  // namespace platform::host
