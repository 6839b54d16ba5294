/*
 * Builds and takes apart the messages that door and watcher exchange. Reader cuts the byte stream
 * at the length in each header, and Session applies the door's rules to what it yields: hello
 * first, then only what that kind of peer may send. The payload functions come in pairs, one
 * writing what the other parses, so a change to a layout has to be made in both.
 */
#include "watch/watch_protocol.h"

#include <charconv>

namespace watch {

namespace {

constexpr std::size_t kHeader = 3;
// Three letters, the version and the purpose.
constexpr std::size_t kHelloBytes = 5;

// A tab or line break inside a field would shift the columns of the line.
std::string Field(std::string_view s) {
  std::string out(s);
  // Compared as unsigned, since code page 437 letters from 0x80 up could be negative as char and
  // would be blanked.
  for (char& c : out)
    if (static_cast<uint8_t>(c) < 0x20) c = ' ';
  return out;
}

// The whole text must be a number: "", "12x" and a value too big for long are refused, "-5"
// passes.
bool Number(std::string_view s, long& out) {
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

}  // namespace

// A full page of 4003 bytes (0x0FA3) gets the length bytes A3 0F. A payload must stay within
// kMaxPayload, or Reader turns the message down.
std::string Message(char type, std::string_view payload) {
  std::string m;
  m.reserve(kHeader + payload.size());
  m.push_back(type);
  m.push_back(static_cast<char>(payload.size() & 0xFF));
  m.push_back(static_cast<char>(payload.size() >> 8));
  m.append(payload);
  return m;
}

std::string Hello(char purpose) {
  std::string p = kMagic;
  p.push_back(static_cast<char>(kVersion));
  p.push_back(purpose);
  return Message('H', p);
}

std::string KeyMessage(uint8_t first, uint8_t scan) {
  std::string p(1, static_cast<char>(first));
  if (first == 0) p.push_back(static_cast<char>(scan));
  return Message('K', p);
}

// To be called until it gives 0, which is also when the taken bytes are dropped from the buffer.
// After -1 nothing has moved, so further calls give -1 again.
int Reader::Next(Msg& msg) {
  std::size_t left = buffer_.size() - at_;
  if (left < kHeader) {
    // What is taken goes at once, so a stream of small messages is not
    // moved down once for each.
    buffer_.erase(0, at_);
    at_ = 0;
    return 0;
  }
  const char* h = buffer_.data() + at_;
  std::size_t len = static_cast<uint8_t>(h[1]) | static_cast<std::size_t>(static_cast<uint8_t>(h[2])) << 8;
  // Tested before the wait for the payload, so an overlong message is refused on its header alone.
  if (len > kMaxPayload) return -1;
  if (left < kHeader + len) {
    buffer_.erase(0, at_);
    at_ = 0;
    return 0;
  }
  msg.type = h[0];
  msg.payload.assign(h + kHeader, len);
  at_ += kHeader + len;
  return 1;
}

// One read may hold a hello, a ready and several keys, or half a message, whose start then waits
// in reader_. Results are added to asks, which may be partly filled when this returns false.
bool Session::Feed(const char* data, std::size_t n, Asks& asks) {
  reader_.Feed(data, n);
  Reader::Msg m;
  for (int rc; (rc = reader_.Next(m)) != 0;) {
    if (rc < 0) return false;
    // Until hello has passed, any other message ends the connection; afterwards a second hello
    // ends it through the default case.
    if (purpose_ == Purpose::kNone) {
      const std::string& p = m.payload;
      if (m.type != 'H' || p.size() != kHelloBytes || p.compare(0, 3, kMagic) != 0 ||
          static_cast<uint8_t>(p[3]) != kVersion || (p[4] != 'W' && p[4] != 'N'))
        return false;
      purpose_ = p[4] == 'W' ? Purpose::kWatch : Purpose::kNodeLine;
      asks.hello = true;
      continue;
    }
    // A status line is all that peer gets: it has nothing more to say.
    if (purpose_ != Purpose::kWatch) return false;
    switch (m.type) {
      case 'R':
        if (!m.payload.empty()) return false;
        asks.ready = true;
        break;
      case 'K': {
        const std::string& p = m.payload;
        // A lone 0 is neither kind and is refused, so every 0 in asks.keys has its scan code
        // behind it: 00 3B adds both bytes.
        bool plain = p.size() == 1 && p[0] != 0;
        bool extended = p.size() == 2 && p[0] == 0;
        if (!plain && !extended) return false;
        for (char c : p) asks.keys.push_back(static_cast<uint8_t>(c));
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

// cells must point to at least 4000 bytes. Bells stop at 255, where 300 would otherwise wrap to
// 44.
std::string FramePayload(const uint8_t* cells, int cursor_col, int cursor_row, int bells) {
  std::string p(reinterpret_cast<const char*>(cells), 4000);
  p.push_back(static_cast<char>(cursor_col));
  p.push_back(static_cast<char>(cursor_row));
  p.push_back(static_cast<char>(bells > 255 ? 255 : bells));
  return p;
}

bool ParseFrame(std::string_view payload, Frame& frame) {
  // The exact size makes the three reads behind the cells valid, and a refused payload leaves
  // frame untouched.
  if (payload.size() != kFrameBytes) return false;
  frame.cells.assign(payload.substr(0, 4000));
  frame.cursor_col = static_cast<uint8_t>(payload[4000]);
  frame.cursor_row = static_cast<uint8_t>(payload[4001]);
  frame.bells = static_cast<uint8_t>(payload[4002]);
  return true;
}

std::string StatusPayload(const StatusLine& s) {
  std::string p = Field(s.node) + '\t' + Field(s.user_name) + '\t' + Field(s.location) + '\t' +
                  std::to_string(s.time_left) + '\t' + Field(s.activity) + '\t' + std::to_string(s.seconds);
  // A longer line would be refused by the peer's Reader.
  if (p.size() > kMaxPayload) p.resize(kMaxPayload);
  return p;
}

bool ParseStatus(std::string_view payload, StatusLine& s) {
  std::vector<std::string_view> f;
  while (true) {
    std::size_t tab = payload.find('\t');
    // Empty fields count: "001", two empty ones, "12", "menu" and "40" still make six. Without a
    // further tab, the rest is the last field.
    f.push_back(payload.substr(0, tab));
    if (tab == std::string_view::npos) break;
    payload.remove_prefix(tab + 1);
  }
  if (f.size() != 6) return false;
  long left = 0;
  // The text fields are set only after both numbers have parsed.
  if (!Number(f[3], left) || !Number(f[5], s.seconds)) return false;
  s.node = f[0];
  s.user_name = f[1];
  s.location = f[2];
  s.time_left = static_cast<int>(left);
  s.activity = f[4];
  return true;
}

}  // namespace watch
