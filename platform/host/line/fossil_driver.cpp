#include "platform/host/line/fossil_driver.h"
#include "platform/host/host_tcp_count.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <deque>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/host/process/descriptor_limits.h"
#include "platform/host/events/end_signals.h"
#include "platform/host/events/idle_wait.h"
#include "platform/host/line/telnet_codec.h"
#include "platform/host/line/utf8_line.h"
#include "platform/machine.h"

namespace platform::host {

namespace {

constexpr uint16_t kSignature = 0x1954;
constexpr uint16_t kRevisionAndTop = 0x051B;  // revision 5, functions up to 1Bh
constexpr uint16_t kProbePort = 0x00FF;

using telnet::kIac;

bool g_idle_seen = false;

int64_t CoarseNowNs() {
  struct timespec ts {};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Guards the few calls that must set O_NONBLOCK on a shared description
// for their duration (the door's thread and the flusher both write).
std::mutex g_toggle_mu;

// Runs call with O_NONBLOCK set on fd's description and puts the flags
// back at once, for a description the door could not open privately.
template <typename Call>
ssize_t NonBlocking(int fd, Call call) {
  std::lock_guard<std::mutex> lk(g_toggle_mu);
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0 && !(flags & O_NONBLOCK)) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  ssize_t n = call();
  int saved_errno = errno;
  if (flags >= 0 && !(flags & O_NONBLOCK)) fcntl(fd, F_SETFL, flags);
  errno = saved_errno;
  return n;
}

bool IsSocket(int fd) {
  int type = 0;
  socklen_t len = sizeof type;
  return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0;
}

// A description of the door's own on what fd reaches, non-blocking, for a
// tty, another character device or a pipe: reopened through /proc, so
// that O_NONBLOCK never lands on a description the BBS or a child shares.
// -1 for anything else (a regular file would start again at offset 0).
int PrivateDescription(int fd, int access) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !(S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))) return -1;
  std::string path = "/proc/self/fd/" + std::to_string(fd);
  return ::open(path.c_str(), access | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

bool SameFile(int a, int b) {
  struct stat sa {}, sb {};
  return a == b || (fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino &&
                    sa.st_rdev == sb.st_rdev);
}

std::string Lower(std::string_view s) {
  std::string r(s);
  for (auto& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// HOST:PORT, the host possibly in brackets ([::1]:23).
bool SplitHostPort(std::string_view s, LineSpec& spec, std::string& why) {
  std::size_t colon = s.rfind(':');
  if (colon == std::string_view::npos) {
    why = "no port after the host";
    return false;
  }
  std::string host(s.substr(0, colon));
  std::string port(s.substr(colon + 1));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty()) {
    why = "no host";
    return false;
  }
  if (!AllDigits(port) || port.size() > 5 || std::stoi(port) > 65535) {
    why = "the port is not a number from 0 to 65535";
    return false;
  }
  spec.host = host;
  spec.port = port;
  return true;
}

bool ParseKind(std::string_view kind, LineSpec& spec, std::string& why) {
  std::string k = Lower(kind);
  if (k == "stdio") {
    spec.kind = LineKind::kStdio;
    return true;
  }
  if (k.rfind("fd:", 0) == 0) {
    std::string n = k.substr(3);
    if (!AllDigits(n) || n.size() > 6) {
      why = "fd: needs a descriptor number";
      return false;
    }
    spec.kind = LineKind::kFd;
    spec.fd = std::stoi(n);
    return true;
  }
  if (k.rfind("tty:", 0) == 0) {
    std::string path(kind.substr(4));
    if (path.rfind("/dev/", 0) != 0 || path.size() == 5) {
      why = "tty: needs a device under /dev/";
      return false;
    }
    spec.kind = LineKind::kTty;
    spec.path = path;
    return true;
  }
  if (k.rfind("tcp:", 0) == 0) {
    spec.kind = LineKind::kTcp;
    return SplitHostPort(kind.substr(4), spec, why);
  }
  if (k.rfind("listen:", 0) == 0) {
    spec.kind = LineKind::kListen;
    return SplitHostPort(kind.substr(7), spec, why);
  }
  why = "unknown line kind (fd:N, stdio, tty:/dev/PATH, tcp:HOST:PORT or listen:HOST:PORT)";
  return false;
}

// QZDOOR_UTF8: "1" or "on", in any letter case.
bool Utf8Asked(const char* value) {
  std::string v = Lower(value ? value : "");
  return v == "1" || v == "on";
}

// QZDOOR_DOOR32_TELNET: "0" or "off", in any letter case.
bool SwitchedOff(const char* value) {
  std::string v = Lower(value ? value : "");
  return v == "0" || v == "off";
}

// Unix 98 pty slaves: majors 136 to 143 (Documentation/admin-guide/devices.txt).
bool IsPtySlave(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  unsigned int m = major(st.st_rdev);
  return m >= 136 && m <= 143;
}

// The FOSSIL variable is anyone's text: an escape sequence in an entry
// must reach the sysop's terminal as text, not act on it.
std::string Printable(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out.push_back(ch);
    } else {
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

void Report(std::string_view text) {
  std::string line = "FOSSIL: " + Printable(text) + "\n";
  ssize_t ignored = ::write(2, line.data(), line.size());
  (void)ignored;
}

// A host whose accept queue is full lets a plain connect() wait for minutes
// (the kernel's SYN retries): the door gives up after kConnectTimeoutMs.
constexpr int kConnectTimeoutMs = 10000;

bool ConnectWithin(int s, const sockaddr* addr, socklen_t len, int timeout_ms) {
  int flags = fcntl(s, F_GETFL);
  fcntl(s, F_SETFL, flags | O_NONBLOCK);
  bool ok = connect(s, addr, len) == 0;
  if (!ok && (errno == EINPROGRESS || errno == EINTR)) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0 || EndRequested()) {
        errno = ETIMEDOUT;
        break;
      }
      pollfd p{s, POLLOUT, 0};
      int r = poll(&p, 1, static_cast<int>(left));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) {
        errno = ETIMEDOUT;
        break;
      }
      int err = 0;
      socklen_t err_len = sizeof err;
      getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &err_len);
      ok = err == 0;
      errno = err;
      break;
    }
  }
  int saved = errno;
  fcntl(s, F_SETFL, flags);
  errno = saved;
  return ok;
}

