#include "platform/host/line/codec/telnet_codec.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
// The C library's header is written in C; clang's C++ has no _Bool, which
// g++ takes as an extension. The answer is a plain bool either way.
#if defined(__clang__)
#define _Bool bool
#include <sys/platform/x86.h>
#undef _Bool
#else
#include <sys/platform/x86.h>
#endif
#endif

namespace platform::host {

using namespace telnet;

TelnetPolicy LinePolicy() {
  TelnetPolicy p;
  p.ours.set(kOptEcho).set(kOptSga).set(kOptBinary);
  // Echo is missing on this side, so a client's WILL ECHO is answered with DONT.
  p.theirs.set(kOptSga).set(kOptBinary);
  p.fold_cr = true;
  return p;
}

TelnetCodec::TelnetCodec(const TelnetPolicy& policy) : policy_(policy) {}

// Marks the policy's options as on without queuing a request; a DO or WILL for one of them then
// gets no answer.
void TelnetCodec::AssumeAgreed() {
  for (int o = 0; o < 256; ++o) {
    if (policy_.ours.test(static_cast<std::size_t>(o))) us_[o] = OptionState{Q::kYes, false};
    if (policy_.theirs.test(static_cast<std::size_t>(o))) them_[o] = OptionState{Q::kYes, false};
  }
}

bool TelnetCodec::Enabled(Side side, uint8_t option) const {
  return (side == Side::kUs ? us_ : them_)[option].state == Q::kYes;
}

void TelnetCodec::Decode(const uint8_t* raw, std::size_t n, std::string& data) {
  for (std::size_t i = 0; i < n; ++i) {
    uint8_t b = raw[i];
    switch (in_) {
      case In::kCr:
        in_ = In::kData;
        // CR NUL and CR LF leave just the CR already stored. Another byte falls through, so an FFh
        // right after a CR still starts a command.
        if (b == 0 || b == '\n') break;
        [[fallthrough]];
      case In::kData:
        if (b == kIac) {
          in_ = In::kIac;
        } else {
          data.push_back(static_cast<char>(b));
          if (b == '\r' && policy_.fold_cr) in_ = In::kCr;
        }
        break;
      case In::kIac:
        in_ = In::kData;
        if (b == kIac) {
          data.push_back(static_cast<char>(kIac));
        } else if (b >= kWill) {
          // FFh was tested above, so this is WILL, WONT, DO or DONT. It is kept because the option
          // byte may come only with the next call.
          command_ = b;
          in_ = In::kOption;
        } else if (b == kSb) {
          in_ = In::kSb;
          sb_bytes_ = 0;
        }
        // Any other command (NOP, GA, AYT, ...) carries nothing for us.
        break;
      case In::kOption:
        in_ = In::kData;
        Command(command_, b);
        break;
      case In::kSb:
      case In::kSbIac:
        // We ask for no option that subnegotiates: the contents go.
        if (in_ == In::kSbIac && b == kSe) {
          in_ = In::kData;
          break;
        }
        // FFh FFh inside the block returns to kSb, so in FF FF F0 the F0 is content and does not
        // end it.
        in_ = in_ == In::kSb && b == kIac ? In::kSbIac : In::kSb;
        // A client that never ends one must not swallow the rest of the
        // visit.
        if (++sb_bytes_ >= kSubnegotiationLimit) in_ = In::kData;
        break;
    }
  }
}

void TelnetCodec::Command(uint8_t command, uint8_t option) {
  switch (command) {
    case kWill:
      Receive(Side::kThem, true, option);
      break;
    case kWont:
      Receive(Side::kThem, false, option);
      break;
    case kDo:
      Receive(Side::kUs, true, option);
      break;
    case kDont:
      Receive(Side::kUs, false, option);
      break;
    default:
      break;
  }
}

// RFC 1143, section 7: what a WILL/DO (enable) or WONT/DONT arriving does.
void TelnetCodec::Receive(Side side, bool enable, uint8_t option) {
  OptionState& s = (side == Side::kUs ? us_ : them_)[option];
  bool agree = (side == Side::kUs ? policy_.ours : policy_.theirs).test(option);
  if (enable) {
    switch (s.state) {
      case Q::kNo:
        if (agree) {
          s.state = Q::kYes;
          Reply(side, true, option);
        } else {
          // The state stays kNo, so a repeated request is refused again.
          Reply(side, false, option);
        }
        break;
      case Q::kYes:
        // Confirming what is already on could make the two ends answer each other without end.
        break;
      case Q::kWantNo:
        // An answer of yes to our no: the client is at fault; take its word.
        s.state = s.opposite ? Q::kYes : Q::kNo;
        s.opposite = false;
        break;
      case Q::kWantYes:
        if (s.opposite) {
          s.state = Q::kWantNo;
          s.opposite = false;
          Reply(side, false, option);
        } else {
          // This yes answers our own request, so nothing goes back.
          s.state = Q::kYes;
        }
        break;
    }
    return;
  }
  switch (s.state) {
    case Q::kNo:
      break;
    case Q::kYes:
      s.state = Q::kNo;
      Reply(side, false, option);
      break;
    case Q::kWantNo:
      if (s.opposite) {
        s.state = Q::kWantYes;
        s.opposite = false;
        Reply(side, true, option);
      } else {
        s.state = Q::kNo;
      }
      break;
    case Q::kWantYes:
      // The client refused our request: the option is off, and no answer is due.
      s.state = Q::kNo;
      s.opposite = false;
      break;
  }
}

// An option asked for counts as enabled only once the client agrees; asking again before that
// queues nothing more.
void TelnetCodec::Ask(Side side, uint8_t option) {
  OptionState& s = (side == Side::kUs ? us_ : them_)[option];
  switch (s.state) {
    case Q::kNo:
      s.state = Q::kWantYes;
      Reply(side, true, option);
      break;
    case Q::kYes:
      break;
    case Q::kWantNo:
      s.opposite = true;
      break;
    case Q::kWantYes:
      s.opposite = false;
      break;
  }
}

void TelnetCodec::Reply(Side side, bool enable, uint8_t option) {
  uint8_t command = side == Side::kUs ? (enable ? kWill : kWont) : (enable ? kDo : kDont);
  // Bit 8 holds the side and the low byte the option: option 3 is entry 003h for us and 103h for
  // them.
  auto entry = static_cast<uint16_t>((side == Side::kUs ? 0 : 0x100) | option);
  // One answer waits per option and side: the state it reports is the
  // newest, which is all the client needs to hear.
  if (reply_[entry] == 0) pending_[pending_count_++] = entry;
  reply_[entry] = command;
}

void TelnetCodec::TakeReplies(std::string& out) {
  for (std::size_t i = 0; i < pending_count_; ++i) {
    uint16_t entry = pending_[i];
    out.push_back(static_cast<char>(kIac));
    out.push_back(static_cast<char>(reply_[entry]));
    out.push_back(static_cast<char>(entry & 0xFF));
    // Zero marks the slot free, so the next Reply for this entry lists it in pending_ again.
    reply_[entry] = 0;
  }
  pending_count_ = 0;
}

namespace {

// FFh is rare in what a transfer program sends: the runs between them are
// copied whole.
std::size_t EncodeRuns(const uint8_t* raw, std::size_t n, uint8_t* out) {
  uint8_t* o = out;
  const uint8_t* end = raw + n;
  while (raw < end) {
    const void* hit = std::memchr(raw, kIac, static_cast<std::size_t>(end - raw));
    const uint8_t* stop = hit ? static_cast<const uint8_t*>(hit) + 1 : end;
    std::memcpy(o, raw, static_cast<std::size_t>(stop - raw));
    o += stop - raw;
    if (hit) *o++ = kIac;
    raw = stop;
  }
  return static_cast<std::size_t>(o - out);
}

#if defined(__x86_64__)
// In random bytes (a compressed file) a run is 256 bytes on average, and a
// call a run costs more than the copy: 32 bytes at a time are stored as
// they are, and where one of them is FFh the output goes on just after
// it, with the FFh once more. A store never passes 2 * n: at most 2 * i
// bytes are out when i are in, and 32 more are stored only while 32 are
// left. The last few bytes go the plain way.
__attribute__((target("avx2"))) std::size_t EncodeBlocks(const uint8_t* raw, std::size_t n, uint8_t* out) {
  const __m256i iac = _mm256_set1_epi8(static_cast<char>(kIac));
  uint8_t* o = out;
  std::size_t i = 0;
  while (n - i >= 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(raw + i));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), v);
    const auto hits = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, iac)));
    if (hits == 0) {
      i += 32;
      o += 32;
      continue;
    }
    const auto at = static_cast<std::size_t>(__builtin_ctz(hits));
    o[at + 1] = kIac;
    o += at + 2;
    i += at + 1;
  }
  return static_cast<std::size_t>(o - out) + EncodeRuns(raw + i, n - i, o);
}

