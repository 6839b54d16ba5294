// The lines the door is handed (stdio, an inherited descriptor) or opens by
// name (a serial device).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/host/host_texts.h"
#include "platform/host/line/openers.h"
#include "platform/host/process/descriptor_limits.h"

namespace platform::host {

SetupResult<OpenedLine> OpenStdioLine(const LineSpec&, const LineNotice&) {
  OpenedLine line;
  line.in_fd = 0;
  line.out_fd = 1;
  return line;
}

SetupResult<OpenedLine> OpenFdLine(const LineSpec& spec, const LineNotice&) {
  if (fcntl(spec.fd, F_GETFD) < 0)
    return SetupFailure{text::kDescriptor + std::to_string(spec.fd) + text::kNotOpen, errno};
  // One the door opened itself (its signal pipe, a file) would have it
  // read its own output as the caller's keys.
  if (!InheritedDescriptor(spec.fd)) return SetupFailure{text::kDescriptor + std::to_string(spec.fd) + text::kNotGiven};
  OpenedLine line;
  line.in_fd = line.out_fd = spec.fd;
  return line;
}

SetupResult<OpenedLine> OpenTtyLine(const LineSpec& spec, const LineNotice&) {
  // Opened without waiting for DCD, then blocking, as a child expects it;
  // the door reads it through a description of its own.
  UniqueFd fd(::open(spec.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return SetupFailure{spec.path + ": " + std::strerror(errno), errno};
  fcntl(fd.fd(), F_SETFL, fcntl(fd.fd(), F_GETFL) & ~O_NONBLOCK);
  OpenedLine line;
  line.in_fd = line.out_fd = fd.fd();
  line.owned = std::move(fd);
  return line;
}

LineOpener OpenerFor(LineKind kind) {
  static constexpr std::pair<LineKind, LineOpener> kOpeners[] = {
      {LineKind::kStdio, OpenStdioLine}, {LineKind::kFd, OpenFdLine},         {LineKind::kTty, OpenTtyLine},
      {LineKind::kTcp, OpenTcpLine},     {LineKind::kListen, OpenListenLine},
  };
  for (const auto& [k, open] : kOpeners)
    if (k == kind) return open;
  return nullptr;
}

}  // namespace platform::host
