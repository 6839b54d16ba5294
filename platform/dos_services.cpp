#include "platform/dos_services.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/dos.h"
#include "platform/dos_names.h"
#include "platform/machine.h"

namespace platform {

namespace {

constexpr uint16_t kSystemParas = 0x00FF;

std::string ReadAsciiz(const Memory& mem, uint16_t seg, uint16_t ofs, std::size_t max) {
  std::string s;
  for (std::size_t i = 0; i < max; ++i) {
    uint8_t c = mem.Peek(seg, static_cast<uint16_t>(ofs + i));
    if (!c) break;
    s.push_back(static_cast<char>(c));
  }
  return s;
}

bool FcbTerminator(uint8_t c) { return c <= ' ' || std::strchr(".\"/\\[]:|<>+=;,", c) != nullptr; }

}  // namespace

DosServices::DosServices(Machine& machine, ChildRunner& runner, const DosSetup& setup)
    : machine_(machine), runner_(runner) {
  Memory& mem = machine_.memory();
  blocks_ = std::make_unique<DosMemory>(mem, setup.first_mcb, setup.top_seg);
  mem.PokeWord(kListSeg, kListOfs - 2, setup.first_mcb);

  uint16_t seg = 0, largest = 0;
  (void)blocks_->Allocate(kSystemParas, mcb::kOwnerDos, seg, largest);

  // The environment block: the strings, an empty one, as DOS builds it.
  std::string env;
  for (const auto& e : machine_.process().Environment()) env += e + '\0';
  env += '\0';
  uint16_t env_paras = static_cast<uint16_t>(std::clamp<std::size_t>((env.size() + 15) / 16, 0x20, 0x0FFF));
  uint16_t env_seg = 0;
  (void)blocks_->Allocate(env_paras, mcb::kOwnerDos, env_seg, largest);
  std::memcpy(mem.At(Linear(env_seg, 0)), env.data(), std::min<std::size_t>(env.size(), env_paras * 16u));

  (void)blocks_->Allocate(setup.main_paras, mcb::kOwnerDos, program_psp_, largest);
  current_psp_ = program_psp_;
  mem.PokeWord(static_cast<uint16_t>(env_seg - 1), 1, program_psp_);
  mem.PokeWord(static_cast<uint16_t>(program_psp_ - 1), 1, program_psp_);
  template_seg_ = static_cast<uint16_t>(program_psp_ + setup.template_ofs_paras);

  uint16_t p = program_psp_;
  mem.Poke(p, 0, 0xCD);
  mem.Poke(p, 1, 0x20);
  mem.PokeWord(p, 2, static_cast<uint16_t>(program_psp_ + setup.main_paras));
  mem.PokeWord(p, psp::kParentPsp, p);
  const uint8_t standard[5] = {1, 1, 1, 0, 2};
  for (uint16_t i = 0; i < psp::kHandleEntries; ++i)
    mem.Poke(p, static_cast<uint16_t>(psp::kHandleTable + i), i < 5 ? standard[i] : psp::kClosedHandle);
  mem.PokeWord(p, psp::kEnvSeg, env_seg);
  mem.PokeWord(p, psp::kHandleCount, psp::kHandleEntries);
  mem.PokeWord(p, psp::kHandlePtr, psp::kHandleTable);
  mem.PokeWord(p, psp::kHandlePtr + 2, p);
  std::string tail;
  for (const auto& a : machine_.process().Args()) tail += " " + a;
  tail = tail.substr(0, 126);
  mem.Poke(p, psp::kTail, static_cast<uint8_t>(tail.size()));
  for (std::size_t i = 0; i < tail.size(); ++i)
    mem.Poke(p, static_cast<uint16_t>(psp::kTail + 1 + i), static_cast<uint8_t>(tail[i]));
  mem.Poke(p, static_cast<uint16_t>(psp::kTail + 1 + tail.size()), 0x0D);

  ems_ = std::make_unique<EmsDriver>(machine_, setup.ems);
  xms_ = std::make_unique<XmsDriver>(machine_, setup.xms);
  machine_.HookInterrupt(0x21, [this](Registers& r) { return Int21(r); });
}

DosServices::~DosServices() = default;

bool DosServices::Int21(Registers& r) {
  auto result = [&r](uint16_t err) {
    r.set_carry(err != 0);
    if (err) r.ax = err;
  };
  switch (r.ah()) {
    case 0x29:
      ParseFcb(r);
      return true;
    case 0x48: {
      uint16_t seg = 0, largest = 0;
      uint16_t err = blocks_->Allocate(r.bx, current_psp_, seg, largest);
      if (err)
        r.bx = largest;
      else
        r.ax = seg;
      result(err);
      return true;
    }
    case 0x49:
      result(blocks_->Free(r.es));
      return true;
    case 0x4A: {
      uint16_t largest = 0;
      uint16_t err = blocks_->Resize(r.es, r.bx, largest);
      if (err) r.bx = largest;
      result(err);
      return true;
    }
    case 0x4B:
      if (r.al() != 0x00) return false;
      Exec(r);
      return true;
    case 0x4D:
      r.ax = last_return_;
      last_return_ = 0;
      return true;
    case 0x50:
      current_psp_ = r.bx;
      return true;
    case 0x51:
    case 0x62:
      r.bx = current_psp_;
      return true;
    case 0x52:
      r.es = kListSeg;
      r.bx = kListOfs;
      return true;
    default:
      return false;
  }
}

void DosServices::Exec(Registers& r) {
  Memory& mem = machine_.memory();
  auto fail = [&r](uint16_t err) {
    r.ax = err;
    r.set_carry(true);
  };
  ChildRequest req;
  req.program = ReadAsciiz(mem, r.ds, r.dx, 260);
  uint16_t env_seg = mem.PeekWord(r.es, r.bx);
  uint16_t tail_ofs = mem.PeekWord(r.es, static_cast<uint16_t>(r.bx + 2));
  uint16_t tail_seg = mem.PeekWord(r.es, static_cast<uint16_t>(r.bx + 4));
  uint8_t len = mem.Peek(tail_seg, tail_ofs);
  for (uint16_t i = 0; i < len; ++i)
    req.tail.push_back(static_cast<char>(mem.Peek(tail_seg, static_cast<uint16_t>(tail_ofs + 1 + i))));
  // The long tail belongs to this exec alone, and only when the block's
  // tail is its beginning.
  if (!long_tail_.empty() && long_tail_.compare(0, req.tail.size(), req.tail) == 0) req.tail = long_tail_;
  long_tail_.clear();
  if (env_seg == 0) {
    req.env = machine_.process().Environment();
  } else {
    uint16_t at = 0;
    for (std::string s; at < 0x8000 && !(s = ReadAsciiz(mem, env_seg, at, 0x8000)).empty();
         at = static_cast<uint16_t>(at + s.size() + 1))
      req.env.push_back(s);
  }
  uint16_t parent = current_psp_;
  uint16_t count = std::min<uint16_t>(mem.PeekWord(parent, psp::kHandleCount), 255);
  uint16_t t_ofs = mem.PeekWord(parent, psp::kHandlePtr), t_seg = mem.PeekWord(parent, psp::kHandlePtr + 2);
  for (uint16_t i = 0; i < count; ++i)
    if (mem.Peek(t_seg, static_cast<uint16_t>(t_ofs + i)) != psp::kClosedHandle) req.handles.push_back(i);

  // DOS gives the child the largest free block.
  uint16_t largest = blocks_->Largest();
  if (largest < runner_.MemoryNeeded()) return fail(dos_error::kInsufficientMemory);
  uint16_t child = 0, dummy = 0;
  if (uint16_t err = blocks_->Allocate(largest, mcb::kOwnerDos, child, dummy)) return fail(err);
  mem.PokeWord(static_cast<uint16_t>(child - 1), 1, child);
  mem.Poke(child, 0, 0xCD);
  mem.Poke(child, 1, 0x20);
  mem.PokeWord(child, psp::kParentPsp, parent);
  req.psp = child;
  req.block_paras = largest;

  current_psp_ = child;
  ChildOutcome out = runner_.Run(req);
  current_psp_ = parent;

  if (out.load_error) {
    blocks_->FreeOwnedBy(child);
    return fail(out.load_error);
  }
  if (out.resident_paras && out.resident_at_paras == 0) {
    uint16_t ignore = 0;
    (void)blocks_->Resize(child, out.resident_paras, ignore);
  } else {
    blocks_->FreeOwnedBy(child);
    if (out.resident_paras)
      (void)blocks_->ClaimAt(static_cast<uint16_t>(child - 1 + out.resident_at_paras), out.resident_paras, child);
  }
  last_return_ = static_cast<uint16_t>((out.type << 8) | out.code);
  r.set_carry(false);
}

void DosServices::ParseFcb(Registers& r) {
  Memory& mem = machine_.memory();
  uint16_t s = r.si;
  auto at = [&](uint16_t i) { return mem.Peek(r.ds, static_cast<uint16_t>(s + i)); };
  uint8_t opts = r.al();
  while (at(0) == ' ' || at(0) == '\t') ++s;
  if ((opts & 1) && std::strchr(":.;,=+", at(0)) && at(0)) {
    ++s;
    while (at(0) == ' ' || at(0) == '\t') ++s;
  }
  uint16_t fcb = r.di;
  uint8_t result = 0;
  uint8_t c0 = at(0);
  if (c0 && at(1) == ':' && ((c0 | 0x20) >= 'a' && (c0 | 0x20) <= 'z')) {
    mem.Poke(r.es, fcb, static_cast<uint8_t>((c0 | 0x20) - 'a' + 1));
    s = static_cast<uint16_t>(s + 2);
  } else if (!(opts & 2)) {
    mem.Poke(r.es, fcb, 0);
  }
  auto field = [&](uint16_t first, int width, bool keep) {
    bool any = false;
    int n = 0;
    while (!FcbTerminator(at(0)) && n < width) {
      uint8_t c = at(0);
      if (c == '*') {
        while (n < width) mem.Poke(r.es, static_cast<uint16_t>(fcb + first + n++), '?');
        result = 1;
      } else {
        if (c == '?') result = 1;
        c = static_cast<uint8_t>(AsciiUpper(static_cast<char>(c)));
        mem.Poke(r.es, static_cast<uint16_t>(fcb + first + n++), c);
      }
      any = true;
      ++s;
    }
    while (!FcbTerminator(at(0))) ++s;  // the rest of an over-long part is dropped
    if (!any && keep) return;
    while (n < width) mem.Poke(r.es, static_cast<uint16_t>(fcb + first + n++), ' ');
  };
  field(1, 8, (opts & 4) != 0);
  if (at(0) == '.') {
    ++s;
    field(9, 3, (opts & 8) != 0);
  } else if (!(opts & 8)) {
    for (int i = 0; i < 3; ++i) mem.Poke(r.es, static_cast<uint16_t>(fcb + 9 + i), ' ');
  }
  r.si = s;
  r.set_al(result);
}

}  // namespace platform
