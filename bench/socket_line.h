#pragma once
// The caller's line for the benchmarks: a Unix socket pair, a thread on the
// caller's end reading it dry, and a host machine whose COM1 is the door's
// end (FOSSIL=COM1=fd:N).
//
// The driver gathers output and a flusher thread sends the tail, so the
// caller's end cannot wait for a byte count or for end of file: a run that
// must know the door's output has arrived ends it with a marker and waits
// for the reader to have seen it, never longer than a timeout.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kit/fossil.h"
#include "kit/local_ansi.h"
#include "kit/machine_detect.h"
#include "kit/output.h"
#include "kit/state.h"
#include "kit/status_bar.h"
#include "kit/watch.h"
#include "platform/host/host_machine.h"
#include "platform/host/line/fossil_driver.h"
#include "support/kit_state.h"

namespace bench {

// Reads one end of a socket until end of file or Stop, counting the bytes
// and the times marker has gone by (a marker split across reads counts).
class SocketReader {
 public:
  SocketReader(int fd, std::string marker) : fd_(fd), marker_(std::move(marker)) {
    thread_ = std::thread([this] { Run(); });
  }
  ~SocketReader() { Stop(); }
  SocketReader(const SocketReader&) = delete;
  SocketReader& operator=(const SocketReader&) = delete;

  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::size_t bytes() const { return bytes_; }
  int markers() {
    std::lock_guard<std::mutex> lk(mu_);
    return markers_;
  }
  // True once the marker has gone by count times in all; false when the
  // timeout passes first or the line ended short of it.
  bool WaitForMarkers(int count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lk(mu_);
    return cv_.wait_for(lk, timeout, [&] { return markers_ >= count || ended_; }) && markers_ >= count;
  }

 private:
  void Run() {
    std::vector<char> buf(1 << 16);
    std::string window;  // the marker's length less one of earlier bytes, then the new ones
    while (!stop_) {
      // A bounded wait, so that Stop ends the thread whatever the other end does.
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      ssize_t n = read(fd_, buf.data(), buf.size());
      if (n <= 0) break;
      bytes_ += static_cast<std::size_t>(n);
      if (marker_.empty()) continue;
      window.append(buf.data(), static_cast<std::size_t>(n));
      int found = 0;
      for (std::size_t at = window.find(marker_); at != std::string::npos;
           at = window.find(marker_, at + marker_.size()))
        ++found;
      window.erase(0, window.size() - std::min(window.size(), marker_.size() - 1));
      if (found) {
        std::lock_guard<std::mutex> lk(mu_);
        markers_ += found;
        cv_.notify_all();
      }
    }
    std::lock_guard<std::mutex> lk(mu_);
    ended_ = true;
    cv_.notify_all();
  }

  int fd_;
  std::string marker_;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> bytes_{0};
  std::mutex mu_;
  std::condition_variable cv_;
  int markers_ = 0;
  bool ended_ = false;
  std::thread thread_;
};

// A host machine whose COM1 is one end of a socket pair, the kit started on
// it for an ANSI caller with plenty of time, the echo on and the console
// headless.
struct Line {
  Line() {
    socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
    setenv("FOSSIL", ("COM1=fd:" + std::to_string(fds[0])).c_str(), 1);
    host = std::make_unique<platform::host::HostMachine>(0, nullptr);
    platform::Install(host.get());
    testing_support::ResetKitModules();
    kit::DetectSystem();
    kit::IdleHook = kit::ReleaseTimeSlice;
    kit::DoorInfo.LocalMode = false;
    kit::DoorInfo.Graphics = 1;
    kit::DoorInfo.TimeLeft = 30000;
    kit::InitFossil();
  }
  ~Line() {
    StopDraining();
    platform::Install(nullptr);
    host.reset();
    for (int fd : fds) close(fd);
  }
  // The status bar on, as the door runs: drawn at the bottom, the cursor
  // on the last row above it, so that every line end scrolls the rows
  // above the bar.
  void BarOn() {
    kit::StatusBarOn = true;
    kit::StatusTop[1] = "JOHN DOE from SPRINGFIELD";
    kit::StatusBottom[1] = "Time left ~R   Node 001";
    kit::DrawStatusBar();
    host->console().GotoXY(1, 23);
  }
  // Starts reading the caller's end; marker as for SocketReader.
  void Drain(std::string marker = {}) { reader = std::make_unique<SocketReader>(fds[1], std::move(marker)); }
  void StopDraining() {
    if (!reader) return;
    shutdown(fds[1], SHUT_RD);
    shutdown(fds[0], SHUT_WR);
    reader->Stop();
  }
  std::size_t drained() const { return reader ? reader->bytes() : 0; }

  int fds[2] = {-1, -1};
  std::unique_ptr<platform::host::HostMachine> host;
  std::unique_ptr<SocketReader> reader;
};

}  // namespace bench
