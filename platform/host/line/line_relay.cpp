#include "platform/host/line/line_relay.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "platform/host/descriptor.h"
#include "platform/host/host_clock.h"
#include "platform/host/line/codec/telnet_codec.h"

namespace platform::host {

namespace {

// One read takes what the child has written (see kChildPipeBytes).
constexpr std::size_t kChunk = 256 * 1024;
// After the child's end, what it wrote still goes out; a pipe kept open by
// something it left running is given up once it has been quiet this long.
constexpr long kQuietAfterEndMs = 200;
// A transfer program writes in small pieces (a ZMODEM subpacket of 1 KiB or
// so, one write each). Waking for each would cost the relay more than the
// program spends making it; a short pause after a piece lets the next ones
// gather in the pipe, and the caller's answers still go through at once.
// A wake-up costs the relay some 10 us of CPU on a virtual machine, so the
// pause is as long as a caller cannot notice.
constexpr long kGatherNs = 1000 * 1000;
// Room for what gathers meanwhile (a fast sender writes some 300 KB a
// millisecond): the child's pipe is made this big at the start, and twice
// as big once the line has shown it takes kFastLineBytes more than its own
// buffer holds within kFastLineMs (a slow caller who cancels waits for
// everything queued to go out at the line's pace). Past the system's limit
// on pipe pages for the user, it stays as it was made.
constexpr int kChildPipeBytes = 256 * 1024;
constexpr int kFastChildPipeBytes = 512 * 1024;
constexpr std::size_t kFastLineBytes = 512 * 1024;
constexpr long kFastLineMs = 50;
// The most the codec's waiting answers take: three bytes an option and side.
constexpr std::size_t kReplyRoom = 3 * 2 * 256;

long NowMs() { return MonotonicMs(); }

// A socket line is read and written with MSG_DONTWAIT: its description,
// which the BBS shares, is left as it came.
int SetNonBlocking(int fd, bool on) {
  if (IsSocket(fd)) return -1;
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return -1;
  int old = flags;
  flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  if (flags != old) fcntl(fd, F_SETFL, flags);
  return old;
}

// The relay's buffers, in a mapping of their own made at the start: its
// pages are new to the process, so the first write to one is a plain
// fault, and only pages bytes go to are ever touched. Heap memory may have
// been there when the child's keeper was forked, and the first write to a
// page the keeper still shares is a copy of it and a TLB flush on every
// CPU the door's threads run on: ten times the cost of a new page.
class Mapping {
 public:
  explicit Mapping(std::size_t bytes) : bytes_(bytes) {
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    data_ = static_cast<uint8_t*>(p);
  }
  ~Mapping() { munmap(data_, bytes_); }
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  uint8_t* data() const { return data_; }

 private:
  uint8_t* data_;
  std::size_t bytes_;
};

// Bytes waiting for a descriptor, in room given at the start: added at the
// back, taken from the front, moved down only when the back has no room.
class Pending {
 public:
  Pending(uint8_t* data, std::size_t capacity) : data_(data), capacity_(capacity) {}
  std::size_t size() const { return tail_ - head_; }
  bool empty() const { return head_ == tail_; }
  std::size_t Room() const { return capacity_ - size(); }
  uint8_t* Back(std::size_t need) {
    if (tail_ + need > capacity_) {
      std::memmove(data_, data_ + head_, size());
      tail_ -= head_;
      head_ = 0;
    }
    return data_ + tail_;
  }
  void Added(std::size_t n) { tail_ += n; }
  void Append(const std::string& s) {
    std::memcpy(Back(s.size()), s.data(), s.size());
    Added(s.size());
  }
  const uint8_t* Front() const { return data_ + head_; }
  void Taken(std::size_t n) {
    head_ += n;
    if (head_ == tail_) head_ = tail_ = 0;
  }
  void Clear() { head_ = tail_ = 0; }

 private:
  uint8_t* data_;
  std::size_t capacity_;
  std::size_t head_ = 0, tail_ = 0;
};

// Whether the line takes kFastLineBytes more than its own buffer within
// kFastLineMs, told what each send took: the buffer fills at once, however
// slow the line.
class LinePace {
 public:
  explicit LinePace(std::size_t buffer) : window_(kFastLineBytes + buffer) {}
  void Took(std::size_t bytes, long now_ms) {
    if (since_ms_ < 0) since_ms_ = now_ms;
    taken_ += bytes;
    if (taken_ < window_) return;
    fast_ = fast_ || now_ms - since_ms_ <= kFastLineMs;
    taken_ = 0;
    since_ms_ = now_ms;
  }
  bool Fast() const { return fast_; }

