#pragma once
// Telnet for a line whose far end is a telnet client: the data bytes out of
// what the line brings, the answers to the client's option requests, and
// FFh doubled the other way. Bytes in, bytes out: no descriptors, no
// threads. The caller's line and the child relay each run one.
//
// Options follow the Q method (RFC 1143): a side of an option is NO, YES,
// WANTNO or WANTYES, and only a change of state is answered, so the two
// ends never loop. Answers wait in the codec until the line takes them, at
// most one per option and side (a newer one replaces an older that has not
// gone out), so a client that floods requests and never reads costs a few
// hundred bytes, not memory without bound.
#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform::host {

namespace telnet {
constexpr uint8_t kIac = 0xFF, kDont = 0xFE, kDo = 0xFD, kWont = 0xFC, kWill = 0xFB, kSb = 0xFA, kSe = 0xF0;
constexpr uint8_t kOptBinary = 0, kOptEcho = 1, kOptSga = 3;
}  // namespace telnet

struct TelnetPolicy {
  std::bitset<256> ours;    // options we agree to do (asked by DO)
  std::bitset<256> theirs;  // options we agree the client does (asked by WILL)
  // CR NUL and CR LF from the client are one CR (a key press); a relay for
  // a transfer program keeps every byte.
  bool fold_cr = false;
};

// What the door's line uses: we echo and go ahead without GA, binary both
// ways, so FFh is the only byte that needs care.
TelnetPolicy LinePolicy();

class TelnetCodec {
 public:
  // A subnegotiation longer than this is given up: its bytes are dropped
  // and what follows is data again.
  static constexpr std::size_t kSubnegotiationLimit = 1024;

  enum class Side { kUs, kThem };

  explicit TelnetCodec(const TelnetPolicy& policy);

  // Asks to turn an option on: WILL for ours, DO for theirs.
  void Ask(Side side, uint8_t option);
  // Takes every option of the policy as agreed, for a codec that carries
  // on a line another codec negotiated.
  void AssumeAgreed();

  // Appends the data bytes of raw to data; answers wait for TakeReplies.
  void Decode(const uint8_t* raw, std::size_t n, std::string& data);
  void Decode(const std::string& raw, std::string& data) {
    Decode(reinterpret_cast<const uint8_t*>(raw.data()), raw.size(), data);
  }

  bool HasReplies() const { return pending_count_ > 0; }
  std::size_t ReplyBytes() const { return 3 * pending_count_; }
  // Appends the waiting answers (IAC command option each), oldest first.
  void TakeReplies(std::string& out);

  bool Enabled(Side side, uint8_t option) const;

  // Doubles every FFh.
  static void Encode(const uint8_t* raw, std::size_t n, std::string& out);
  // The same into out, which has room for 2 * n bytes; the bytes written.
  static std::size_t Encode(const uint8_t* raw, std::size_t n, uint8_t* out);
  // The same for as many bytes as fit in room bytes of output, an FFh
  // whole or not at all; returns how many of raw were taken.
  static std::size_t EncodeWithin(const uint8_t* raw, std::size_t n, std::size_t room, std::string& out);

 private:
  enum class Q : uint8_t { kNo, kYes, kWantNo, kWantYes };
  struct OptionState {
    Q state = Q::kNo;
    bool opposite = false;  // RFC 1143's queue bit: the other way asked meanwhile
  };
  enum class In : uint8_t { kData, kCr, kIac, kOption, kSb, kSbIac };

  void Command(uint8_t command, uint8_t option);
  void Receive(Side side, bool enable, uint8_t option);
  void Reply(Side side, bool enable, uint8_t option);

  TelnetPolicy policy_;
  OptionState us_[256];
  OptionState them_[256];
  In in_ = In::kData;
  uint8_t command_ = 0;
  std::size_t sb_bytes_ = 0;

  // Waiting answers, in the order they arose: entry = side << 8 | option,
  // the command in reply_[entry].
  std::array<uint16_t, 512> pending_{};
  std::size_t pending_count_ = 0;
  std::array<uint8_t, 512> reply_{};  // 0 = none waiting
};

}  // namespace platform::host