std::function<void(const std::string&)> g_wait_notice;
constexpr char kWaitingFor[] = "Waiting for a ";
constexpr char kNotInTable[] = " is not in FOSSIL=\"";

void WaitNotice(const std::string& text) {
  if (g_wait_notice)
    g_wait_notice(text);
  else
    Report(text);
}

}  // namespace

void SetWaitNotice(std::function<void(const std::string&)> notice) { g_wait_notice = std::move(notice); }

const LineSpec* PortTable::Find(uint16_t port) const {
  static const LineSpec kStdioLine{};
  auto it = ports.find(port);
  if (it != ports.end()) return &it->second;
  return every_port_stdio ? &kStdioLine : nullptr;
}

PortTable ParsePortTable(std::string_view value, bool is_set) {
  PortTable table;
  table.text = value;
  if (!is_set) {
    table.every_port_stdio = true;
    return table;
  }
  std::vector<uint16_t> bad;
  std::size_t i = 0;
  while (i < value.size()) {
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
    std::size_t start = i;
    while (i < value.size() && value[i] != ' ' && value[i] != '\t') ++i;
    if (start == i) break;
    std::string_view entry = value.substr(start, i - start);
    std::size_t eq = entry.find('=');
    std::string name = Lower(entry.substr(0, eq == std::string_view::npos ? entry.size() : eq));
    if (eq == std::string_view::npos || name.size() < 4 || name.rfind("com", 0) != 0 || !AllDigits(name.substr(3)) ||
        name.size() > 6 || std::stoi(name.substr(3)) < 1 || std::stoi(name.substr(3)) > 255) {
      table.errors.push_back("\"" + std::string(entry) + "\": an entry is COMn=KIND, n from 1 to 255");
      continue;
    }
    auto port = static_cast<uint16_t>(std::stoi(name.substr(3)) - 1);
    std::string com = "COM" + name.substr(3);
    std::string_view kind = entry.substr(eq + 1);
    LineSpec spec;
    for (bool more = true; more;) {
      more = false;
      for (auto [option, flag] : {std::pair{std::string_view("+telnet"), &spec.telnet}, {"+utf8", &spec.utf8}}) {
        // Each once: a second one stays in the kind, which then reads as unknown.
        if (!*flag && kind.size() > option.size() && Lower(kind.substr(kind.size() - option.size())) == option) {
          *flag = true;
          kind = kind.substr(0, kind.size() - option.size());
          more = true;
        }
      }
    }
    std::string why;
    if (table.ports.count(port) || std::find(bad.begin(), bad.end(), port) != bad.end()) {
      why = "named twice";
    } else if (ParseKind(kind, spec, why)) {
      table.ports[port] = spec;
      continue;
    }
    table.errors.push_back("\"" + std::string(entry) + "\": " + why + "; " + com + " has no driver");
    bad.push_back(port);
  }
  for (uint16_t port : bad) table.ports.erase(port);
  return table;
}

void NoteIdleCall() { g_idle_seen = true; }

// One open port. The door's thread does nearly everything: it writes its
// output in pieces of kSendBytes, and what is left goes out as soon as the
// door waits (for a key, in a delay, for a child) or ends. The first output
// after a wait goes out at once: the caller sees the reaction begin while
// the door is still at it. A flusher thread
// does the rest, as a resident driver's interrupts would: what a full line
// held back, and what a door busy for long without waiting left, at the
// latest kLatestNs after it was gathered.
class HostLine {
 public:
  HostLine(const LineSpec& spec, uint16_t) : spec_(spec) {}
  ~HostLine() { Close(); }

  bool Open(std::string& why);
  void Close();

  int in_fd() const { return in_fd_; }
  int out_fd() const { return out_fd_; }
  bool telnet() const { return spec_.telnet; }

