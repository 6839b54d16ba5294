#include "platform/memory.h"

#include <sys/mman.h>

#include <new>

namespace platform {

// An anonymous mapping reads as zeros and costs a page fault only where it
// is written; filling a vector would touch all 272 pages at start.
Memory::Memory() {
  void* p = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  bytes_ = static_cast<uint8_t*>(p);
}

Memory::~Memory() { munmap(bytes_, kSize); }

}  // namespace platform
