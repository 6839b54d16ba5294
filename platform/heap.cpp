#include "platform/heap.h"

namespace platform {

namespace {
uint32_t g_max_avail = kUnlimitedHeap;
}

// The host's heap is the process's own; a real-mode program's heap held at
// most what was left of 640 KiB, and only a sim machine sets a limit.
uint32_t MaxAvail() { return g_max_avail; }
void SetMaxAvail(uint32_t bytes) { g_max_avail = bytes; }

}  // namespace platform