 private:
  const std::size_t window_;
  std::size_t taken_ = 0;
  long since_ms_ = -1;
  bool fast_ = false;
};

// One end the relay reads or writes: a socket is used with MSG_DONTWAIT
// (its description stays as the BBS left it), anything else has been made
// non-blocking.
struct End {
  int fd;
  bool socket;
};

ssize_t ReadSome(End e, uint8_t* into, std::size_t n) {
  return e.socket ? ::recv(e.fd, into, n, MSG_DONTWAIT) : ::read(e.fd, into, n);
}

// What the caller sent, undoubled, for the child; false at end of file or
// on a hard error.
bool ReadFromLine(End fd, uint8_t* raw, std::string& to_child, TelnetCodec& decoder) {
  ssize_t n = ReadSome(fd, raw, kChunk);
  if (n > 0) {
    decoder.Decode(raw, static_cast<std::size_t>(n), to_child);
    return true;
  }
  return n < 0 && (errno == EAGAIN || errno == EINTR);
}

// What the child wrote, FFh doubled, for the line; got: how much it was
// (0 when it had nothing).
bool ReadFromChild(End fd, uint8_t* raw, Pending& to_line, std::size_t& got) {
  ssize_t n = ReadSome(fd, raw, kChunk);
  got = n > 0 ? static_cast<std::size_t>(n) : 0;
  if (n > 0) {
    to_line.Added(TelnetCodec::Encode(raw, got, to_line.Back(2 * got)));
    return true;
  }
  return n < 0 && (errno == EAGAIN || errno == EINTR);
}

ssize_t WriteSome(End e, const void* data, std::size_t n) {
  return e.socket ? ::send(e.fd, data, n, MSG_DONTWAIT | MSG_NOSIGNAL) : ::write(e.fd, data, n);
}

// False when the descriptor is gone.
bool WriteFrom(End fd, Pending& buf) {
  ssize_t n = WriteSome(fd, buf.Front(), buf.size());
  if (n > 0) {
    buf.Taken(static_cast<std::size_t>(n));
    return true;
  }
  return n < 0 && (errno == EAGAIN || errno == EINTR);
}

bool WriteFrom(End fd, std::string& buf) {
  ssize_t n = WriteSome(fd, buf.data(), buf.size());
  if (n > 0) {
    buf.erase(0, static_cast<std::size_t>(n));
    return true;
  }
  return n < 0 && (errno == EAGAIN || errno == EINTR);
}

}  // namespace

int RelayUntilExit(int line_in, int line_out, int child_in, int child_out, const RelayedChild& child) {
  const End in{line_in, IsSocket(line_in)}, out{line_out, IsSocket(line_out)};
  const End from_child{child_out, IsSocket(child_out)}, to_child_end{child_in, IsSocket(child_in)};
  int old_in = SetNonBlocking(line_in, true);
  int old_out = line_out == line_in ? -1 : SetNonBlocking(line_out, true);
  SetNonBlocking(child_in, true);
  SetNonBlocking(child_out, true);
  (void)fcntl(child_out, F_SETPIPE_SZ, kChildPipeBytes);
  // The line was negotiated before the child started; this codec carries
  // on from there, keeping every byte (no CR folding) for the child.
  TelnetPolicy policy = LinePolicy();
  policy.fold_cr = false;
  TelnetCodec decoder(policy);
  decoder.AssumeAgreed();
  // A read's bytes, then the child's of one read with every FFh doubled
  // and the answers to the caller.
  Mapping buffers(kChunk + 2 * kChunk + kReplyRoom);
  uint8_t* const raw = buffers.data();
  Pending to_line(raw + kChunk, 2 * kChunk + kReplyRoom);
  std::string to_child, replies;
  bool line_open = true, child_out_open = true;
  int status = 0;
  bool exited = false;
  long quiet_since_ms = 0;
  // A small piece came and went: the child's pipe is not watched for a
  // while, so that the next pieces gather in it.
  bool gather = false;
  int line_buffer = 0;
  socklen_t line_buffer_len = sizeof line_buffer;
  if (!out.socket || getsockopt(line_out, SOL_SOCKET, SO_SNDBUF, &line_buffer, &line_buffer_len) != 0) line_buffer = 0;
  LinePace pace(static_cast<std::size_t>(std::max(line_buffer, 0)));
  bool pipe_grown = false;
  auto to_line_out = [&] {
    const std::size_t before = to_line.size();
    if (!WriteFrom(out, to_line)) return false;
    pace.Took(before - to_line.size(), NowMs());
    if (!pipe_grown && pace.Fast()) {
      pipe_grown = true;
      (void)fcntl(child_out, F_SETPIPE_SZ, kFastChildPipeBytes);
    }
    return true;
  };
  // The child is read once the line has taken what came before (its pipe
  // holds the rest meanwhile), and again for as long as a read fills the
  // buffer and the line takes it all: one wake-up carries as much as the
  // line has room for.
  auto child_to_line = [&] {
    for (;;) {
      std::size_t got = 0;
      if (!ReadFromChild(from_child, raw, to_line, got)) {
        child_out_open = false;
        return;
      }
      if (got == 0) return;
      quiet_since_ms = NowMs();
      if (!line_open) return;
      if (!to_line_out()) {
        line_open = false;
        return;
      }
      if (!to_line.empty()) return;
      if (got < kChunk) {
        gather = !exited;
        return;
      }
    }
  };
  pollfd p[4 + RelayedChild::kMaxWake];
  int n_wake = 0;
  for (;;) {
    if (!exited && child.may_have_ended(p, n_wake)) {
      exited = child.ended(false, status);
      if (exited) {
        quiet_since_ms = NowMs();
        gather = false;
      }
    }
    if (exited && to_line.empty() && (!child_out_open || NowMs() - quiet_since_ms >= kQuietAfterEndMs)) break;
    if (!line_open && child_in >= 0) {
      ::close(child_in);  // the caller is gone: the child reads end of file
      child_in = -1;
      to_child.clear();
    }
    n_wake = child.wake_descriptors(p, exited);
    int n = n_wake;
    int i_line_in = -1, i_child_out = -1, i_line_out = -1, i_child_in = -1;
    auto add = [&](int fd, short ev) {
      p[n] = pollfd{fd, ev, 0};
      return n++;
    };
    const bool child_turn = child_out_open && to_line.empty();
    if (line_open && child_in >= 0 && to_child.size() < kChunk) i_line_in = add(line_in, POLLIN);
    if (child_turn && !gather) i_child_out = add(child_out, POLLIN);
    if (line_open && !to_line.empty()) i_line_out = add(line_out, POLLOUT);
    if (child_in >= 0 && !to_child.empty()) i_child_in = add(child_in, POLLOUT);
    long timeout_ms = child.look_within_ms();
    if (exited) {
      long left = std::max(0L, kQuietAfterEndMs - (NowMs() - quiet_since_ms));
      timeout_ms = timeout_ms < 0 ? left : std::min(timeout_ms, left);
    }
    if (n == 0 && timeout_ms < 0) timeout_ms = 20;
    // The pause is the same wait, shortened: only what cannot wait ends
    // it sooner (the caller, a signal, the child's end).
    timespec wait{};
    const bool pause = gather && (timeout_ms < 0 || timeout_ms * 1000000 > kGatherNs);
    if (pause) {
      wait.tv_nsec = kGatherNs;
    } else if (timeout_ms >= 0) {
      wait.tv_sec = timeout_ms / 1000;
      wait.tv_nsec = timeout_ms % 1000 * 1000000;
    }
    int got = ppoll(p, static_cast<nfds_t>(n), pause || timeout_ms >= 0 ? &wait : nullptr, nullptr);
    if (got < 0 && errno != EINTR) break;
    const int n_looked = got < 0 ? -1 : n_wake;
    if (got < 0) n_wake = 0;
    auto ready = [&](int i, short ev) { return got > 0 && i >= 0 && (p[i].revents & (ev | POLLHUP | POLLERR)); };
    if (ready(i_line_in, POLLIN)) {
      if (!ReadFromLine(in, raw, to_child, decoder)) line_open = false;
      // Straight on to the child: most of the time its pipe has room.
      if (child_in >= 0 && !to_child.empty() && !WriteFrom(to_child_end, to_child)) to_child.clear();
    }
    // Answers to the caller's requests go between the child's pieces, and
    // wait in the codec while the caller is not reading.
    if (decoder.HasReplies() && to_line.Room() >= decoder.ReplyBytes()) {
      replies.clear();
      decoder.TakeReplies(replies);
      to_line.Append(replies);
    }
    const bool line_took = ready(i_line_out, POLLOUT);
    if (line_took && !to_line_out()) line_open = false;
    // After a pause, whatever ended it, and once the line has taken all
    // (the child has written meanwhile), the pipe is read without asking.
    if (child_out_open && to_line.empty() && (gather || line_took || ready(i_child_out, POLLIN))) {
      gather = false;
      child_to_line();
    }
    if (ready(i_child_in, POLLOUT) && !WriteFrom(to_child_end, to_child)) to_child.clear();
    if (!line_open) to_line.Clear();
    child.look(p, n_looked);
  }
  if (!exited) child.ended(true, status);
  if (child_in >= 0) ::close(child_in);
  if (old_in >= 0) fcntl(line_in, F_SETFL, old_in);
  if (old_out >= 0) fcntl(line_out, F_SETFL, old_out);
  return status;
}

}  // namespace platform::host
