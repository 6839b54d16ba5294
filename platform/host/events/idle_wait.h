#pragma once
// What a waiting door blocks on: the caller's line, the keyboard and the
// signals that end a visit. The FOSSIL driver, the terminal and the
// signal pipe register their descriptors here; the idle call (int 2Fh
// 1680h) blocks in poll() on all of them.
#include <cstdint>
#include <functional>
#include <vector>

namespace platform::host {

void AddWaitDescriptor(int fd);
void RemoveWaitDescriptor(int fd);
std::vector<int> WaitDescriptors();
// Input already taken from a descriptor and not yet used (keys a terminal
// library has read ahead) leaves nothing readable to wake a poll(): its
// owner says so here, and the wait does not sleep while a test is true.
void AddPendingTest(const void* owner, std::function<bool()> test);
void RemovePendingTest(const void* owner);
// What must happen before the door blocks (in the idle wait or a delay):
// the driver sends what it has gathered, so a reaction reaches the caller
// as soon as the door has nothing more to add.
void AddBeforeBlocking(const void* owner, std::function<void()> action);
void RemoveBeforeBlocking(const void* owner);
void BeforeBlocking();
// Blocks until one registered descriptor is readable or timeout_ms passed
// (a negative timeout waits for ever); returns at once while a pending
// test is true. A descriptor that reports a hang-up or an error is taken
// out of the set: it would wake every wait, and its owner acts on it at
// its next look. Returns at once when none is registered and timeout_ms is 0.
void WaitForInput(int timeout_ms);

// The clock that orders input from different sources (the caller's line,
// the watchers' keys), in nanoseconds; comparable across threads.
int64_t InputStampNs();

}  // namespace platform::host
