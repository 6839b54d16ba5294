/*
 * Runs on the sysop's side of a node's watch socket: one path lists the nodes, the other shows one
 * node's screen and passes keys to it. Both find doors by trying each socket in the watch
 * directory with a short hello that asks for the status line. The watching path then sends a
 * second kind of hello, opens the screen only once the door has answered, and loops over socket,
 * keyboard and resize events. After a page is drawn it sends a ready message, which lets the door
 * send the next. Bytes read past one message stay in the connection's Reader, so the same Reader
 * must serve it from hello to the end.
 */
#include "watch/watch_client.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <string>

#include "platform/cp437.h"
#include "platform/host/console/curses_screen.h"
#include "platform/host/host_clock.h"
#include "watch/node_publisher.h"
#include "watch/watch_protocol.h"
#include "watch/watch_texts.h"

namespace watch {

using platform::Cp437ToUnicode;
using platform::host::CursesScreen;
using platform::host::kPageBytes;

namespace {

// One line of standard input without its end; false when the input ended
// before a character. Plain stdio: the C++ streams would have every door
// set up their locale at its start for this one question of the watcher.
bool ReadAnswerLine(std::string& line) {
  line.clear();
  int c = 0;
  while ((c = std::getchar()) != EOF && c != '\n') line.push_back(static_cast<char>(c));
  // A bare line end gives true with an empty line, which NodeText then turns down; a last line
  // without a line end, such as "7" and then the end of input, still counts.
  return c != EOF || !line.empty();
}

// The bound for one whole send or one awaited message, not for a whole exchange.
constexpr int kAnswerMs = 3000;
constexpr uint8_t kDetachKey = 0x1D;  // Ctrl-]
constexpr uint8_t kCtrlC = 3;
// A mistaken command line ends as the door's own does: the drop-file code.
constexpr int kUsageExit = 4;

long NowMs() { return platform::host::MonotonicMs(); }

// Goes to standard error, so that standard output carries nothing but node lines and the question.
void Say(const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), stderr);
  std::fflush(stderr);
}

// The door's fields are code page 437; this terminal wants UTF-8.
std::string Utf8(std::string_view s) {
  std::string out;
  for (char c : s) {
    char32_t cp = Cp437ToUnicode(static_cast<uint8_t>(c));
    // ASCII bytes stand for themselves whatever the table gives, so control characters stay as
    // they are; 0x82 goes through the table and comes out as the two bytes C3 A9.
    if (static_cast<uint8_t>(c) < 0x80) cp = static_cast<uint8_t>(c);
    platform::AppendUtf8(out, cp);
  }
  return out;
}

// The caller owns the descriptor; -1 covers a path that does not fit as well as a socket nobody
// listens on. It is non-blocking, which the deadlines in SendAll and NextMessage rely on.
int Connect(const std::string& path) {
  struct sockaddr_un addr {};
  // An equal length is refused too, since the copy below takes the closing NUL along.
  if (path.size() >= sizeof addr.sun_path) return -1;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// One deadline covers the whole message, however many pieces it goes out in. MSG_NOSIGNAL turns a
// closed door into a false return where SIGPIPE would end the program.
bool SendAll(int fd, const std::string& m) {
  std::size_t done = 0;
  long until = NowMs() + kAnswerMs;
  while (done < m.size()) {
    ssize_t n = send(fd, m.data() + done, m.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && NowMs() < until) {
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, 100);
      continue;
    }
    return false;
  }
  return true;
}

// 1: a message; 0: the door closed or broke the protocol; -1: no answer in time.
int NextMessage(int fd, Reader& reader, Reader::Msg& msg, int timeout_ms) {
  long until = NowMs() + timeout_ms;
  for (;;) {
    int rc = reader.Next(msg);
    if (rc > 0) return 1;
    if (rc < 0) return 0;
    // Worked out anew each pass, so a door that trickles single bytes cannot stretch the wait.
    long left = until - NowMs();
    if (timeout_ms >= 0 && left <= 0) return -1;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms < 0 ? -1 : static_cast<int>(left)) < 0 && errno != EINTR) return 0;
    char buf[8192];
    ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      return 0;
    }
    reader.Feed(buf, static_cast<std::size_t>(n));
  }
}

// The node's text after the version is not looked at.
bool ValidHelloAnswer(const Reader::Msg& m) {
  return m.type == 'V' && m.payload.size() >= 4 && m.payload.compare(0, 3, kMagic) == 0 &&
         static_cast<uint8_t>(m.payload[3]) == kVersion;
}

