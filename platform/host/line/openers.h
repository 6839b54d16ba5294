#pragma once
// One opener a line kind: each makes the descriptors a port's line reads
// and writes, blocking, as a child would be handed them. The buffered
// line (buffered_line.h) does the rest the same way for every kind.
#include <functional>
#include <string>

#include "platform/host/descriptor.h"
#include "platform/host/line/port_table.h"
#include "platform/host/setup_result.h"

namespace platform::host {

struct OpenedLine {
  int in_fd = -1, out_fd = -1;
  UniqueFd owned;  // what the driver opened itself (both directions), closed with the line
};

// Told, with one line of text, when a line starts waiting for its caller.
using LineNotice = std::function<void(const std::string&)>;
using LineOpener = SetupResult<OpenedLine> (*)(const LineSpec& spec, const LineNotice& notice);

// Descriptors and devices the door was handed or names (open_local.cpp).
SetupResult<OpenedLine> OpenStdioLine(const LineSpec& spec, const LineNotice& notice);
SetupResult<OpenedLine> OpenFdLine(const LineSpec& spec, const LineNotice& notice);
SetupResult<OpenedLine> OpenTtyLine(const LineSpec& spec, const LineNotice& notice);
// Sockets of the door's own (open_socket.cpp).
SetupResult<OpenedLine> OpenTcpLine(const LineSpec& spec, const LineNotice& notice);
SetupResult<OpenedLine> OpenListenLine(const LineSpec& spec, const LineNotice& notice);

// The opener of a line kind.
LineOpener OpenerFor(LineKind kind);

}  // namespace platform::host
