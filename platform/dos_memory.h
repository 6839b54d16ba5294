#pragma once
// DOS memory blocks in the machine's address space: each block is preceded
// by a memory-control paragraph ("M", or "Z" for the last one; owner PSP,
// 0 = free; size in paragraphs without that paragraph). Services 48h, 49h
// and 4Ah work on this chain, and 52h points programs at its first block.
#include <cstdint>

#include "platform/memory.h"

namespace platform {

namespace mcb {
constexpr uint8_t kMiddle = 'M';
constexpr uint8_t kLast = 'Z';
constexpr uint16_t kFree = 0;
constexpr uint16_t kOwnerDos = 8;
}  // namespace mcb

struct McbInfo {
  uint8_t sig = 0;
  uint16_t owner = 0;
  uint16_t size_paras = 0;
};

McbInfo ReadMcb(const Memory& memory, uint16_t seg);
void WriteMcb(Memory& memory, uint16_t seg, uint8_t sig, uint16_t owner, uint16_t size_paras);

class DosMemory {
 public:
  // One free block from first_mcb up to (not including) top_seg.
  DosMemory(Memory& memory, uint16_t first_mcb, uint16_t top_seg);

  uint16_t first_mcb() const { return first_mcb_; }
  uint16_t top_seg() const { return top_seg_; }

  // Each returns the DOS error: 7 chain destroyed, 8 not enough memory,
  // 9 not a block. largest is the biggest block that could be had.
  uint16_t Allocate(uint16_t paras, uint16_t owner, uint16_t& seg, uint16_t& largest);  // 48h, first fit
  uint16_t Free(uint16_t seg);                                                          // 49h
  uint16_t Resize(uint16_t seg, uint16_t paras, uint16_t& largest);                     // 4Ah
  uint16_t Largest();
  void FreeOwnedBy(uint16_t owner);
  // Makes a block of paras whose control paragraph lies at mcb_seg, out of
  // free memory; false when that memory is not free.
  bool ClaimAt(uint16_t mcb_seg, uint16_t paras, uint16_t owner);
  // True when seg - 1 is a control paragraph of the chain.
  bool IsBlock(uint16_t seg);

 private:
  // Joins the free blocks that follow a free block into it, as 48h does.
  void MergeFreeAfter(uint16_t mcb_seg);
  void Split(uint16_t mcb_seg, uint16_t paras);

  Memory& memory_;
  uint16_t first_mcb_;
  uint16_t top_seg_;
};

}  // namespace platform
