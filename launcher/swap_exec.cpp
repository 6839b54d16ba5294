#include "launcher/swap_exec.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "launcher/command_resolution.h"
#include "platform/dos.h"
#include "platform/dos_memory.h"
#include "platform/dos_services.h"
#include "platform/exit_now.h"
#include "platform/machine.h"
#include "platform/pstring.h"

namespace launcher {

using platform::Linear;
using platform::M;
using platform::Registers;

namespace {

// The resident piece, as offsets into the door's PSP segment. Everything
// from 5Ch to 57Fh is the door's own PSP and code, saved first and put back.
constexpr uint16_t kSaveFrom = 0x5C;
constexpr uint16_t kSaveBytes = kResidentParas * 16 - kSaveFrom;
constexpr uint16_t kFcb1 = 0x5C;
constexpr uint16_t kFcb2 = 0x6C;
constexpr uint16_t kOwnTail = 0x80;
constexpr uint16_t kExecBlock = 0x100;
constexpr uint16_t kTail = 0x110;         // length, up to 255 characters, CR
constexpr uint16_t kProgramPath = 0x212;  // up to 255 characters and a zero
constexpr uint16_t kSavedStack = 0x312;
constexpr uint16_t kSavedHandles = 0x316;  // 20 entries, count, far pointer
constexpr uint16_t kSavedInt0 = 0x330;
constexpr uint16_t kMediumData = 0x334;  // kind, handle, frame or entry, swap file name
constexpr uint16_t kMediumName = kMediumData + 7;
constexpr uint16_t kDescriptor = 0x390;
constexpr uint16_t kXmsMove = 0x3A0;
constexpr uint16_t kResult = 0x3B0;  // AX, carry
constexpr uint16_t kBlockCount = 0x3BE;
constexpr uint16_t kStub = 0x3C0;
constexpr uint16_t kSwapIn = 0x400;
constexpr uint16_t kTemplateBytes = 0x40;
constexpr uint16_t kStackTop = 0x580;
static_assert(kSwapIn + kTemplateBytes < kStackTop - 0x100, "the stub's stack needs room");

constexpr uint16_t kHandleEntries = platform::psp::kHandleEntries;
constexpr uint8_t kClosed = platform::psp::kClosedHandle;
constexpr uint32_t kFileChunkParas = 0x800;
constexpr uint32_t kFileLastChunkParas = 0x8FF;
constexpr uint32_t kEmsPageParas = 1024;
constexpr uint32_t kXmsKbParas = 64;

struct Block {
  uint16_t mcb = 0;
  uint16_t size = 0;
};

struct SwapState {
  Medium medium = Medium::kNone;
  uint16_t handle = 0;
  uint16_t frame_seg = 0;
  uint16_t xms_seg = 0, xms_ofs = 0;
  std::string file_name;
  uint16_t psp = 0;
  uint16_t main_paras = 0;
  uint16_t env_seg = 0;
  uint16_t flags = 0;
  std::vector<Block> further;
};

SwapState g;
std::array<uint8_t, kSaveBytes> g_saved_psp{};

platform::Memory& Mem() { return M().memory(); }

uint16_t Psp() {
  Registers r;
  r.ax = 0x6200;
  M().Intr(0x21, r);
  return r.bx;
}

uint16_t FirstMcb() {
  Registers r;
  r.ax = 0x5200;
  M().Intr(0x21, r);
  return Mem().PeekWord(r.es, static_cast<uint16_t>(r.bx - 2));
}

bool ValidSig(uint8_t sig) { return sig == platform::mcb::kMiddle || sig == platform::mcb::kLast; }

uint16_t DosVersion() {
  Registers r;
  r.ax = 0x3000;
  M().Intr(0x21, r);
  return static_cast<uint16_t>(r.al() * 100 + r.ah());
}

bool TemplatesAboveResident(uint16_t psp) {
  uint16_t seg = M().dos().template_seg();
  return Linear(seg, 0) >= Linear(static_cast<uint16_t>(psp + kResidentParas), 0);
}

// Walks the chain for the door's main block and its further blocks; false
// when the chain is broken or the main block is not in it.
bool WalkDoorBlocks(uint16_t psp, bool keep_env, uint16_t env_seg, uint16_t& main_paras, std::vector<Block>& further) {
  further.clear();
  bool main_found = false;
  uint16_t at = FirstMcb();
  for (int guard = 0; guard < 0x10000; ++guard) {
    platform::McbInfo m = platform::ReadMcb(Mem(), at);
    if (!ValidSig(m.sig)) return false;
    if (at + 1 == psp) {
      main_found = true;
      main_paras = m.size_paras;
    } else if (m.owner == psp && !(keep_env && at + 1 == env_seg)) {
      further.push_back(Block{at, m.size_paras});
    }
    if (m.sig == platform::mcb::kLast) break;
    at = static_cast<uint16_t>(at + m.size_paras + 1);
  }
  return main_found;
}

bool InChain(const Block& b) {
  uint16_t at = FirstMcb();
  for (int guard = 0; guard < 0x10000; ++guard) {
    platform::McbInfo m = platform::ReadMcb(Mem(), at);
    if (!ValidSig(m.sig)) return false;
    if (at == b.mcb) return m.size_paras == b.size && m.owner == g.psp;
    if (m.sig == platform::mcb::kLast) return false;
    at = static_cast<uint16_t>(at + m.size_paras + 1);
  }
  return false;
}

bool EmsCall(Registers& r) {
  M().Intr(0x67, r);
  return r.ah() == 0;
}

bool IsRemote(uint16_t handle) {
  Registers r;
  r.ax = 0x440A;
  r.bx = handle;
  M().Intr(0x21, r);
  return !r.carry() && (r.dx & 0x8000) != 0;
}

void ReleaseMedium() {
  switch (g.medium) {
    case Medium::kEms: {
      Registers r;
      r.ax = 0x4500;
      r.dx = g.handle;
      M().Intr(0x67, r);
      break;
    }
    case Medium::kXms: {
      Registers r;
      r.ax = 0x0A00;
      r.dx = g.handle;
      M().FarCall(g.xms_seg, g.xms_ofs, r);
      break;
    }
    case Medium::kFile:
      if (g.handle) (void)M().files().Close(g.handle);
      (void)M().files().Delete(g.file_name);
      break;
    case Medium::kNone:
      break;
  }
  g.medium = Medium::kNone;
  g.handle = 0;
}

// Moves paragraphs between the door's memory and the medium, at rising
// offsets on the medium.
class MediumStream {
 public:
  explicit MediumStream(bool writing) : writing_(writing) {}