bool QueryNode(const std::string& path, StatusLine& s) {
  int fd = Connect(path);
  if (fd < 0) return false;
  Reader reader;
  Reader::Msg m;
  // The door answers hello first and sends the status line second; the chain stops at the first
  // step that fails, and the one close below serves every outcome.
  bool ok = SendAll(fd, Hello('N')) && NextMessage(fd, reader, m, kAnswerMs) == 1 && ValidHelloAnswer(m) &&
            NextMessage(fd, reader, m, kAnswerMs) == 1 && m.type == 'S' && ParseStatus(m.payload, s);
  close(fd);
  return ok;
}

// Every node whose door answers, in the order of their numbers.
std::vector<StatusLine> LiveNodes() {
  std::vector<std::string> names;
  std::string dir = WatchDirectory();
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      // "node" and ".sock" make nine characters, so a longer name has at least one character of
      // node text between them.
      if (n.size() > 9 && n.rfind("node", 0) == 0 && n.compare(n.size() - 5, 5, ".sock") == 0) names.push_back(n);
    }
    closedir(d);
  }
  // Node texts of equal length sort as numbers do: node002 before node010.
  std::sort(names.begin(), names.end());
  std::vector<StatusLine> live;
  for (const auto& n : names) {
    StatusLine s;
    // A socket left behind by a dead door fails here and is left out of the list.
    if (QueryNode(dir + "/" + n, s)) live.push_back(s);
  }
  return live;
}

// ParseStatus splits at tabs, so no field can hold one and the line keeps its six columns.
std::string NodeLine(const StatusLine& s) {
  return Utf8(s.node) + '\t' + Utf8(s.user_name) + '\t' + Utf8(s.location) + '\t' + std::to_string(s.time_left) + '\t' +
         Utf8(s.activity) + '\t' + std::to_string(s.seconds) + '\n';
}

// "1", "01" and "001" are node 001, as the door's /N switch has it.
bool NodeText(const std::string& arg, std::string& node) {
  if (arg.empty() || arg.size() > 3) return false;
  for (char c : arg)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
  node = std::string(3 - arg.size(), '0') + arg;
  return true;
}

enum class End { kDetached, kEnded, kGone };

