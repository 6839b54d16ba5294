#pragma once
// What a waiting door blocks on: the caller's line and the keyboard. The
// FOSSIL driver and the terminal register their descriptors here; the
// idle call (int 2Fh 1680h) blocks in poll() on all of them.
#include <vector>

namespace platform::host {

void AddWaitDescriptor(int fd);
void RemoveWaitDescriptor(int fd);
std::vector<int> WaitDescriptors();
// Blocks until one registered descriptor is readable or timeout_ms passed
// (a negative timeout waits for ever). Returns at once when none is
// registered and timeout_ms is 0.
void WaitForInput(int timeout_ms);

}  // namespace platform::host