  // Moves bytes between the buffers and the line. The door polls the
  // status many times a line, so the line is read about once a
  // millisecond and written in pieces of kSendBytes, unless force is set.
  void Pump(bool force = false);
  bool Carrier() {
    if (carrier_ && EndRequested()) {
      std::lock_guard<std::mutex> lk(tx_mu_);
      DropLocked();
    }
    return carrier_;
  }
  // Function 03h and the writes (0Bh, 19h): one lock of the transmit side
  // a call on the usual path.
  uint16_t StatusCall();
  std::size_t WriteCall(const uint8_t* bytes, std::size_t count);
  // Sends what has been gathered: the door is about to block.
  void SendGathered();
  // Carrier as the line itself has it, whatever the signals said.
  bool LineUp() const { return carrier_; }
  bool InputWaiting() const { return rx_head_ < rx_.size(); }
  // Function 03h's AH and AL. What bit 6 reports: nothing is held back by
  // a line that is full. The few bytes gathered for the next write count
  // as sent: they go out when the door waits, at the latest kLatestNs on.
  uint16_t StatusLocked() {
    uint8_t ah = InputWaiting() ? 0x01 : 0;
    if (Pending() < HostFossil::kTransmitBufferSize) ah |= 0x20;
    if (Pending() == 0 || (!held_back_ && Pending() < kSendBytes)) ah |= 0x40;
    if (carrier_ && EndRequested()) DropLocked();
    uint8_t al = carrier_ ? 0x88 : 0x08;  // bit 3 is always set
    return static_cast<uint16_t>((ah << 8) | al);
  }
  // When the oldest byte not yet taken came (InputStampNs), or INT64_MAX
  // when none waits.
  int64_t OldestInputNs() {
    while (!rx_stamps_.empty() && rx_stamps_.front().first <= rx_taken_) rx_stamps_.pop_front();
    return InputWaiting() && !rx_stamps_.empty() ? rx_stamps_.front().second : INT64_MAX;
  }
  uint8_t TakeByte() {
    ++rx_taken_;
    uint8_t b = static_cast<uint8_t>(rx_[rx_head_++]);
    if (rx_head_ == rx_.size()) {
      rx_.clear();
      rx_head_ = 0;
      UpdateReady();
    }
    return b;
  }
  // Queues output; with +telnet an FFh data byte goes out as FFh FFh.
  // Returns how many of the bytes were taken.
  std::size_t QueueLocked(const uint8_t* bytes, std::size_t count);
  bool WaitReadable(int timeout_ms);
  bool WaitWritable(int timeout_ms);
  bool Flush(int timeout_ms);
  void Suspend();
  void Resume();

 private:
  static constexpr int64_t kLatestNs = 10000000;
  static constexpr std::size_t kSendBytes = 4096;
  static constexpr int64_t kReadEveryNs = 1000000;
  // Status calls in a row, with no write between them, answered without a
  // wait while the line holds output back: more than the few a door makes
  // between two pieces of output, and no time at all for one that polls.
  static constexpr int kPollsBeforePacing = 16;
  // A line that has taken nothing for this long gets no wait at the end.
  static constexpr int64_t kRefusedTooLongNs = 30LL * 1000000000;
  std::size_t Pending() const { return tx_.size() - tx_head_; }
  // The receive half of Pump, and the transmit half with tx_mu_ held.
  void ReadIfDue(bool force);
  void SendIfDueLocked(bool force);
  void Receive();
  void FromUtf8(std::size_t fresh);
  void CheckDcd();
  void TransmitLocked();
  void DropLocked() {
    if (carrier_) WatchEvents().fetch_add(1, std::memory_order_relaxed);
    carrier_ = false;
    tx_.clear();
    tx_head_ = 0;
    held_back_ = false;
  }
  // With tx_mu_ held. The flusher starts with the first output left
  // behind: a door whose output all went out at its waits never needs it,
  // and starting a thread is a good part of starting the door.
  void Arm() {
    if (!armed_ && Pending() > 0) {
      armed_ = true;
      if (!flusher_.joinable()) flusher_ = std::thread([this] { FlusherLoop(); });
      tx_cv_.notify_one();
    }
  }
  void FlusherLoop();
  void UpdateReady() {
    bool want = !suspended_ && InputWaiting();
    if (want == ready_ || ready_fd_ < 0) return;
    ready_ = want;
    uint64_t v = 1;
    ssize_t ignored = want ? ::write(ready_fd_, &v, sizeof v) : ::read(ready_fd_, &v, sizeof v);
    (void)ignored;
  }
  // Telnet answers go out when the transmit buffer has room for them;
  // until then they wait in the codec, which holds one an option.
  void SendRepliesLocked() {
    if (!codec_.HasReplies() || Pending() + codec_.ReplyBytes() > HostFossil::kTransmitBufferSize) return;
    codec_.TakeReplies(tx_);
    Arm();
  }
  void SaveAndSetModes();
  void RestoreModes();

  // The door reads and writes the line without blocking, and never by
  // setting O_NONBLOCK on a description it shares: a socket takes
  // MSG_DONTWAIT, anything else goes through a private description
  // (io_in_, io_out_) or, when none can be had, through NonBlocking().
  ssize_t ReadLine(char* buf, std::size_t n);
  ssize_t WriteLine(const char* p, std::size_t n);
  void OpenPrivateDescriptions();

  LineSpec spec_;
  int in_fd_ = -1, out_fd_ = -1;  // as the child gets them: blocking
  int io_in_ = -1, io_out_ = -1;  // the door's own, or -1
  bool own_fds_ = false;
  bool in_socket_ = false, out_socket_ = false;
  bool tty_ = false;
  bool waiting_on_line_ = false;  // in_fd_'s readiness is in the wait set
  std::vector<int> handed_nonblocking_;  // made blocking for a child
  std::atomic<bool> carrier_{true};
  bool suspended_ = false;  // written under tx_mu_

  // Receive side: the door's thread only.
  std::string rx_;
  std::size_t rx_head_ = 0;
  // For each piece read, the count of bytes received up to its end and
  // when it came: a watcher's key is taken before the caller's only when it
  // came first.
  uint64_t rx_taken_ = 0, rx_added_ = 0;
  std::deque<std::pair<uint64_t, int64_t>> rx_stamps_;
  // The coarse clock at the last read of the line: by time, not by count
  // of calls, so that a door making few calls still reads its line and
  // one making many costs no read() a call. kReadNow reads at once.
  static constexpr int64_t kReadNow = INT64_MIN / 2;
  int64_t last_read_ns_ = kReadNow;
  Utf8Decoder utf8_in_;
  // Readable while the driver holds input, so that the idle call's poll()
  // returns at once instead of sleeping on a socket already read dry.
  int ready_fd_ = -1;
  bool ready_ = false;
  int polls_without_output_ = 0;  // the door's thread only