int Attach(const std::string& node) {
  std::string path = WatchDirectory() + "/" + NodeSocketName(node);
  int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) {
    Say(text::kNeedTerminal);
    return 1;
  }
  int fd = Connect(path);
  if (fd < 0) {
    Say(text::kNoSuchNode + node + "\n");
    close(tty);
    return 1;
  }
  Reader reader;
  Reader::Msg m;
  if (!SendAll(fd, Hello('W')) || NextMessage(fd, reader, m, kAnswerMs) != 1 || !ValidHelloAnswer(m)) {
    Say(text::kRefused + path + "\n");
    close(fd);
    close(tty);
    return 1;
  }
  // Opened last, so the refusals above are printed on an ordinary terminal.
  std::unique_ptr<CursesScreen> screen = CursesScreen::Open(tty);
  if (!screen) {
    Say(text::kNeedTerminal);
    close(fd);
    close(tty);
    return 1;
  }
  Frame frame;
  frame.cells.assign(kPageBytes, '\0');
  for (std::size_t i = 0; i < frame.cells.size(); i += 2) {
    frame.cells[i] = ' ';
    frame.cells[i + 1] = 0x07;
  }
  // Asks for the pointer at each use, because ParseFrame assigns to the string and may move its
  // bytes.
  auto cells = [&] { return reinterpret_cast<const uint8_t*>(frame.cells.data()); };
  screen->Draw(cells(), frame.cursor_col, frame.cursor_row, false);
  // Stands unless a detach or an exit code replaces it, so a plain break means the connection was
  // lost.
  End end = End::kGone;
  int exit_code = 0;
  std::deque<uint8_t> keys;
  bool running = true;
  // What came with the answer to hello is taken before the first wait.
  bool have_bytes = true;
  while (running) {
    if (!have_bytes) {
      pollfd p[3] = {{fd, POLLIN, 0}, {screen->input_fd(), POLLIN, 0}, {screen->resize_fd(), POLLIN, 0}};
      if (poll(p, 3, -1) < 0 && errno != EINTR) break;
      if (p[0].revents) {
        char buf[8192];
        ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        // Earlier passes have emptied the Reader of whole messages, so nothing complete is lost by
        // leaving here.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) break;
        if (n > 0) reader.Feed(buf, static_cast<std::size_t>(n));
      }
    }
    have_bytes = false;
    int rc = 0;
    bool drawn = false;
    // Only the last page of what came is drawn.
    while (running && (rc = reader.Next(m)) > 0) {
      // A page of the wrong size leaves the frame untouched and falls to the last branch, which
      // ends the watch as a lost connection.
      if (m.type == 'F' && ParseFrame(m.payload, frame)) {
        drawn = true;
      } else if (m.type == 'E' && m.payload.size() == 2) {
        // Low byte first: 04 01 gives 4 + 256 = 260.
        exit_code = static_cast<uint8_t>(m.payload[0]) | static_cast<uint8_t>(m.payload[1]) << 8;
        end = End::kEnded;
        running = false;
      } else {
        running = false;
      }
    }
    if (rc < 0) running = false;
    // The last page is drawn even when the exit code came in the same batch.
    if (drawn) {
      screen->Draw(cells(), frame.cursor_col, frame.cursor_row, frame.bells > 0);
      // A door that has just ended cannot take this; what it sent last
      // (its exit code) is still to be read.
      if (running) SendAll(fd, Message('R', ""));
    }
    if (!running) break;
    if (screen->TakeKeys(keys)) keys.push_back(kCtrlC);
    // Redraws from the page kept here, without asking the door and without ringing again.
    if (screen->NeedsFullDraw()) screen->Draw(cells(), frame.cursor_col, frame.cursor_row, false);
    while (!keys.empty() && running) {
      uint8_t k = keys.front();
      keys.pop_front();
      // The detach key is not sent, and keys typed after it are dropped. A scan code of 0x1D does
      // not detach, as it is taken together with its 0 below.
      if (k == kDetachKey) {
        end = End::kDetached;
        running = false;
        break;
      }
      uint8_t scan = 0;
      if (k == 0) {
        if (keys.empty()) break;
        scan = keys.front();
        keys.pop_front();
      }
      SendAll(fd, KeyMessage(k, scan));
    }
  }
  close(fd);
  // The terminal is given back before its descriptor is closed and before the closing line is
  // printed.
  screen->Close(cells(), frame.cursor_row);
  screen.reset();
  close(tty);
  // The door's exit code is only shown: a detach and an ended door both return 0, a lost
  // connection 1.
  switch (end) {
    case End::kDetached:
      Say(text::kDetached + node + "\n");
      return 0;
    case End::kEnded:
      Say(text::kNodeEnded + node + text::kNodeEndedCode + std::to_string(exit_code) + "\n");
      return 0;
    case End::kGone:
      break;
  }
  Say(text::kNodeEnded + node + text::kNodeGone + "\n");
  return 1;
}

// A sysop whose shell has other settings than the doors (a root shell's
// XDG_RUNTIME_DIR, no QZDOOR_WATCH_DIR) would only see "nothing runs".
void SayWhereLooked() {
  std::string dir = WatchDirectory();
  if (access(dir.c_str(), F_OK) != 0) Say(text::kNoWatchDir + dir + text::kNoWatchDirEnd);
}

}  // namespace

int NodesMain() {
  std::string out;
  auto live = LiveNodes();
  for (const auto& s : live) out += NodeLine(s);
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  // With no node running, standard output stays empty and the exit code is still 0.
  if (live.empty()) SayWhereLooked();
  return 0;
}

int WatchMain(const std::vector<std::string>& args) {
  std::string node;
  if (args.size() > 1 || (args.size() == 1 && !NodeText(args[0], node))) {
    Say(text::kUsageWatch);
    return kUsageExit;
  }
  if (node.empty()) {
    auto live = LiveNodes();
    if (live.empty()) {
      Say(text::kNoNodes);
      SayWhereLooked();
      return 1;
    }
    // A single running node is taken without asking. With more, the answer is not held against the
    // list; Attach reports a node that is not running.
    if (live.size() == 1) {
      node = live[0].node;
    } else {
      std::string list;
      for (const auto& s : live) list += NodeLine(s);
      std::fwrite(list.data(), 1, list.size(), stdout);
      std::fputs(text::kWhichNode, stdout);
      std::fflush(stdout);
      std::string answer;
      if (!ReadAnswerLine(answer) || !NodeText(answer, node)) {
        Say(text::kUsageWatch);
        return kUsageExit;
      }
    }
  }
  return Attach(node);
}

}  // namespace watch
