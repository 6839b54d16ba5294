// The lines that are sockets of the door's own: a connection it makes
// (tcp:) and one caller it accepts (listen:).
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "platform/host/events/signals.h"
#include "platform/host/host_texts.h"
#include "platform/host/line/openers.h"

namespace platform::host {

namespace {

// A host whose accept queue is full lets a plain connect() wait for minutes
// (the kernel's SYN retries): the door gives up after kConnectTimeoutMs.
constexpr int kConnectTimeoutMs = 10000;

bool ConnectWithin(int s, const sockaddr* addr, socklen_t len, int timeout_ms) {
  int flags = fcntl(s, F_GETFL);
  fcntl(s, F_SETFL, flags | O_NONBLOCK);
  bool ok = connect(s, addr, len) == 0;
  if (!ok && (errno == EINPROGRESS || errno == EINTR)) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0 || EndRequested()) {
        errno = ETIMEDOUT;
        break;
      }
      pollfd p{s, POLLOUT, 0};
      int r = poll(&p, 1, static_cast<int>(left));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) {
        errno = ETIMEDOUT;
        break;
      }
      int err = 0;
      socklen_t err_len = sizeof err;
      getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &err_len);
      ok = err == 0;
      errno = err;
      break;
    }
  }
  int saved = errno;
  fcntl(s, F_SETFL, flags);
  errno = saved;
  return ok;
}

// One caller: the listening socket goes once it has answered.
UniqueFd AcceptOne(int s) {
  int c;
  while ((c = accept4(s, nullptr, nullptr, SOCK_CLOEXEC)) < 0 && errno == EINTR && !EndRequested()) {
  }
  return UniqueFd(c);
}

// Tries each address of spec's host and port with attempt, which gives
// the connected socket or an empty one (errno saying why).
template <typename Attempt>
SetupResult<OpenedLine> EachAddress(const LineSpec& spec, bool passive, Attempt attempt) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  if (passive) hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  int rc = getaddrinfo(spec.host.c_str(), spec.port.c_str(), &hints, &found);
  if (rc != 0) return SetupFailure{spec.host + ":" + spec.port + ": " + gai_strerror(rc)};
  UniqueFd fd;
  std::string last = text::kNoAddress;
  int last_error = 0;
  for (addrinfo* a = found; a && !fd; a = a->ai_next) {
    UniqueFd s(socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
    if (!s) continue;
    fd = attempt(std::move(s), *a);
    if (!fd) {
      last_error = errno;
      last = std::strerror(errno);
    }
  }
  freeaddrinfo(found);
  if (!fd) return SetupFailure{spec.host + ":" + spec.port + ": " + last, last_error};
  OpenedLine line;
  line.in_fd = line.out_fd = fd.fd();
  line.owned = std::move(fd);
  return line;
}

}  // namespace

SetupResult<OpenedLine> OpenTcpLine(const LineSpec& spec, const LineNotice&) {
  return EachAddress(spec, false, [](UniqueFd s, const addrinfo& a) {
    return ConnectWithin(s.fd(), a.ai_addr, a.ai_addrlen, kConnectTimeoutMs) ? std::move(s) : UniqueFd();
  });
}

SetupResult<OpenedLine> OpenListenLine(const LineSpec& spec, const LineNotice& notice) {
  return EachAddress(spec, true, [&spec, &notice](UniqueFd s, const addrinfo& a) {
    int one = 1;
    setsockopt(s.fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(s.fd(), a.ai_addr, a.ai_addrlen) != 0 || listen(s.fd(), 1) != 0) return UniqueFd();
    if (notice)
      notice(std::string(text::kWaitingFor) + (spec.telnet ? text::kTelnetCaller : "") + text::kCallerOn + spec.host +
             ":" + spec.port);
    return AcceptOne(s.fd());
  });
}

}  // namespace platform::host