  bool Transfer(uint32_t linear, uint32_t paras) {
    switch (g.medium) {
      case Medium::kEms:
        return Ems(linear, paras * 16);
      case Medium::kXms:
        return Xms(linear, paras * 16);
      case Medium::kFile:
        return File(linear, paras);
      default:
        return false;
    }
  }

 private:
  bool Ems(uint32_t linear, uint32_t bytes) {
    constexpr uint32_t kPage = platform::EmsDriver::kPageBytes;
    while (bytes) {
      uint16_t page = static_cast<uint16_t>(offset_ / kPage);
      uint32_t in_page = offset_ % kPage;
      if (page != mapped_) {
        Registers r;
        r.ax = 0x4400;  // physical page 0
        r.bx = page;
        r.dx = g.handle;
        if (!EmsCall(r)) return false;
        mapped_ = page;
      }
      uint32_t n = std::min(bytes, kPage - in_page);
      uint8_t* frame = Mem().At(Linear(g.frame_seg, static_cast<uint16_t>(in_page)));
      uint8_t* door = Mem().At(linear);
      if (writing_)
        std::memcpy(frame, door, n);
      else
        std::memcpy(door, frame, n);
      linear += n;
      offset_ += n;
      bytes -= n;
    }
    return true;
  }

  bool Xms(uint32_t linear, uint32_t bytes) {
    platform::Memory& mem = Mem();
    while (bytes) {
      uint32_t n = std::min<uint32_t>(bytes, kFileChunkParas * 16);
      uint16_t p = g.psp;
      auto put = [&](uint16_t at, uint16_t v) { mem.PokeWord(p, static_cast<uint16_t>(kXmsMove + at), v); };
      put(0, static_cast<uint16_t>(n));
      put(2, static_cast<uint16_t>(n >> 16));
      uint16_t door_ofs = static_cast<uint16_t>(linear & 15), door_seg = static_cast<uint16_t>(linear >> 4);
      uint16_t src = writing_ ? 4 : 10, dst = writing_ ? 10 : 4;
      put(src, 0);
      put(static_cast<uint16_t>(src + 2), door_ofs);
      put(static_cast<uint16_t>(src + 4), door_seg);
      put(dst, g.handle);
      put(static_cast<uint16_t>(dst + 2), static_cast<uint16_t>(offset_));
      put(static_cast<uint16_t>(dst + 4), static_cast<uint16_t>(offset_ >> 16));
      Registers r;
      r.ax = 0x0B00;
      r.ds = p;
      r.si = kXmsMove;
      M().FarCall(g.xms_seg, g.xms_ofs, r);
      if (r.ax != 1) return false;
      linear += n;
      offset_ += n;
      bytes -= n;
    }
    return true;
  }