// Asked of what the C library found at load: __builtin_cpu_supports
// would link in the compiler's own CPU probe, a static constructor that
// runs CPUID at every start of the door, and a virtual machine traps each
// CPUID (tens of microseconds before the caller's first byte).
bool HasAvx2() {
  static const bool has = CPU_FEATURE_ACTIVE(AVX2);
  return has;
}
#endif

}  // namespace

std::size_t TelnetCodec::Encode(const uint8_t* raw, std::size_t n, uint8_t* out) {
#if defined(__x86_64__)
  if (HasAvx2()) return EncodeBlocks(raw, n, out);
#endif
  return EncodeRuns(raw, n, out);
}

// Returns input bytes taken, not bytes written. A pair is never split: 41 FF with room 2 takes
// only the 41.
std::size_t TelnetCodec::EncodeWithin(const uint8_t* raw, std::size_t n, std::size_t room, std::string& out) {
  std::size_t taken = 0;
  for (; taken < n; ++taken) {
    uint8_t b = raw[taken];
    std::size_t need = b == kIac ? 2 : 1;
    if (need > room) break;
    out.push_back(static_cast<char>(b));
    if (need == 2) out.push_back(static_cast<char>(kIac));
    room -= need;
  }
  return taken;
}

void TelnetCodec::Encode(const uint8_t* raw, std::size_t n, std::string& out) {
  const std::size_t at = out.size();
  // Grows to the worst case first, then cuts back to what was written.
  out.resize(at + 2 * n);
  out.resize(at + Encode(raw, n, reinterpret_cast<uint8_t*>(out.data() + at)));
}

}  // namespace platform::host
