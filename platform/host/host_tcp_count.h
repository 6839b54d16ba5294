#pragma once
// What the kernel counts of a TCP connection: the bytes put on it,
// whoever wrote them (the driver, or a transfer program that had the line
// directly): those the caller's end acknowledged and those on their way.
#include <cstdint>
#include <optional>

namespace platform::host {

// nullopt when fd is no TCP socket, or the kernel does not say.
std::optional<uint64_t> TcpBytesSent(int fd);

}  // namespace platform::host