  bool File(uint32_t linear, uint32_t paras) {
    while (paras) {
      uint32_t n = paras > kFileLastChunkParas ? kFileChunkParas : paras;
      std::size_t bytes = n * 16, done = 0;
      uint16_t err = writing_ ? M().files().Write(g.handle, Mem().At(linear), bytes, done)
                              : M().files().Read(g.handle, Mem().At(linear), bytes, done);
      if (err || done != bytes) return false;
      linear += static_cast<uint32_t>(bytes);
      paras -= n;
    }
    return true;
  }

  bool writing_;
  uint32_t offset_ = 0;
  int32_t mapped_ = -1;
};

void PutDescriptor(const Block& b, uint16_t following) {
  platform::Memory& mem = Mem();
  for (uint16_t i = 0; i < 16; ++i) mem.Poke(g.psp, static_cast<uint16_t>(kDescriptor + i), 0);
  mem.PokeWord(g.psp, kDescriptor + 0, b.mcb);
  mem.PokeWord(g.psp, kDescriptor + 2, b.size);
  mem.PokeWord(g.psp, kDescriptor + 4, 0);
  mem.PokeWord(g.psp, kDescriptor + 6, static_cast<uint16_t>(b.size + 1));
  mem.PokeWord(g.psp, kDescriptor + 8, following);
}

uint16_t SwapOut() {
  MediumStream out(true);
  if (!out.Transfer(Linear(static_cast<uint16_t>(g.psp + kResidentParas), 0), g.main_paras - kResidentParas))
    return swap_result::kSwapWrite;
  for (std::size_t i = 0; i < g.further.size(); ++i) {
    const Block& b = g.further[i];
    if (!InChain(b)) return swap_result::kBlockMissing;
    PutDescriptor(b, static_cast<uint16_t>(g.further.size() - 1 - i));
    if (!out.Transfer(Linear(g.psp, kDescriptor), 1) || !out.Transfer(Linear(b.mcb, 0), b.size + 1u))
      return swap_result::kSwapWrite;
  }
  return 0;
}

// Makes the block whose control paragraph lay at mcb_seg again, out of
// the free memory there: the free block holding that segment is split at
// it, the free blocks after it are joined until it is large enough, and
// the rest is split off as a free block. Returns the signature the block
// must carry in the chain now.
bool RecreateBlock(uint16_t mcb_seg, uint16_t size, uint8_t& sig) {
  platform::Memory& mem = Mem();
  uint16_t at = FirstMcb();
  for (int guard = 0; guard < 0x10000; ++guard) {
    platform::McbInfo m = platform::ReadMcb(mem, at);
    if (!ValidSig(m.sig)) return false;
    if (m.owner == platform::mcb::kFree && mcb_seg >= at && mcb_seg <= at + m.size_paras) {
      if (mcb_seg > at) {
        platform::WriteMcb(mem, mcb_seg, m.sig, platform::mcb::kFree,
                           static_cast<uint16_t>(at + m.size_paras - mcb_seg));
        platform::WriteMcb(mem, at, platform::mcb::kMiddle, platform::mcb::kFree,
                           static_cast<uint16_t>(mcb_seg - at - 1));
      }
      platform::McbInfo cur = platform::ReadMcb(mem, mcb_seg);
      uint32_t have = cur.size_paras;
      while (have < size && cur.sig == platform::mcb::kMiddle) {
        platform::McbInfo n = platform::ReadMcb(mem, static_cast<uint16_t>(mcb_seg + have + 1));
        if (!ValidSig(n.sig) || n.owner != platform::mcb::kFree) break;
        have += n.size_paras + 1u;
        cur.sig = n.sig;
      }
      if (have < size) return false;
      if (have > size)
        platform::WriteMcb(mem, static_cast<uint16_t>(mcb_seg + size + 1), cur.sig, platform::mcb::kFree,
                           static_cast<uint16_t>(have - size - 1));
      sig = have > size ? platform::mcb::kMiddle : cur.sig;
      platform::WriteMcb(mem, mcb_seg, sig, platform::mcb::kFree, size);
      return true;
    }
    if (m.sig == platform::mcb::kLast) return false;
    at = static_cast<uint16_t>(at + m.size_paras + 1);
  }
  return false;
}

// The swap-in routine. False when anything could not be read back.
bool SwapIn() {
  if (g.medium == Medium::kFile && M().files().Open(g.file_name, platform::open_mode::kRead, g.handle) != 0) {
    g.handle = 0;
    return false;
  }
  MediumStream in(false);
  if (!in.Transfer(Linear(static_cast<uint16_t>(g.psp + kResidentParas), 0), g.main_paras - kResidentParas))
    return false;
  uint16_t count = Mem().PeekWord(g.psp, kBlockCount);
  for (uint16_t i = 0; i < count; ++i) {
    if (!in.Transfer(Linear(g.psp, kDescriptor), 1)) return false;
    uint16_t mcb_seg = Mem().PeekWord(g.psp, kDescriptor + 0);
    uint16_t size = Mem().PeekWord(g.psp, kDescriptor + 2);
    uint16_t stored = Mem().PeekWord(g.psp, kDescriptor + 6);
    uint8_t sig = 0;
    if (stored != size + 1u || !RecreateBlock(mcb_seg, size, sig)) return false;
    if (!in.Transfer(Linear(mcb_seg, 0), stored)) return false;
    Mem().Poke(mcb_seg, 0, sig);
    if (Mem().PeekWord(g.psp, kDescriptor + 8) == 0) break;
  }
  return true;
}

[[noreturn]] void CannotReadBack() {
  int code = g.medium == Medium::kXms ? 0 : 255;
  ReleaseMedium();
  platform::ExitNow(code);
}

void SaveHandleTable() {
  platform::Memory& mem = Mem();
  uint16_t p = g.psp;
  uint16_t count = mem.PeekWord(p, platform::psp::kHandleCount);
  uint16_t ofs = mem.PeekWord(p, platform::psp::kHandlePtr), seg = mem.PeekWord(p, platform::psp::kHandlePtr + 2);
  for (uint16_t i = 0; i < kHandleEntries; ++i)
    mem.Poke(p, static_cast<uint16_t>(kSavedHandles + i), mem.Peek(seg, static_cast<uint16_t>(ofs + i)));
  mem.PokeWord(p, kSavedHandles + kHandleEntries, count);
  mem.PokeWord(p, kSavedHandles + kHandleEntries + 2, ofs);
  mem.PokeWord(p, kSavedHandles + kHandleEntries + 4, seg);

  mem.PokeWord(p, platform::psp::kHandleCount, kHandleEntries);
  bool moved = seg != p || ofs != platform::psp::kHandleTable;
  if (moved && DosVersion() >= 333) {
    for (uint16_t i = 0; i < 5; ++i)
      mem.Poke(p, static_cast<uint16_t>(platform::psp::kHandleTable + i),
               mem.Peek(seg, static_cast<uint16_t>(ofs + i)));
    mem.PokeWord(p, platform::psp::kHandlePtr, platform::psp::kHandleTable);
    mem.PokeWord(p, platform::psp::kHandlePtr + 2, p);
    ofs = platform::psp::kHandleTable;
    seg = p;
  }
  for (uint16_t i = 5; i < kHandleEntries; ++i) mem.Poke(seg, static_cast<uint16_t>(ofs + i), kClosed);
}

void RestoreHandleEntries(uint16_t first, uint16_t last) {
  platform::Memory& mem = Mem();
  uint16_t p = g.psp;
  uint16_t ofs = mem.PeekWord(p, platform::psp::kHandlePtr), seg = mem.PeekWord(p, platform::psp::kHandlePtr + 2);
  for (uint16_t i = first; i <= last; ++i)
    mem.Poke(seg, static_cast<uint16_t>(ofs + i), mem.Peek(p, static_cast<uint16_t>(kSavedHandles + i)));
}

void RestoreHandleTable() {
  platform::Memory& mem = Mem();
  uint16_t p = g.psp;
  uint16_t count = mem.PeekWord(p, kSavedHandles + kHandleEntries);
  uint16_t ofs = mem.PeekWord(p, kSavedHandles + kHandleEntries + 2),
           seg = mem.PeekWord(p, kSavedHandles + kHandleEntries + 4);
  mem.PokeWord(p, platform::psp::kHandleCount, count);
  mem.PokeWord(p, platform::psp::kHandlePtr, ofs);
  mem.PokeWord(p, platform::psp::kHandlePtr + 2, seg);
  RestoreHandleEntries(0, kHandleEntries - 1);
}

struct Redirect {
  bool active = false;
  uint16_t saved = 0;
};

void UndoRedirections(std::array<Redirect, 3>& redirects) {
  for (uint16_t std_handle = 0; std_handle < 3; ++std_handle) {
    Redirect& r = redirects[std_handle];
    if (!r.active) continue;
    (void)M().files().ForceDuplicate(r.saved, std_handle);
    (void)M().files().Close(r.saved);
    r.active = false;
  }
}

uint16_t OpenRedirection(uint16_t std_handle, const std::string& spec, uint16_t& handle) {
  platform::DosFiles& files = M().files();
  if (std_handle == 0) return files.Open(spec, platform::open_mode::kRead, handle);
  if (spec.empty() || spec[0] != '>') return files.Create(spec, 0, handle);
  std::string name = spec.substr(1);
  uint16_t err = files.Open(name, platform::open_mode::kReadWrite, handle);
  if (err == platform::dos_error::kFileNotFound) return files.Create(name, 0, handle);
  if (err) return err;
  uint32_t pos = 0;
  if ((err = files.Seek(handle, 0, platform::SeekFrom::kEnd, pos))) (void)files.Close(handle);
  return err;
}

void PutString(uint16_t seg, uint16_t ofs, std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i)
    Mem().Poke(seg, static_cast<uint16_t>(ofs + i), static_cast<uint8_t>(s[i]));
}

void BuildExecBlock(const std::string& program, const std::string& parameters) {
  platform::Memory& mem = Mem();
  uint16_t p = g.psp;
  // A tail longer than the PSP holds (the host's, up to what execve
  // takes) goes to the exec service beside the exec block.
  if (parameters.size() > platform::kStringCapacity) M().dos().set_long_tail(parameters);
  std::string tail = platform::Cut(parameters, platform::kStringCapacity);
  mem.Poke(p, kTail, static_cast<uint8_t>(tail.size()));
  PutString(p, kTail + 1, tail);
  mem.Poke(p, static_cast<uint16_t>(kTail + 1 + tail.size()), 0x0D);
  std::string path = platform::Cut(program, platform::kStringCapacity);
  PutString(p, kProgramPath, path);
  mem.Poke(p, static_cast<uint16_t>(kProgramPath + path.size()), 0);

  for (uint16_t i = 0; i < 0x24; ++i) mem.Poke(p, static_cast<uint16_t>(kFcb1 + i), 0);
  Registers r;
  r.ax = 0x2901;  // skip leading separators
  r.ds = p;
  r.si = kTail + 1;
  r.es = p;
  r.di = kFcb1;
  M().Intr(0x21, r);
  r.ax = 0x2901;
  r.es = p;
  r.di = kFcb2;
  M().Intr(0x21, r);

  mem.PokeWord(p, kExecBlock + 0, 0);  // a copy of the door's environment
  mem.PokeWord(p, kExecBlock + 2, kTail);
  mem.PokeWord(p, kExecBlock + 4, p);
  mem.PokeWord(p, kExecBlock + 6, kFcb1);
  mem.PokeWord(p, kExecBlock + 8, p);
  mem.PokeWord(p, kExecBlock + 10, kFcb2);
  mem.PokeWord(p, kExecBlock + 12, p);

  mem.Poke(p, kOwnTail, 0);
  mem.Poke(p, kOwnTail + 1, 0x0D);
}

void PutMediumData() {
  platform::Memory& mem = Mem();
  uint16_t p = g.psp;
  mem.Poke(p, kMediumData, static_cast<uint8_t>(g.medium));
  mem.PokeWord(p, kMediumData + 1, g.handle);
  mem.PokeWord(p, kMediumData + 3, g.medium == Medium::kEms ? 0 : g.xms_ofs);
  mem.PokeWord(p, kMediumData + 5, g.medium == Medium::kEms ? g.frame_seg : g.xms_seg);
  std::string name = platform::Cut(g.file_name, 81);
  PutString(p, kMediumName, name);
  mem.Poke(p, static_cast<uint16_t>(kMediumName + name.size()), 0);
  mem.PokeWord(p, kBlockCount, static_cast<uint16_t>(g.further.size()));
}

void CopyTemplates() {
  platform::Memory& mem = Mem();
  uint16_t from = M().dos().template_seg();
  std::memcpy(mem.At(Linear(g.psp, kStub)), mem.At(Linear(from, 0)), kTemplateBytes);
  std::memcpy(mem.At(Linear(g.psp, kSwapIn)), mem.At(Linear(from, kTemplateBytes)), kTemplateBytes);
}

// The stub, from the door's point of view: the door's blocks are freed,
// the child runs, the door's memory comes back. Returns with the door
// intact, or ends the program.
void RunStub() {
  platform::Memory& mem = Mem();
  uint16_t p = g.psp;
  Registers r;
  r.ax = 0x4A00;
  r.es = p;
  r.bx = kResidentParas;
  M().Intr(0x21, r);
  if (r.carry()) {
    // Nothing was given up: there is no child to run and nothing to read back.
    mem.PokeWord(p, kResult, r.ax);
    mem.Poke(p, kResult + 2, 1);
    ReleaseMedium();
    return;
  }
  for (const Block& b : g.further) {
    r = {};
    r.ax = 0x4900;
    r.es = static_cast<uint16_t>(b.mcb + 1);
    M().Intr(0x21, r);
  }
  r = {};
  r.ax = 0x4B00;
  r.ds = p;
  r.dx = kProgramPath;
  r.es = p;
  r.bx = kExecBlock;
  M().Intr(0x21, r);
  mem.PokeWord(p, kResult, r.ax);
  mem.Poke(p, kResult + 2, r.carry() ? 1 : 0);
  RestoreHandleEntries(5, 10);

  r = {};
  r.ax = 0x4A00;
  r.es = p;
  r.bx = g.main_paras;
  M().Intr(0x21, r);
  if (r.carry()) {
    ReleaseMedium();
    platform::ExitNow(255);
  }
  if (!SwapIn()) CannotReadBack();
  ReleaseMedium();
}

}  // namespace

