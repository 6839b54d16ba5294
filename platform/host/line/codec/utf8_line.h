#pragma once
// A caller on a plain UTF-8 terminal (telnet or ssh in xterm, tmux and the
// like) instead of a BBS terminal program. The door speaks code page 437;
// these codecs stand between it and such a caller: what the door sends goes
// out as UTF-8 and clears the way a VT100-family terminal needs it, and what
// the caller types comes back as code page 437 keys. Bytes in, bytes out,
// and only the state that something split across calls needs.
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform::host {

// Door to caller. Graphics and letters go through the code page 437 table
// the sysop's screen uses; control characters and escape sequences pass
// as they are; NUL is dropped; a form feed becomes ESC [H ESC [2J, and
// ESC [2J is followed by ESC [H, so the screen clears and homes as it does
// under ANSI.SYS.
class Utf8Encoder {
 public:
  // The most bytes one byte of the door can become (a form feed).
  static constexpr std::size_t kMostPerByte = 7;

  // Writes the UTF-8 form of ch to out; returns how many bytes.
  std::size_t Encode(uint8_t ch, char* out);
  void Encode(const uint8_t* bytes, std::size_t count, std::string& out);
  void Reset() { *this = Utf8Encoder{}; }

 private:
  enum class Esc { kNone, kEsc, kEscIntermediate, kCsi };
  Esc esc_ = Esc::kNone;
  // The parameter bytes of the control sequence being sent, as far as it
  // takes to tell ESC [2J from the rest.
  std::size_t csi_length_ = 0;
  bool csi_is_2_ = false;
};

// Caller to door. A character code page 437 has becomes its byte, one key;
// other characters are dropped, and so are broken and overlong sequences,
// without holding back the bytes after them. A sequence split across reads
// is put together.
class Utf8Decoder {
 public:
  void Decode(const uint8_t* bytes, std::size_t count, std::string& out);
  void Reset() { *this = Utf8Decoder{}; }

 private:
  char32_t code_point_ = 0;
  int continuations_left_ = 0;
  // The range the next continuation byte must lie in: narrower than 80h to
  // BFh after E0h, EDh, F0h and F4h, which is what rules out overlong
  // forms, surrogates and code points past 10FFFFh.
  uint8_t next_low_ = 0x80, next_high_ = 0xBF;
};

}  // namespace platform::host
