#include "platform/host/line/buffered_line.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>

#include "platform/host/events/idle_wait.h"

namespace platform::host {

namespace {

bool g_idle_seen = false;

int64_t CoarseNowNs() {
  struct timespec ts {};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace

void NoteIdleCall() { g_idle_seen = true; }

void HostLine::Start(OpenedLine opened) {
  in_fd_ = opened.in_fd;
  out_fd_ = opened.out_fd;
  owned_ = std::move(opened.owned);
  access_.Attach(in_fd_, out_fd_);
  AddWaitDescriptor(in_fd_);
  waiting_on_line_ = true;
  ready_fd_.Reset(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  AddWaitDescriptor(ready_fd_.fd());
  tty_ = access_.IsTerminal(in_fd_);
  piece_ = (out_fd_ == in_fd_ ? tty_ : access_.IsTerminal(out_fd_)) ? kTerminalPiece : kStreamPiece;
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
}

void HostLine::SignalReady(bool ready) {
  uint64_t v = 1;
  ssize_t ignored = ready ? ::write(ready_fd_.fd(), &v, sizeof v) : ::read(ready_fd_.fd(), &v, sizeof v);
  (void)ignored;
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
  RemoveWaitDescriptor(ready_fd_.fd());
  ready_fd_.Reset();
  access_.Detach();
  owned_.Reset();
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
  if (Pending() > 0 && (force || PieceDue())) TransmitLocked();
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
    ++door_calls_;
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
  ++door_calls_;
  SendIfDueLocked(false);
  if (count > 0 && carrier_ && Room() < kFullRoom) [[unlikely]] {
    // A buffer that gathering filled goes out now.
    if (!held_back_ && !suspended_) TransmitLocked();
    // One the line does not take waits a moment for it rather than have
    // the door spin on it: until the line has made room for a terminal's
    // piece, not at each few bytes it takes (a pty makes room a read of
    // its reader at a time).
    if (Room() < kFullRoom) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFullWaitMs);
      int wait_ms = kFullWaitMs;
      do {
        lk.unlock();
        WaitWritable(wait_ms);
        ReadIfDue(false);
        lk.lock();
        if (suspended_ || !carrier_) break;
        TransmitLocked();
        auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        wait_ms = static_cast<int>(left.count());
      } while (held_back_ && Room() < kTerminalPiece && wait_ms > 0);
    }
  }
  std::size_t taken = QueueLocked(bytes, count);
  // Only a line that is behind refuses the door: a buffer that gathering
  // filled (a piece as big as the buffer: a socket's or a pipe's) goes out
  // to make room for the rest.
  if (taken < count && carrier_ && !held_back_ && !suspended_) [[unlikely]] {
    TransmitLocked();
    taken += QueueLocked(bytes + taken, count - taken);
  }
  return taken;
}

void HostLine::SendGathered() {
  std::lock_guard<std::mutex> lk(tx_mu_);
  waited_ = true;
  if (suspended_ || !carrier_ || Pending() == 0) return;
  TransmitLocked();
  // What the line did not take, the flusher sends when it can; it may be
  // in its wait for a busy door.
  Arm();
  if (held_back_) tx_cv_.notify_one();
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
  while (kReceiveBufferSize - (rx_.size() - rx_head_) >= sizeof buf) {
    ssize_t n = access_.Read(buf, sizeof buf);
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
  if (rx_head_ > kReceiveBufferSize) {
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
    ssize_t n = access_.Write(p, len);
    if (n > 0) {
      tx_head_ += static_cast<std::size_t>(n);
      took = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (took || !held_back_) refused_since_ns_ = CoarseNowNs();
      held_back_ = true;
      retry_at_ = Pending() + piece_;
      break;
    }
    DropLocked();
    return;
  }
  if (tx_head_ == tx_.size()) {
    held_back_ = false;
    tx_.clear();
    tx_head_ = 0;
  } else if (tx_head_ > kTransmitBufferSize) {
    tx_.erase(0, tx_head_);
    tx_head_ = 0;
  }
}

void HostLine::FlusherLoop() {
  std::unique_lock<std::mutex> lk(tx_mu_);
  uint64_t calls_seen = door_calls_;
  while (!stop_) {
    tx_cv_.wait(lk, [this] { return stop_ || armed_; });
    if (stop_) break;
    // A door that waits, or has made no call since the last look, is not
    // at the line: a full line gets what it held back as soon as it has
    // room. A door still calling sends its own next piece, and a look at
    // every moment of room would only take its lock from it.
    bool door_away = waited_ || door_calls_ == calls_seen;
    calls_seen = door_calls_;
    if (held_back_ && door_away) {
      lk.unlock();
      WaitWritable(10);
      lk.lock();
    } else {
      // The door sends this itself when it next waits; a door busy for
      // longer still gets out what it said before.
      tx_cv_.wait_for(lk, std::chrono::nanoseconds(kLatestNs), [this] { return stop_ || (held_back_ && waited_); });
    }
    if (stop_) break;
    if (!suspended_ && carrier_ && Pending() > 0) TransmitLocked();
    armed_ = Pending() > 0 && !suspended_ && carrier_;
  }
}

std::size_t HostLine::QueueLocked(const uint8_t* bytes, std::size_t count) {
  if (!carrier_) return count;  // a dead line swallows what it is given
  std::size_t room = kTransmitBufferSize - Pending();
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
    taken = TelnetCodec::EncodeWithin(bytes, count, room, tx_);
  }
  // Written a piece at a time; the rest goes when the door waits.
  if (!suspended_ && (waited_ || PieceDue())) TransmitLocked();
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
  RemoveWaitDescriptor(ready_fd_.fd());
  waiting_on_line_ = false;
  std::lock_guard<std::mutex> lk(tx_mu_);
  access_.BlockingForChild();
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
    access_.AfterChild();
    Arm();
  }
  if (carrier_) {
    AddWaitDescriptor(in_fd_);
    waiting_on_line_ = true;
  }
  AddWaitDescriptor(ready_fd_.fd());
  UpdateReady();
}

}  // namespace platform::host