int PrepareSwap(uint16_t flags, const std::string& swap_name) {
  g = SwapState{};
  g.psp = Psp();
  g.flags = flags;
  if (!TemplatesAboveResident(g.psp)) return -2;
  g.env_seg = Mem().PeekWord(g.psp, platform::psp::kEnvSeg);
  if (!WalkDoorBlocks(g.psp, (flags & swap_flag::kKeepEnvironment) != 0, g.env_seg, g.main_paras, g.further)) return -1;
  if (g.main_paras < kResidentParas) return -1;
  uint32_t space = g.main_paras - kResidentParas;
  for (const Block& b : g.further) space += b.size + 2u;

  if (flags & swap_flag::kEms) {
    uint16_t seg = Mem().PeekWord(0, 0x67 * 4 + 2);
    bool present = std::memcmp(Mem().At(Linear(seg, 0x0A)), "EMMXXXX0", 8) == 0;
    Registers r;
    if (present) {
      r.ax = 0x4000;
      present = EmsCall(r);
    }
    if (present) {
      r = {};
      r.ax = 0x4600;
      present = EmsCall(r) && r.al() >= 0x30;
    }
    if (present) {
      r = {};
      r.ax = 0x4100;
      present = EmsCall(r);
      g.frame_seg = r.bx;
    }
    if (present) {
      r = {};
      r.ax = 0x4300;
      r.bx = static_cast<uint16_t>((space + kEmsPageParas - 1) / kEmsPageParas);
      if (EmsCall(r)) {
        g.medium = Medium::kEms;
        g.handle = r.dx;
        return static_cast<int>(g.medium);
      }
    }
  }
  if (flags & swap_flag::kXms) {
    Registers r;
    r.ax = 0x4300;
    M().Intr(0x2F, r);
    if (r.al() == 0x80) {
      r = {};
      r.ax = 0x4310;
      M().Intr(0x2F, r);
      g.xms_seg = r.es;
      g.xms_ofs = r.bx;
      r = {};
      r.ax = 0x0900;
      r.dx = static_cast<uint16_t>((space + kXmsKbParas - 1) / kXmsKbParas);
      M().FarCall(g.xms_seg, g.xms_ofs, r);
      if (r.ax == 1) {
        g.medium = Medium::kXms;
        g.handle = r.dx;
        return static_cast<int>(g.medium);
      }
    }
  }
  if (flags & swap_flag::kFile) {
    platform::DosFiles& files = M().files();
    std::string name = swap_name;
    uint16_t handle = 0;
    uint16_t err =
        (flags & swap_flag::kUniqueName) ? files.CreateUnique(name, 0, handle) : files.Create(name, 0, handle);
    if (err) return -1;
    g.medium = Medium::kFile;
    g.handle = handle;
    g.file_name = name;
    if (!((flags & swap_flag::kNoNetworkPrealloc) && IsRemote(handle))) {
      uint32_t pos = 0;
      std::size_t done = 0;
      uint8_t byte = 0;
      bool ok = files.Seek(handle, static_cast<int32_t>(space * 16 - 1), platform::SeekFrom::kStart, pos) == 0 &&
                files.Write(handle, &byte, 1, done) == 0 && done == 1 &&
                files.Seek(handle, 0, platform::SeekFrom::kStart, pos) == 0;
      if (!ok) {
        ReleaseMedium();
        return -1;
      }
    }
    return static_cast<int>(g.medium);
  }
  return -1;
}

