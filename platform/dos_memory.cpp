#include "platform/dos_memory.h"

#include "platform/dos.h"

namespace platform {

namespace {
constexpr uint16_t kChainDestroyed = 7;
constexpr uint16_t kInvalidBlock = 9;
bool ValidSig(uint8_t sig) { return sig == mcb::kMiddle || sig == mcb::kLast; }
}  // namespace

McbInfo ReadMcb(const Memory& memory, uint16_t seg) {
  return McbInfo{memory.Peek(seg, 0), memory.PeekWord(seg, 1), memory.PeekWord(seg, 3)};
}

void WriteMcb(Memory& memory, uint16_t seg, uint8_t sig, uint16_t owner, uint16_t size_paras) {
  memory.Poke(seg, 0, sig);
  memory.PokeWord(seg, 1, owner);
  memory.PokeWord(seg, 3, size_paras);
}

DosMemory::DosMemory(Memory& memory, uint16_t first_mcb, uint16_t top_seg)
    : memory_(memory), first_mcb_(first_mcb), top_seg_(top_seg) {
  WriteMcb(memory_, first_mcb_, mcb::kLast, mcb::kFree, static_cast<uint16_t>(top_seg_ - first_mcb_ - 1));
}

void DosMemory::MergeFreeAfter(uint16_t at) {
  McbInfo m = ReadMcb(memory_, at);
  while (m.sig == mcb::kMiddle) {
    uint16_t next = static_cast<uint16_t>(at + m.size_paras + 1);
    McbInfo n = ReadMcb(memory_, next);
    if (!ValidSig(n.sig) || n.owner != mcb::kFree) break;
    m.size_paras = static_cast<uint16_t>(m.size_paras + n.size_paras + 1);
    m.sig = n.sig;
    WriteMcb(memory_, at, m.sig, m.owner, m.size_paras);
  }
}

void DosMemory::Split(uint16_t at, uint16_t paras) {
  McbInfo m = ReadMcb(memory_, at);
  if (m.size_paras <= paras) return;
  uint16_t rest = static_cast<uint16_t>(at + paras + 1);
  WriteMcb(memory_, rest, m.sig, mcb::kFree, static_cast<uint16_t>(m.size_paras - paras - 1));
  WriteMcb(memory_, at, mcb::kMiddle, m.owner, paras);
}

uint16_t DosMemory::Allocate(uint16_t paras, uint16_t owner, uint16_t& seg, uint16_t& largest) {
  largest = 0;
  uint16_t at = first_mcb_;
  for (;;) {
    McbInfo m = ReadMcb(memory_, at);
    if (!ValidSig(m.sig)) return kChainDestroyed;
    if (m.owner == mcb::kFree) {
      MergeFreeAfter(at);
      m = ReadMcb(memory_, at);
      if (m.size_paras >= paras) {
        Split(at, paras);
        memory_.PokeWord(at, 1, owner);
        seg = static_cast<uint16_t>(at + 1);
        return 0;
      }
      if (m.size_paras > largest) largest = m.size_paras;
    }
    if (m.sig == mcb::kLast) return dos_error::kInsufficientMemory;
    at = static_cast<uint16_t>(at + m.size_paras + 1);
  }
}

bool DosMemory::IsBlock(uint16_t seg) {
  uint16_t at = first_mcb_;
  for (;;) {
    McbInfo m = ReadMcb(memory_, at);
    if (!ValidSig(m.sig)) return false;
    if (at + 1 == seg) return true;
    if (m.sig == mcb::kLast) return false;
    at = static_cast<uint16_t>(at + m.size_paras + 1);
  }
}

uint16_t DosMemory::Free(uint16_t seg) {
  if (!IsBlock(seg)) return kInvalidBlock;
  memory_.PokeWord(static_cast<uint16_t>(seg - 1), 1, mcb::kFree);
  return 0;
}

uint16_t DosMemory::Resize(uint16_t seg, uint16_t paras, uint16_t& largest) {
  if (!IsBlock(seg)) return kInvalidBlock;
  uint16_t at = static_cast<uint16_t>(seg - 1);
  McbInfo m = ReadMcb(memory_, at);
  if (paras <= m.size_paras) {
    Split(at, paras);
    return 0;
  }
  // Growing takes the free blocks that follow; on failure nothing changes.
  uint32_t avail = m.size_paras;
  uint8_t sig = m.sig;
  uint16_t next = static_cast<uint16_t>(at + m.size_paras + 1);
  while (sig == mcb::kMiddle) {
    McbInfo n = ReadMcb(memory_, next);
    if (!ValidSig(n.sig) || n.owner != mcb::kFree) break;
    avail += n.size_paras + 1u;
    sig = n.sig;
    next = static_cast<uint16_t>(next + n.size_paras + 1);
  }
  if (avail < paras) {
    largest = static_cast<uint16_t>(avail);
    return dos_error::kInsufficientMemory;
  }
  WriteMcb(memory_, at, sig, m.owner, static_cast<uint16_t>(avail));
  Split(at, paras);
  return 0;
}

uint16_t DosMemory::Largest() {
  uint16_t seg = 0, largest = 0;
  (void)Allocate(0xFFFF, 0, seg, largest);
  return largest;
}

void DosMemory::FreeOwnedBy(uint16_t owner) {
  uint16_t at = first_mcb_;
  for (;;) {
    McbInfo m = ReadMcb(memory_, at);
    if (!ValidSig(m.sig)) return;
    if (m.owner == owner) memory_.PokeWord(at, 1, mcb::kFree);
    if (m.sig == mcb::kLast) return;
    at = static_cast<uint16_t>(at + m.size_paras + 1);
  }
}

bool DosMemory::ClaimAt(uint16_t mcb_seg, uint16_t paras, uint16_t owner) {
  uint16_t at = first_mcb_;
  for (;;) {
    McbInfo m = ReadMcb(memory_, at);
    if (!ValidSig(m.sig)) return false;
    if (m.owner == mcb::kFree && mcb_seg >= at && mcb_seg <= at + m.size_paras) {
      if (mcb_seg > at) {
        WriteMcb(memory_, mcb_seg, m.sig, mcb::kFree, static_cast<uint16_t>(at + m.size_paras - mcb_seg));
        WriteMcb(memory_, at, mcb::kMiddle, mcb::kFree, static_cast<uint16_t>(mcb_seg - at - 1));
      }
      MergeFreeAfter(mcb_seg);
      if (ReadMcb(memory_, mcb_seg).size_paras < paras) return false;
      Split(mcb_seg, paras);
      memory_.PokeWord(mcb_seg, 1, owner);
      return true;
    }
    if (m.sig == mcb::kLast) return false;
    at = static_cast<uint16_t>(at + m.size_paras + 1);
  }
}

}  // namespace platform