  // Transmit side, shared with the flusher.
  std::mutex tx_mu_;
  std::condition_variable tx_cv_;
  std::string tx_;
  std::size_t tx_head_ = 0;
  bool held_back_ = false;  // the last write found the line full
  int64_t refused_since_ns_ = 0;  // coarse clock: the line's first refusal since it last took bytes
  bool waited_ = true;      // the door has blocked since its last output
  bool armed_ = false;      // the flusher has output to see to
  bool stop_ = false;
  std::thread flusher_;
  Utf8Encoder utf8_out_;

  struct SavedModes {
    int fd = -1;
    bool tty = false;
    termios tio{};
  };
  std::vector<SavedModes> saved_;

  TelnetCodec codec_{LinePolicy()};  // the door's thread only
};

bool HostLine::Open(std::string& why) {
  switch (spec_.kind) {
    case LineKind::kStdio:
      in_fd_ = 0;
      out_fd_ = 1;
      break;
    case LineKind::kFd:
      if (fcntl(spec_.fd, F_GETFD) < 0) {
        why = "descriptor " + std::to_string(spec_.fd) + " is not open";
        return false;
      }
      // One the door opened itself (its signal pipe, a file) would have it
      // read its own output as the caller's keys.
      if (!InheritedDescriptor(spec_.fd)) {
        why = "descriptor " + std::to_string(spec_.fd) + " was not given to the door";
        return false;
      }
      in_fd_ = out_fd_ = spec_.fd;
      break;
    case LineKind::kTty: {
      // Opened without waiting for DCD, then blocking, as a child expects
      // it; the door reads it through a description of its own.
      int fd = ::open(spec_.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) {
        why = spec_.path + ": " + std::strerror(errno);
        return false;
      }
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      in_fd_ = out_fd_ = fd;
      own_fds_ = true;
      break;
    }
    case LineKind::kTcp:
    case LineKind::kListen: {
      addrinfo hints{};
      hints.ai_family = AF_UNSPEC;
      hints.ai_socktype = SOCK_STREAM;
      if (spec_.kind == LineKind::kListen) hints.ai_flags = AI_PASSIVE;
      addrinfo* found = nullptr;
      int rc = getaddrinfo(spec_.host.c_str(), spec_.port.c_str(), &hints, &found);
      if (rc != 0) {
        why = spec_.host + ":" + spec_.port + ": " + gai_strerror(rc);
        return false;
      }
      int fd = -1;
      std::string last = "no address";
      for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
        int s = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (s < 0) continue;
        if (spec_.kind == LineKind::kTcp) {
          if (ConnectWithin(s, a->ai_addr, a->ai_addrlen, kConnectTimeoutMs)) {
            fd = s;
            break;
          }
        } else {
          int one = 1;
          setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
          if (bind(s, a->ai_addr, a->ai_addrlen) == 0 && listen(s, 1) == 0) {
            WaitNotice(std::string(kWaitingFor) + (spec_.telnet ? "telnet " : "") + "caller on " + spec_.host + ":" +
                       spec_.port);
            // One caller: the listening socket goes once it has answered.
            int c;
            while ((c = accept4(s, nullptr, nullptr, SOCK_CLOEXEC)) < 0 && errno == EINTR && !EndRequested()) {
            }
            if (c >= 0) {
              ::close(s);
              fd = c;
              break;
            }
          }
        }
        last = std::strerror(errno);
        ::close(s);
      }
      freeaddrinfo(found);
      if (fd < 0) {
        why = spec_.host + ":" + spec_.port + ": " + last;
        return false;
      }
      in_fd_ = out_fd_ = fd;
      own_fds_ = true;
      break;
    }
  }
  // One question tells a socket and its protocol.
  int protocol = 0;
  socklen_t protocol_len = sizeof protocol;
  out_socket_ = getsockopt(out_fd_, SOL_SOCKET, SO_PROTOCOL, &protocol, &protocol_len) == 0;
  in_socket_ = in_fd_ == out_fd_ ? out_socket_ : IsSocket(in_fd_);
  // A key's echo and the end of a screen are small writes: on TCP, Nagle's
  // wait for the caller's delayed ACK would hold them back about 40 ms.
  if (out_socket_ && protocol == IPPROTO_TCP) {
    int one = 1;
    (void)setsockopt(out_fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  OpenPrivateDescriptions();
  SaveAndSetModes();
  AddWaitDescriptor(in_fd_);
  waiting_on_line_ = true;
  ready_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  AddWaitDescriptor(ready_fd_);
  tty_ = isatty(in_fd_) == 1;
  AddBeforeBlocking(this, [this] { SendGathered(); });
  if (spec_.telnet) {
    using telnet::kOptBinary, telnet::kOptEcho, telnet::kOptSga;
    for (uint8_t opt : {kOptEcho, kOptSga, kOptBinary}) codec_.Ask(TelnetCodec::Side::kUs, opt);
    for (uint8_t opt : {kOptSga, kOptBinary}) codec_.Ask(TelnetCodec::Side::kThem, opt);
    {
      std::lock_guard<std::mutex> lk(tx_mu_);
      SendRepliesLocked();
    }
    Pump(true);
  }
  return true;
}

void HostLine::OpenPrivateDescriptions() {
  if (!in_socket_) {
    bool both = !out_socket_ && SameFile(in_fd_, out_fd_) && isatty(in_fd_) == 1;
    io_in_ = PrivateDescription(in_fd_, both ? O_RDWR : O_RDONLY);
    if (both && io_in_ < 0) io_in_ = PrivateDescription(in_fd_, O_RDONLY);
    else if (both) io_out_ = io_in_;
  }
  if (!out_socket_ && io_out_ < 0) io_out_ = PrivateDescription(out_fd_, O_WRONLY);
}

ssize_t HostLine::ReadLine(char* buf, std::size_t n) {
  if (in_socket_) return ::recv(in_fd_, buf, n, MSG_DONTWAIT);
  if (io_in_ >= 0) return ::read(io_in_, buf, n);
  return NonBlocking(in_fd_, [&] { return ::read(in_fd_, buf, n); });
}

ssize_t HostLine::WriteLine(const char* p, std::size_t n) {
  if (out_socket_) return ::send(out_fd_, p, n, MSG_NOSIGNAL | MSG_DONTWAIT);
  if (io_out_ >= 0) return ::write(io_out_, p, n);
  return NonBlocking(out_fd_, [&] { return ::write(out_fd_, p, n); });
}

void HostLine::SaveAndSetModes() {
  for (int fd : {in_fd_, out_fd_}) {
    if (std::any_of(saved_.begin(), saved_.end(), [fd](const SavedModes& s) { return s.fd == fd; })) continue;
    SavedModes s;
    s.fd = fd;
    s.tty = tcgetattr(fd, &s.tio) == 0;
    saved_.push_back(s);
    if (s.tty) {
      // The line is the caller's: no echo, no line editing, no signals
      // from the caller's keys, every byte as it comes.
      termios raw = s.tio;
      cfmakeraw(&raw);
      raw.c_cc[VMIN] = 1;
      raw.c_cc[VTIME] = 0;
      tcsetattr(fd, TCSANOW, &raw);
    }
  }
}

void HostLine::RestoreModes() {
  for (const auto& s : saved_)
    if (s.tty) tcsetattr(s.fd, TCSADRAIN, &s.tio);
  saved_.clear();
}

void HostLine::Close() {
  if (in_fd_ < 0) return;
  // What the door wrote last still reaches the caller, as a resident
  // driver would send it after the door ended; not to a line that has
  // refused everything for long (a caller who stopped reading, and the
  // door ending for it).
  RemoveBeforeBlocking(this);
  bool given_up = false;
  {
    std::lock_guard<std::mutex> lk(tx_mu_);
    given_up = held_back_ && CoarseNowNs() - refused_since_ns_ >= kRefusedTooLongNs;
  }
  if (!suspended_ && !given_up) Flush(5000);
  {
    std::lock_guard<std::mutex> lk(tx_mu_);
    stop_ = true;
    tx_cv_.notify_one();
  }
  if (flusher_.joinable()) flusher_.join();
  RemoveWaitDescriptor(in_fd_);
  RemoveWaitDescriptor(ready_fd_);
  if (ready_fd_ >= 0) ::close(ready_fd_);
  ready_fd_ = -1;
  RestoreModes();
  if (io_out_ >= 0 && io_out_ != io_in_) ::close(io_out_);
  if (io_in_ >= 0) ::close(io_in_);
  io_in_ = io_out_ = -1;
  if (own_fds_) ::close(in_fd_);
  in_fd_ = out_fd_ = -1;
}

void HostLine::ReadIfDue(bool force) {
  if (suspended_) return;
  // After the door's idle call (int 2Fh 1680h, which returns when input
  // came) the line is read at the next call.
  bool due = force || g_idle_seen;
  if (!due) {
    int64_t now = CoarseNowNs();
    due = now - last_read_ns_ >= kReadEveryNs;
    if (due) last_read_ns_ = now;
  } else {
    last_read_ns_ = CoarseNowNs();
  }
  if (due) {
    g_idle_seen = false;
    Receive();
    CheckDcd();
    // A line that is down wakes every poll(): the wait leaves it alone.
    if (!carrier_ && waiting_on_line_) {
      RemoveWaitDescriptor(in_fd_);
      waiting_on_line_ = false;
    }
  }
  UpdateReady();
}

void HostLine::SendIfDueLocked(bool force) {
  if (suspended_) return;
  if (spec_.telnet) SendRepliesLocked();
  if (Pending() > 0 && (force || Pending() >= kSendBytes)) TransmitLocked();
  Arm();
}

void HostLine::Pump(bool force) {
  if (suspended_) return;
  ReadIfDue(force);
  std::lock_guard<std::mutex> lk(tx_mu_);
  SendIfDueLocked(force);
}

uint16_t HostLine::StatusCall() {
  ReadIfDue(false);
  {
    std::lock_guard<std::mutex> lk(tx_mu_);
    SendIfDueLocked(false);
    // A door still giving output is answered at once, as a FOSSIL answers:
    // it fills the buffer at its own speed, and the door's transmit bound
    // counts from when the line stopped taking bytes, not from when a
    // buffer filled a millisecond a piece ran out of room.
    if (!held_back_ || Pending() == 0 || !carrier_ || ++polls_without_output_ <= kPollsBeforePacing) [[likely]]
      return StatusLocked();
  }
  // A door asking again and again with nothing to send waits for the line
  // to drain: a moment's wait for it a call, so it does not spin while the
  // caller catches up.
  WaitWritable(1);
  Pump(true);
  std::lock_guard<std::mutex> lk(tx_mu_);
  return StatusLocked();
}

std::size_t HostLine::WriteCall(const uint8_t* bytes, std::size_t count) {
  polls_without_output_ = 0;
  ReadIfDue(false);
  std::unique_lock<std::mutex> lk(tx_mu_);
  SendIfDueLocked(false);
  // A full buffer waits a moment for the line rather than have the door
  // spin on it.
  if (count > 0 && carrier_ && HostFossil::kTransmitBufferSize - Pending() < 2) [[unlikely]] {
    lk.unlock();
    Pump(true);
    lk.lock();
    if (HostFossil::kTransmitBufferSize - Pending() < 2) {
      lk.unlock();
      WaitWritable(10);
      Pump(true);
      lk.lock();
    }
  }
  return QueueLocked(bytes, count);
}

void HostLine::SendGathered() {
  std::lock_guard<std::mutex> lk(tx_mu_);
  waited_ = true;
  if (suspended_ || !carrier_ || Pending() == 0) return;
  TransmitLocked();
  // What the line did not take, the flusher sends when it can.
  Arm();
}

void HostLine::CheckDcd() {
  if (!carrier_ || !tty_) return;
  termios tio{};
  int bits = 0;
  // A modem line that honours DCD (CLOCAL off) has carrier only with DCD
  // up; a pty answers TIOCMGET with an error and hangs up by EIO instead.
  if (tcgetattr(in_fd_, &tio) == 0 && !(tio.c_cflag & CLOCAL) && ioctl(in_fd_, TIOCMGET, &bits) == 0 &&
      !(bits & TIOCM_CAR)) {
    std::lock_guard<std::mutex> lk(tx_mu_);
    DropLocked();
  }
}

void HostLine::Receive() {
  if (!carrier_) return;
  char buf[4096];
  // Reads only with room for a whole chunk: a door that takes its input a
  // byte at a time must not cost a read() a byte.
  while (HostFossil::kReceiveBufferSize - (rx_.size() - rx_head_) >= sizeof buf) {
    ssize_t n = ReadLine(buf, sizeof buf);
    if (n > 0) {
      if (rx_head_ > 0 && rx_head_ == rx_.size()) {
        rx_.clear();
        rx_head_ = 0;
      }
      std::size_t fresh = rx_.size();
      if (spec_.telnet) {
        codec_.Decode(reinterpret_cast<const uint8_t*>(buf), static_cast<std::size_t>(n), rx_);
        std::lock_guard<std::mutex> lk(tx_mu_);
        SendRepliesLocked();
      } else {
        rx_.append(buf, static_cast<std::size_t>(n));
      }
      if (spec_.utf8) FromUtf8(fresh);
      if (rx_.size() > fresh) {
        rx_added_ += rx_.size() - fresh;
        rx_stamps_.emplace_back(rx_added_, InputStampNs());
      }
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    // End of input (the peer closed), a reset, or a pty's hangup (EIO).
    std::lock_guard<std::mutex> lk(tx_mu_);
    DropLocked();
    break;
  }
  if (rx_head_ > HostFossil::kReceiveBufferSize) {
    rx_.erase(0, rx_head_);
    rx_head_ = 0;
  }
}

// The data bytes from fresh on, as the caller's terminal sent them (telnet
// already taken off), become the code page 437 keys they stand for.
void HostLine::FromUtf8(std::size_t fresh) {
  std::string keys;
  utf8_in_.Decode(reinterpret_cast<const uint8_t*>(rx_.data()) + fresh, rx_.size() - fresh, keys);
  rx_.replace(fresh, std::string::npos, keys);
}

void HostLine::TransmitLocked() {
  bool took = false;
  while (tx_head_ < tx_.size()) {
    const char* p = tx_.data() + tx_head_;
    std::size_t len = tx_.size() - tx_head_;
    ssize_t n = WriteLine(p, len);
    if (n > 0) {
      tx_head_ += static_cast<std::size_t>(n);
      took = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (took || !held_back_) refused_since_ns_ = CoarseNowNs();
      held_back_ = true;
      break;
    }
    DropLocked();
    return;
  }
  if (tx_head_ == tx_.size()) {
    held_back_ = false;
    tx_.clear();
    tx_head_ = 0;
  } else if (tx_head_ > HostFossil::kTransmitBufferSize) {
    tx_.erase(0, tx_head_);
    tx_head_ = 0;
  }
}

void HostLine::FlusherLoop() {
  std::unique_lock<std::mutex> lk(tx_mu_);
  while (!stop_) {
    tx_cv_.wait(lk, [this] { return stop_ || armed_; });
    if (stop_) break;
    if (held_back_) {
      lk.unlock();
      WaitWritable(10);
      lk.lock();
    } else {
      // The door sends this itself when it next waits; a door busy for
      // longer still gets out what it said before.
      tx_cv_.wait_for(lk, std::chrono::nanoseconds(kLatestNs), [this] { return stop_; });
    }
    if (stop_) break;
    if (!suspended_ && carrier_ && Pending() > 0) TransmitLocked();
    armed_ = Pending() > 0 && !suspended_ && carrier_;
  }
}

std::size_t HostLine::QueueLocked(const uint8_t* bytes, std::size_t count) {
  if (!carrier_) return count;  // a dead line swallows what it is given
  std::size_t room = HostFossil::kTransmitBufferSize - Pending();
  std::size_t taken = 0;
  if (spec_.utf8) {
    // Byte by byte, so that a byte the buffer has no room for leaves the
    // encoder as it was. With telnet outside it there is nothing to
    // double: UTF-8 and the control bytes passed through never hold FFh.
    char piece[Utf8Encoder::kMostPerByte];
    for (; taken < count; ++taken) {
      Utf8Encoder before = utf8_out_;
      std::size_t n = utf8_out_.Encode(bytes[taken], piece);
      if (n > room) {
        utf8_out_ = before;
        break;
      }
      tx_.append(piece, n);
      room -= n;
    }
  } else if (!spec_.telnet) {
    taken = std::min(count, room);
    tx_.append(reinterpret_cast<const char*>(bytes), taken);
  } else {
    for (; taken < count; ++taken) {
      uint8_t b = bytes[taken];
      std::size_t need = b == kIac ? 2 : 1;
      if (need > room) break;
      tx_.push_back(static_cast<char>(b));
      if (need == 2) tx_.push_back(static_cast<char>(kIac));
      room -= need;
    }
  }
  // Written in pieces of kSendBytes; the rest goes when the door waits.
  if (!suspended_ && (waited_ || Pending() >= kSendBytes)) TransmitLocked();
  waited_ = false;
  Arm();
  return taken;
}

bool HostLine::WaitReadable(int timeout_ms) {
  pollfd p{in_fd_, POLLIN, 0};
  return poll(&p, 1, timeout_ms) > 0;
}

bool HostLine::WaitWritable(int timeout_ms) {
  pollfd p{out_fd_, POLLOUT, 0};
  return poll(&p, 1, timeout_ms) > 0;
}

bool HostLine::Flush(int timeout_ms) {
  std::unique_lock<std::mutex> lk(tx_mu_);
  for (int waited = 0; carrier_ && Pending() > 0 && waited < timeout_ms; waited += 10) {
    TransmitLocked();
    if (Pending() == 0) break;
    lk.unlock();
    WaitWritable(10);
    lk.lock();
  }
  return Pending() == 0;
}

void HostLine::Suspend() {
  if (suspended_ || in_fd_ < 0) return;
  Flush(5000);
  RemoveWaitDescriptor(in_fd_);
  RemoveWaitDescriptor(ready_fd_);
  waiting_on_line_ = false;
  // The door never made in_fd_ and out_fd_ non-blocking; one that came
  // so from the BBS is blocking for the child's run, as a child expects.
  std::lock_guard<std::mutex> lk(tx_mu_);
  for (int fd : {in_fd_, out_fd_}) {
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || !(flags & O_NONBLOCK)) continue;
    fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    handed_nonblocking_.push_back(fd);
  }
  suspended_ = true;
  UpdateReady();
}

void HostLine::Resume() {
  if (!suspended_) return;
  // Whatever happened to the line meanwhile (a hang-up during the child's
  // run) is seen at the next call.
  last_read_ns_ = kReadNow;
  // The child had the raw line: a character or sequence begun before it
  // is over.
  utf8_in_.Reset();
  {
    std::lock_guard<std::mutex> lk(tx_mu_);
    suspended_ = false;
    utf8_out_.Reset();
    for (int fd : handed_nonblocking_) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    handed_nonblocking_.clear();
    Arm();
  }
  if (carrier_) {
    AddWaitDescriptor(in_fd_);
    waiting_on_line_ = true;
  }
  AddWaitDescriptor(ready_fd_);
  UpdateReady();
}

HostFossil::HostFossil(Memory& memory, PortTable table) : memory_(memory), table_(std::move(table)) {
  for (const auto& e : table_.errors) Note(e);
  InstallEndSignals();
}

HostFossil::~HostFossil() = default;

void HostFossil::Note(const std::string& text) {
  Report(text);
  notes_.push_back("FOSSIL: " + Printable(text));
}

std::vector<std::string> HostFossil::TakeNotes() { return std::exchange(notes_, {}); }

HostLine* HostFossil::Line(uint16_t port, bool open) {
  auto it = lines_.find(port);
  if (it != lines_.end()) return it->second.get();
  if (!open) return nullptr;
  const LineSpec* found = table_.Find(port);
  if (!found) return nullptr;
  LineSpec spec = *found;
  if (table_.utf8_every_line) spec.utf8 = true;
  resolved_.valid = false;
  auto line = std::make_unique<HostLine>(spec, port);
  std::string why;
  if (!line->Open(why)) {
    Note("COM" + std::to_string(port + 1) + ": " + why);
    open_errors_[port] = why;
    return nullptr;
  }
  acked_at_open_[port] = TcpBytesSent(line->out_fd());
  return (lines_[port] = std::move(line)).get();
}

bool HostFossil::Answer(Registers& r) {
  uint8_t function = r.ah();
  if ((function == 0x04 || function == 0x1C) && r.dx == kProbePort) {
    if (!table_.every_port_stdio && table_.ports.empty()) return false;
    r.ax = kSignature;
    r.bx = kRevisionAndTop;
    return true;
  }
  if (function == 0x04 || function == 0x1C) {
    if (!table_.Find(r.dx)) return false;
    HostLine* line = Line(r.dx, true);
    if (!line) return false;
    r.ax = kSignature;
    r.bx = kRevisionAndTop;
    return true;
  }
  // A door speaks to one port: the table and the line are looked up once.
  if (!resolved_.valid || resolved_.port != r.dx) {
    resolved_.port = r.dx;
    resolved_.has_driver = table_.Find(r.dx) != nullptr;
    resolved_.line = Line(r.dx, false);
    resolved_.valid = true;
  }
  if (!resolved_.has_driver) return false;
  HostLine* line = resolved_.line;
  switch (function) {
    case 0x03: {
      if (!line) {
        r.ax = 0x6000;  // never initialised: nothing waiting, no carrier
        return true;
      }
      r.ax = line->StatusCall();
      return true;
    }
    case 0x02: {
      // Receive with wait, as the standard has it; the door asks only
      // after function 03h said a character is waiting.
      if (!line) {
        r.ax = 0;
        return true;
      }
      line->Pump(true);
      while (!line->InputWaiting() && line->Carrier()) {
        line->WaitReadable(100);
        line->Pump(true);
      }
      r.ax = line->InputWaiting() ? line->TakeByte() : 0;
      return true;
    }
    case 0x0B: {
      if (!line) {
        r.ax = 0;
        return true;
      }
      uint8_t ch = r.al();
      r.ax = line->WriteCall(&ch, 1) == 1 ? 1 : 0;
      return true;
    }
    case 0x19: {
      if (!line) {
        r.ax = 0;
        return true;
      }
      // ES:DI in the real-mode space; a block that wraps past offset FFFFh
      // wraps within the segment, as on the PC.
      std::vector<uint8_t> wrapped;
      const uint8_t* bytes = nullptr;
      if (static_cast<uint32_t>(r.di) + r.cx <= 0x10000) {
        bytes = memory_.At(Linear(r.es, r.di));
      } else {
        wrapped.resize(r.cx);
        for (uint16_t i = 0; i < r.cx; ++i) wrapped[i] = memory_.Peek(r.es, static_cast<uint16_t>(r.di + i));
        bytes = wrapped.data();
      }
      r.ax = static_cast<uint16_t>(line->WriteCall(bytes, r.cx));
      return true;
    }
    default:
      // 0Fh flow control and the rest: the host's lines pace themselves.
      return true;
  }
}

LineOffer HostFossil::OfferDescriptor(uint16_t port, int descriptor, bool telnet) {
  if (table_.ports.count(port) || lines_.count(port)) return LineOffer::kPortTableNamed;
  bool open = descriptor >= 0 && fcntl(descriptor, F_GETFD) >= 0;
  LineOffer offer = !open                                ? LineOffer::kNotOpen
                    : !InheritedDescriptor(descriptor) ? LineOffer::kNotGiven
                                                       : LineOffer::kTaken;
  // A terminal's telnet, if any, ends at the program that relays it (a
  // BBS that runs the door on a pty): IAC on it would reach the caller as
  // text or be taken apart twice.
  if (offer == LineOffer::kTaken && isatty(descriptor) == 1) {
    telnet = false;
    offer = LineOffer::kTakenAsTerminal;
  } else if (offer == LineOffer::kTaken && telnet && table_.door32_plain) {
    telnet = false;
    offer = LineOffer::kTakenPlain;
  }
  LineSpec spec;
  spec.kind = LineKind::kFd;
  spec.fd = descriptor;
  spec.telnet = telnet;
  table_.ports[port] = spec;
  resolved_.valid = false;
  return offer;
}

bool StandardInputIsACallersLine() {
  if (IsSocket(0)) return true;
  if (!IsPtySlave(0)) return false;
  // A shell with job control runs each command in a process group of its
  // own; a BBS that forks onto a pty and execs leaves the door in the
  // session's first group.
  pid_t foreground = tcgetpgrp(0);
  if (foreground < 0) return true;  // not our controlling terminal
  return getpgrp() == getsid(0);
}

std::string HostFossil::WhyNoDriver(uint16_t port) const {
  std::string com = "COM" + std::to_string(port + 1);
  if (!table_.Find(port)) return com + kNotInTable + Printable(table_.text) + "\"";
  if (auto it = open_errors_.find(port); it != open_errors_.end()) return com + ": " + Printable(it->second);
  return {};
}

std::optional<uint64_t> HostFossil::BytesSent() const {
  if (lines_.empty()) return std::nullopt;
  uint64_t total = 0;
  for (const auto& [port, line] : lines_) {
    auto at_open = acked_at_open_.find(port);
    std::optional<uint64_t> now = TcpBytesSent(line->out_fd());
    if (!now || at_open == acked_at_open_.end() || !at_open->second) return std::nullopt;
    total += *now - *at_open->second;
  }
  return total;
}

int HostFossil::InputDescriptor(uint16_t port) const {
  auto it = lines_.find(port);
  return it == lines_.end() ? -1 : it->second->in_fd();
}

int HostFossil::OutputDescriptor(uint16_t port) const {
  auto it = lines_.find(port);
  return it == lines_.end() ? -1 : it->second->out_fd();
}

bool HostFossil::Telnet(uint16_t port) const {
  auto it = lines_.find(port);
  return it != lines_.end() && it->second->telnet();
}

int64_t HostFossil::OldestInputNs() const {
  int64_t oldest = INT64_MAX;
  for (const auto& [port, line] : lines_) oldest = std::min(oldest, line->OldestInputNs());
  return oldest;
}

bool HostFossil::AnyLineUp() const {
  for (const auto& [port, line] : lines_)
    if (line->LineUp()) return true;
  return false;
}

bool HostFossil::Flush(uint16_t port, int timeout_ms) {
  HostLine* line = Line(port, false);
  return !line || line->Flush(timeout_ms);
}

void HostFossil::Suspend(uint16_t port) {
  if (HostLine* line = Line(port, false)) line->Suspend();
}

void HostFossil::Resume(uint16_t port) {
  if (HostLine* line = Line(port, false)) line->Resume();
}

}  // namespace platform::host

namespace platform::host {

std::unique_ptr<HostFossil> InstallHostFossil(Machine& machine) {
  const char* value = getenv("FOSSIL");
  PortTable table = ParsePortTable(value ? value : "", value != nullptr);
  table.utf8_every_line = Utf8Asked(getenv("QZDOOR_UTF8"));
  table.door32_plain = SwitchedOff(getenv("QZDOOR_DOOR32_TELNET"));
  auto driver = std::make_unique<HostFossil>(machine.memory(), std::move(table));
  HostFossil* d = driver.get();
  machine.HookInterrupt(0x14, [d](Registers& r) { return d->Answer(r); });
  // Sees the idle call on its way to whoever serves it.
  machine.HookInterrupt(0x2F, [](Registers& r) {
    if (r.ax == 0x1680) NoteIdleCall();
    return false;
  });
  return driver;
}

}  // namespace platform::host