uint16_t DoExec(int medium, const std::string& program, const std::string& parameters, const std::string& stdin_name,
                const std::string& stdout_name, const std::string& stderr_name) {
  if (!TemplatesAboveResident(g.psp)) {
    ReleaseMedium();
    return swap_result::kLayout;
  }
  if (medium < static_cast<int>(Medium::kEms) || medium > static_cast<int>(Medium::kFile) ||
      medium != static_cast<int>(g.medium)) {
    ReleaseMedium();
    return swap_result::kBadMedium;
  }
  platform::Memory& mem = Mem();
  const uint16_t p = g.psp;
  std::memcpy(g_saved_psp.data(), mem.At(Linear(p, kSaveFrom)), kSaveBytes);
  auto restore_psp = [&] { std::memcpy(mem.At(Linear(p, kSaveFrom)), g_saved_psp.data(), kSaveBytes); };

  if (uint16_t err = SwapOut()) {
    restore_psp();
    ReleaseMedium();
    return err;
  }
  if (g.medium == Medium::kFile) {
    uint16_t err = M().files().Close(g.handle);
    g.handle = 0;
    if (err) {
      restore_psp();
      ReleaseMedium();
      return swap_result::kSwapWrite;
    }
  } else if (g.medium == Medium::kEms) {
    Registers r;
    r.ax = 0x4400;
    r.bx = 0xFFFF;
    r.dx = g.handle;
    M().Intr(0x67, r);
  }

  CopyTemplates();
  PutMediumData();
  SaveHandleTable();

  std::array<Redirect, 3> redirects{};
  const std::string* names[3] = {&stdin_name, &stdout_name, &stderr_name};
  for (uint16_t std_handle = 0; std_handle < 3; ++std_handle) {
    if (names[std_handle]->empty()) continue;
    uint16_t file = 0;
    uint16_t err = OpenRedirection(std_handle, *names[std_handle], file);
    if (!err) {
      err = M().files().Duplicate(std_handle, redirects[std_handle].saved);
      if (!err) {
        redirects[std_handle].active = true;
        err = M().files().ForceDuplicate(file, std_handle);
      }
      (void)M().files().Close(file);
    }
    if (err) {
      UndoRedirections(redirects);
      RestoreHandleTable();
      restore_psp();
      ReleaseMedium();
      return static_cast<uint16_t>(swap_result::kRedirection + err);
    }
  }

  BuildExecBlock(program, parameters);
  mem.PokeWord(p, kSavedStack, kStackTop);
  mem.PokeWord(p, kSavedInt0, mem.PeekWord(0, 0));
  mem.PokeWord(p, kSavedInt0 + 2, mem.PeekWord(0, 2));
  mem.PokeWord(0, 0, kStub);  // the stub's template begins with an IRET
  mem.PokeWord(0, 2, p);

  RunStub();
  UndoRedirections(redirects);

  uint16_t ax = mem.PeekWord(p, kResult);
  bool not_run = mem.Peek(p, kResult + 2) != 0;
  RestoreHandleTable();
  mem.PokeWord(0, 0, mem.PeekWord(p, kSavedInt0));
  mem.PokeWord(0, 2, mem.PeekWord(p, kSavedInt0 + 2));
  restore_psp();
  if (not_run) return static_cast<uint16_t>(swap_result::kNotExecuted + (ax & 0xFF));
  ChildRan = true;
  Registers r;
  r.ax = 0x4D00;
  M().Intr(0x21, r);
  return r.ax;
}

