#include "platform/host/line/codec/utf8_line.h"

#include "platform/cp437.h"

namespace platform::host {

namespace {

constexpr uint8_t kEsc = 0x1B;
constexpr uint8_t kFormFeed = 0x0C;
constexpr char kHome[] = "\x1B[H";
constexpr char kClear[] = "\x1B[2J";

std::size_t PutText(const char* text, char* out) {
  std::size_t n = 0;
  while (text[n]) {
    out[n] = text[n];
    ++n;
  }
  return n;
}

}  // namespace

std::size_t Utf8Encoder::Encode(uint8_t ch, char* out) {
  switch (esc_) {
    case Esc::kEsc:
      if (ch == '[') {
        esc_ = Esc::kCsi;
        csi_length_ = 0;
        csi_is_2_ = false;
        out[0] = static_cast<char>(ch);
        return 1;
      }
      if (ch >= 0x20 && ch <= 0x2F) {
        esc_ = Esc::kEscIntermediate;
        out[0] = static_cast<char>(ch);
        return 1;
      }
      [[fallthrough]];
    case Esc::kEscIntermediate:
      esc_ = Esc::kNone;
      if (ch >= 0x30 && ch <= 0x7E) {
        out[0] = static_cast<char>(ch);
        return 1;
      }
      break;  // not an escape sequence after all: ch is on its own
    case Esc::kCsi:
      if (ch >= 0x20 && ch <= 0x3F) {
        csi_is_2_ = csi_length_ == 0 && ch == '2';
        ++csi_length_;
        out[0] = static_cast<char>(ch);
        return 1;
      }
      esc_ = Esc::kNone;
      if (ch >= 0x40 && ch <= 0x7E) {
        out[0] = static_cast<char>(ch);
        // ANSI.SYS homes the cursor on ESC [2J; a VT100 leaves it where it was.
        if (ch == 'J' && csi_is_2_) return 1 + PutText(kHome, out + 1);
        return 1;
      }
      break;  // a broken sequence: ch is on its own
    case Esc::kNone:
      break;
  }
  if (ch == 0) return 0;
  if (ch == kEsc) {
    esc_ = Esc::kEsc;
    out[0] = static_cast<char>(ch);
    return 1;
  }
  if (ch == kFormFeed) {
    std::size_t n = PutText(kHome, out);
    return n + PutText(kClear, out + n);
  }
  if (ch < 0x20) {
    out[0] = static_cast<char>(ch);
    return 1;
  }
  return platform::PutUtf8(Cp437ToUnicode(ch), out);
}

void Utf8Encoder::Encode(const uint8_t* bytes, std::size_t count, std::string& out) {
  char piece[kMostPerByte];
  for (std::size_t i = 0; i < count; ++i) out.append(piece, Encode(bytes[i], piece));
}

void Utf8Decoder::Decode(const uint8_t* bytes, std::size_t count, std::string& out) {
  for (std::size_t i = 0; i < count; ++i) {
    uint8_t c = bytes[i];
    if (continuations_left_ > 0) {
      if (c >= next_low_ && c <= next_high_) {
        code_point_ = (code_point_ << 6) | (c & 0x3F);
        next_low_ = 0x80;
        next_high_ = 0xBF;
        if (--continuations_left_ == 0) {
          // Characters that code page 437 puts in the control range
          // (a smiley, a note) would arrive as Enter or Ctrl keys: dropped,
          // as the sysop's keyboard drops them.
          int pc = UnicodeToCp437(code_point_);
          if (pc >= 0x80) out.push_back(static_cast<char>(pc));
        }
        continue;
      }
      continuations_left_ = 0;  // broken off: what came so far is dropped, c counts afresh
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c >= 0xC2 && c <= 0xDF) {
      continuations_left_ = 1;
      code_point_ = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      continuations_left_ = 2;
      code_point_ = c & 0x0F;
      if (c == 0xE0) next_low_ = 0xA0;
      if (c == 0xED) next_high_ = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      continuations_left_ = 3;
      code_point_ = c & 0x07;
      if (c == 0xF0) next_low_ = 0x90;
      if (c == 0xF4) next_high_ = 0x8F;
    }
    // Anything else (a stray continuation byte, C0h, C1h, F5h to FFh) is
    // no start of a character and is dropped.
  }
}

}  // namespace platform::host
