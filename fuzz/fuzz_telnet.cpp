// The telnet codec against a small reference reading of RFC 854: whatever
// the client sends, and however the line cuts it into reads, the data bytes
// come out exactly as the reference says, every answer is a well-formed
// command that turns on only what the door agrees to, and the answers
// waiting never exceed one an option and side.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/host/line/codec/telnet_codec.h"

namespace {

using platform::host::LinePolicy;
using platform::host::TelnetCodec;
using platform::host::TelnetPolicy;
namespace tn = platform::host::telnet;

// The reference: data bytes of a whole stream, read front to back.
std::string Reference(const uint8_t* p, std::size_t n, bool fold_cr) {
  std::string out;
  bool after_cr = false;
  std::size_t i = 0;
  while (i < n) {
    if (p[i] != tn::kIac) {
      bool enter_tail = after_cr && (p[i] == 0 || p[i] == '\n');
      if (!enter_tail) out.push_back(static_cast<char>(p[i]));
      after_cr = !enter_tail && fold_cr && p[i] == '\r';
      ++i;
      continue;
    }
    after_cr = false;
    if (i + 1 >= n) break;
    uint8_t command = p[i + 1];
    if (command == tn::kIac) {
      out.push_back(static_cast<char>(tn::kIac));
      i += 2;
    } else if (command >= tn::kWill) {
      i += 3;  // WILL, WONT, DO, DONT and an option
    } else if (command == tn::kSb) {
      // Up to IAC SE (IAC IAC is a data byte inside), or given up after
      // the codec's bound.
      std::size_t k = i + 2, dropped = 0;
      bool iac = false;
      while (k < n) {
        uint8_t b = p[k++];
        if (iac && b == tn::kSe) break;
        iac = !iac && b == tn::kIac;
        if (++dropped >= TelnetCodec::kSubnegotiationLimit) break;
      }
      i = k;
    } else {
      i += 2;  // a two-byte command
    }
  }
  return out;
}

void CheckReplies(const std::string& replies, const TelnetPolicy& policy) {
  if (replies.size() % 3 != 0) std::abort();
  for (std::size_t i = 0; i < replies.size(); i += 3) {
    auto command = static_cast<uint8_t>(replies[i + 1]);
    auto option = static_cast<uint8_t>(replies[i + 2]);
    if (static_cast<uint8_t>(replies[i]) != tn::kIac || command < tn::kWill) std::abort();
    if (command == tn::kWill && !policy.ours.test(option)) std::abort();
    if (command == tn::kDo && !policy.theirs.test(option)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // First byte: the policy and how the reads are cut; the rest is the line.
  uint8_t setup = data[0];
  uint32_t cut = data[1] | 1u;
  const uint8_t* stream = data + 2;
  std::size_t n = size - 2;
  TelnetPolicy policy = LinePolicy();
  policy.fold_cr = (setup & 1) != 0;

  TelnetCodec whole(policy), pieces(policy);
  if (setup & 2) {
    for (TelnetCodec* c : {&whole, &pieces}) {
      c->Ask(TelnetCodec::Side::kUs, tn::kOptEcho);
      c->Ask(TelnetCodec::Side::kThem, tn::kOptBinary);
    }
  }
  std::string expected = Reference(stream, n, policy.fold_cr);

  std::string got_whole, got_pieces, replies;
  whole.Decode(stream, n, got_whole);
  if (whole.ReplyBytes() > 3 * 512) std::abort();
  whole.TakeReplies(replies);
  CheckReplies(replies, policy);

  std::size_t at = 0;
  while (at < n) {
    cut = cut * 1103515245u + 12345u;
    std::size_t len = 1 + (cut >> 16) % ((setup & 4) ? 3 : 257);
    if (len > n - at) len = n - at;
    pieces.Decode(stream + at, len, got_pieces);
    at += len;
    if (pieces.ReplyBytes() > 3 * 512) std::abort();
    if ((cut >> 8) & 1) {
      std::string r;
      pieces.TakeReplies(r);
      CheckReplies(r, policy);
    }
  }
  if (got_whole != expected || got_pieces != expected) std::abort();
  return 0;
}