bool ChildRan = false;

uint16_t SwapExec(std::string_view program, std::string_view parameters, uint16_t methods) {
  ChildRan = false;
  InitCommandProcessor();
  const platform::Conventions& cv = M().conventions();
  std::string path = platform::Cut(program, platform::kStringCapacity);
  const std::size_t max_tail = cv.max_tail;
  std::string params = platform::Cut(parameters, max_tail);
  int kind = ResolveProgram(path);
  if (kind <= 0) return static_cast<uint16_t>(swap_result::kNotResolved - kind);
  if (kind == program_kind::kBatch || kind == program_kind::kNoProgram) {
    if (ComspecPath.empty()) return swap_result::kNoInterpreter;
    if (kind == program_kind::kBatch)
      params = platform::Cut(ComspecArgs + cv.run_switch + " " + path + " " + params, max_tail);
    else
      params = platform::Cut(ComspecArgs + params, max_tail);
    path = ComspecPath;
  }

  std::string in, out, err;
  int p = FirstRedirectionOf(params);
  if (p > 0 && !ParseRedirection(params, p, in, out, err)) return swap_result::kRedirection;

  uint16_t flags = methods;
  std::string swap_name;
  if (flags & swap_flag::kFile) {
    std::string dir;
    if (!FindSwapDir(dir)) {
      flags &= static_cast<uint16_t>(~swap_flag::kFile);
    } else if (DosVersion() >= 300) {
      flags |= swap_flag::kUniqueName;
      swap_name = dir;
    } else {
      swap_name = dir + "$$AAAAAA.AAA";
      std::size_t pos = swap_name.size() - 1;
      const std::size_t first = dir.size() + 2;
      while (IsFile(swap_name)) {
        if (swap_name[pos] >= 'Z') {
          --pos;
          if (swap_name[pos] == '.') --pos;
        }
        if (pos < first) {  // every name of the sequence is taken
          flags &= static_cast<uint16_t>(~swap_flag::kFile);
          break;
        }
        ++swap_name[pos];
      }
    }
  }
  flags |= swap_flag::kKeepEnvironment;

  int medium = PrepareSwap(flags, swap_name);
  if (medium < 0) return static_cast<uint16_t>(0x100 - medium);
  // The run time has taken over no interrupt vectors that a child would
  // need back, so there are none to hand over around the exec.
  return DoExec(medium, path, params, in, out, err);
}

void ResetSwapExec() {
  g = SwapState{};
  ChildRan = false;
  if (!platform::Installed()) return;
  // The stub's templates: the exec stub begins with the IRET that the
  // divide-error vector points at while the child runs.
  platform::Memory& mem = Mem();
  uint16_t seg = M().dos().template_seg();
  static const uint8_t kStubTemplate[] = {0xCF, 'Q', 'Z', 'S', 'T', 'U', 'B'};
  static const uint8_t kSwapInTemplate[] = {0xCB, 'Q', 'Z', 'S', 'W', 'A', 'P'};
  std::memcpy(mem.At(Linear(seg, 0)), kStubTemplate, sizeof kStubTemplate);
  std::memcpy(mem.At(Linear(seg, kTemplateBytes)), kSwapInTemplate, sizeof kSwapInTemplate);
}

}  // namespace launcher
