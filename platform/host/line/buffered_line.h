#pragma once
// The buffered line of one open port: the FOSSIL driver's transmit and
// receive buffers, their pacing, and the flusher thread that plays the
// part of a resident driver's interrupts.
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "platform/host/descriptor.h"
#include "platform/host/events/signals.h"
#include "platform/host/line/codec/telnet_codec.h"
#include "platform/host/line/codec/utf8_line.h"
#include "platform/host/line/line_access.h"
#include "platform/host/line/openers.h"
#include "platform/host/line/port_table.h"

namespace platform::host {

// The door gave up its time slice: the lines are read at their next call.
void NoteIdleCall();

// One open port. The door's thread does nearly everything: it writes its
// output in pieces sized to the line, and what is left goes out as soon as
// the door waits (for a key, in a delay, for a child) or ends. The first
// output after a wait goes out at once: the caller sees the reaction begin
// while the door is still at it. A flusher thread does the rest, as a
// resident driver's interrupts would: what a full line held back, as the
// line takes it, once the door waits or has stopped calling the driver; and
// what a door busy for long without waiting left, at the latest kLatestNs
// after it was gathered. While the door keeps calling, the flusher leaves
// a full line to the door's own next piece.
class HostLine {
 public:
  explicit HostLine(const LineSpec& spec) : spec_(spec) {}
  ~HostLine() { Close(); }
  HostLine(const HostLine&) = delete;
  HostLine& operator=(const HostLine&) = delete;

  static constexpr std::size_t kTransmitBufferSize = 64 * 1024;
  static constexpr std::size_t kReceiveBufferSize = 64 * 1024;

  // Takes the descriptors an opener made (openers.h): the door's own
  // access to them, the idle wait, and the telnet greeting.
  void Start(OpenedLine opened);
  void Close();

  int in_fd() const { return in_fd_; }
  int out_fd() const { return out_fd_; }
  bool telnet() const { return spec_.telnet; }

  // Moves bytes between the buffers and the line. The door polls the
  // status many times a line, so the line is read about once a
  // millisecond and written a piece at a time, unless force is set.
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
    if (Pending() < kTransmitBufferSize) ah |= 0x20;
    if (Pending() == 0 || (!held_back_ && Pending() < piece_)) ah |= 0x40;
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
  // What one write hands the line. A terminal (a pty, a serial port) moves
  // about 4 KiB a step: a pty holds a few KiB between the door and its
  // reader, and a larger write comes back partly taken and is written
  // again. A socket or a pipe takes a whole buffer at once, and every send
  // fewer is a system call and a wake-up of the reader fewer.
  static constexpr std::size_t kTerminalPiece = 4096;
  static constexpr std::size_t kStreamPiece = kTransmitBufferSize;
  // Room below which the buffer counts as full: a byte may become two
  // (telnet's FFh FFh) or more (UTF-8), and none is ever half taken.
  static constexpr std::size_t kFullRoom = 2;
  // The longest a write call waits for a full line before it answers.
  static constexpr int kFullWaitMs = 10;
  static constexpr int64_t kReadEveryNs = 1000000;
  // Status calls in a row, with no write between them, answered without a
  // wait while the line holds output back: more than the few a door makes
  // between two pieces of output, and no time at all for one that polls.
  static constexpr int kPollsBeforePacing = 16;
  // A line that has taken nothing for this long gets no wait at the end.
  static constexpr int64_t kRefusedTooLongNs = 30LL * 1000000000;
  std::size_t Pending() const { return tx_.size() - tx_head_; }
  std::size_t Room() const { return kTransmitBufferSize - Pending(); }
  // A piece is gathered. A line that refused it is tried again at every
  // call while the buffer is less than half full (a line about as fast as
  // the door has room again at once, and a door waiting for it would leave
  // it idle), and a piece later once it is fuller: that line is behind,
  // and a refused write at every call would only cost the door.
  bool PieceDue() const {
    return Pending() >= piece_ && (!held_back_ || Pending() < kTransmitBufferSize / 2 || Pending() >= retry_at_);
  }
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
    if (want == ready_ || !ready_fd_) return;
    ready_ = want;
    SignalReady(want);
  }
  void SignalReady(bool ready);
  // Telnet answers go out when the transmit buffer has room for them;
  // until then they wait in the codec, which holds one an option.
  void SendRepliesLocked() {
    if (!codec_.HasReplies() || Pending() + codec_.ReplyBytes() > kTransmitBufferSize) return;
    codec_.TakeReplies(tx_);
    Arm();
  }

  LineSpec spec_;
  int in_fd_ = -1, out_fd_ = -1;  // as the child gets them: blocking
  UniqueFd owned_;                // what the opener opened itself
  LineAccess access_;             // how the door itself reads and writes them
  bool tty_ = false;
  std::size_t piece_ = kTerminalPiece;  // by the kind of line, at Start
  bool waiting_on_line_ = false;        // in_fd_'s readiness is in the wait set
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
  UniqueFd ready_fd_;
  bool ready_ = false;
  int polls_without_output_ = 0;  // the door's thread only

  // Transmit side, shared with the flusher.
  std::mutex tx_mu_;
  std::condition_variable tx_cv_;
  std::string tx_;
  std::size_t tx_head_ = 0;
  bool held_back_ = false;        // the last write found the line full
  std::size_t retry_at_ = 0;      // what Pending() is when a held-back line is next tried
  uint64_t door_calls_ = 0;       // the door's status and write calls, for the flusher's look
  int64_t refused_since_ns_ = 0;  // coarse clock: the line's first refusal since it last took bytes
  bool waited_ = true;            // the door has blocked since its last output
  bool armed_ = false;            // the flusher has output to see to
  bool stop_ = false;
  std::thread flusher_;
  Utf8Encoder utf8_out_;

  TelnetCodec codec_{LinePolicy()};  // the door's thread only
};

}  // namespace platform::host
