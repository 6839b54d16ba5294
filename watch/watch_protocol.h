#pragma once
// The messages on a node's watch socket (version 1). Every message is a
// type byte, a 16-bit little-endian payload length and the payload.
//
// Watcher to door:
//   'H' hello, first and once: "QZW", the version, and what the peer wants:
//       'W' to watch the screen, 'N' for the node's status line only.
//   'R' ready: send the next screen when it differs from the last one sent.
//   'K' a key of the door's local keyboard: one byte other than 0, or 0 and
//       a scan code.
// Door to watcher:
//   'V' the answer to hello: "QZW", the version, the three-digit node.
//   'F' a screen: 4000 bytes of video buffer (character, attribute), the
//       cursor's column and row (1-based), the bells rung since the last.
//   'S' the status line: node, caller's name, location, minutes left,
//       activity and seconds at it, separated by tabs (code page 437).
//   'E' the door ended: its exit code, 16 bits little-endian.
// Anything else, a message too long or too short for its type, or a hello
// that is not the first message, and the door closes the connection.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace watch {

inline constexpr uint8_t kVersion = 1;
inline constexpr char kMagic[] = "QZW";
inline constexpr std::size_t kFrameBytes = 4000 + 3;
inline constexpr std::size_t kMaxPayload = kFrameBytes;

std::string Message(char type, std::string_view payload);
std::string Hello(char purpose);
std::string KeyMessage(uint8_t first, uint8_t scan);

// Splits a byte stream into messages.
class Reader {
 public:
  void Feed(const char* data, std::size_t n) { buffer_.append(data, n); }
  struct Msg {
    char type = 0;
    std::string payload;
  };
  // 1: a message in msg; 0: more bytes needed; -1: a length beyond kMaxPayload.
  int Next(Msg& msg);

 private:
  std::string buffer_;
  std::size_t at_ = 0;
};

// The door's side of one connection: what the peer's bytes ask for.
class Session {
 public:
  enum class Purpose { kNone, kWatch, kNodeLine };
  struct Asks {
    std::vector<uint8_t> keys;  // an extended key as 0 and its scan code
    bool hello = false;
    bool ready = false;
  };
  // False when the bytes break the protocol: the connection is closed.
  bool Feed(const char* data, std::size_t n, Asks& asks);
  Purpose purpose() const { return purpose_; }

 private:
  Reader reader_;
  Purpose purpose_ = Purpose::kNone;
};

struct Frame {
  std::string cells;  // 4000 bytes
  int cursor_col = 1, cursor_row = 1;
  int bells = 0;
};
std::string FramePayload(const uint8_t* cells, int cursor_col, int cursor_row, int bells);
bool ParseFrame(std::string_view payload, Frame& frame);

struct StatusLine {
  std::string node, user_name, location, activity;
  int time_left = 0;
  long seconds = 0;
};
std::string StatusPayload(const StatusLine& s);
bool ParseStatus(std::string_view payload, StatusLine& s);

}  // namespace watch
