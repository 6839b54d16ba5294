#pragma once
// The program's heap as the run time reports it: the largest block that an
// allocation could get. A sim machine can make it small.
#include <cstdint>

namespace platform {

uint32_t MaxAvail();
// Makes MaxAvail report at most bytes; kUnlimitedHeap lifts the limit.
constexpr uint32_t kUnlimitedHeap = 0xFFFFFFFF;
void SetMaxAvail(uint32_t bytes);

}  // namespace platform
