#pragma once
// What the kernel counts of a TCP connection: the bytes the caller's end
// has acknowledged, whoever wrote them (the driver, or a transfer program
// that had the line directly).
#include <cstdint>
#include <optional>

namespace platform::host {

// nullopt when fd is no TCP socket, or the kernel does not say.
std::optional<uint64_t> TcpBytesAcked(int fd);

}  // namespace platform::host
