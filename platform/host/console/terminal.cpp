#include "platform/host/console/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/host/console/curses_screen.h"
#include "platform/host/events/idle_wait.h"
#include "platform/host/host_clock.h"
#include "platform/machine.h"
#include "platform/runtime.h"

namespace platform::host {

namespace {

constexpr int kCtrlBreakExit = 255;
// While output runs the screen is drawn at most this often; the clock is
// looked at once every kCheckEvery changes, so a character costs a count.
constexpr long kDrawIntervalMs = 10;
constexpr unsigned kCheckEvery = 256;

long NowMs() { return CoarseMonotonicMs(); }

// /proc/self/stat's seventh field: the controlling terminal's device, 0
// without one.
unsigned long ControllingTerminal() {
  FILE* f = std::fopen("/proc/self/stat", "re");
  if (!f) return 0;
  char buf[1024];
  std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = 0;
  const char* p = std::strrchr(buf, ')');  // the command name may hold blanks
  if (!p) return 0;
  char state = 0;
  long ppid = 0, pgrp = 0, session = 0, tty_nr = 0;
  if (std::sscanf(p + 1, " %c %ld %ld %ld %ld", &state, &ppid, &pgrp, &session, &tty_nr) != 5) return 0;
  return static_cast<unsigned long>(tty_nr);
}

}  // namespace

// ---- the terminal ----

HostTerminal::HostTerminal(Machine& machine, const PortTable& table, int tty_fd, unsigned long tty_dev)
    : machine_(machine), table_(table), tty_fd_(tty_fd), tty_dev_(tty_dev) {}

std::unique_ptr<HostTerminal> HostTerminal::Open(Machine& machine, const PortTable& table) {
  // Without a controlling terminal (a door on a socket) the open fails at
  // once; with one, the terminal says its device itself.
  int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  unsigned int tty_dev = 0;
  unsigned long dev = ioctl(fd, TIOCGDEV, &tty_dev) == 0 ? tty_dev : ControllingTerminal();
  if (dev == 0) {
    close(fd);
    return nullptr;
  }
  std::unique_ptr<HostTerminal> t(new HostTerminal(machine, table, fd, dev));
  if (!PortTableReachesTerminal(table, dev, -1)) {
    if (!t->Attach()) return nullptr;
    t->state_ = State::kDrawing;
  }
  // Otherwise undecided until the driver is told which port to initialise.
  return t;
}

HostTerminal::~HostTerminal() {
  Release();
  if (tty_fd_ >= 0) close(tty_fd_);
}

void HostTerminal::PortInitialised(uint16_t port) {
  if (state_ != State::kUndecided) return;
  if (!PortTableReachesTerminal(table_, tty_dev_, port)) return;
  line_on_tty_ = true;
  state_ = State::kHeadless;
}

void HostTerminal::Decide() {
  if (state_ != State::kUndecided) return;
  if (!line_on_tty_ && Attach()) {
    state_ = State::kDrawing;
    return;
  }
  state_ = State::kHeadless;
}

const uint8_t* HostTerminal::Page() const { return machine_.console().Page(); }

bool HostTerminal::Attach() {
  screen_ = CursesScreen::Open(tty_fd_);
  dirty_ = true;
  if (!screen_) return false;
  // Keys read ahead into keys_ leave the terminal with nothing readable.
  AddPendingTest(this, [this] { return !keys_.empty() || break_; });
  return true;
}

void HostTerminal::Release() {
  if (!screen_) return;
  RemovePendingTest(this);
  if (state_ == State::kGone) {
    screen_->Close(nullptr, 0);  // nothing is printed on a terminal that is gone
  } else {
    if (dirty_ || bell_) Draw();
    screen_->Close(Page(), machine_.console().WhereY());
  }
  screen_.reset();
}

bool HostTerminal::HungUp() const { return state_ == State::kGone || (screen_ && screen_->HungUp()); }

bool HostTerminal::TakeHangupSignal() {
  if (hangup_signal_taken_ || (state_ != State::kDrawing && state_ != State::kGone) || !HungUp()) return false;
  hangup_signal_taken_ = true;
  return true;
}

// The terminal went away under the door (an ssh session dropped, tmux was
// killed): nothing more is drawn or read there, and it leaves the wait,
// which it would otherwise wake at once for ever.
void HostTerminal::GoneAway() {
  if (state_ != State::kDrawing) return;
  state_ = State::kGone;
  Release();
  if (on_gone) on_gone();
}

void HostTerminal::ScreenChanged() {
  if (state_ == State::kHeadless || state_ == State::kGone) return;
  dirty_ = true;
  if (++changes_ < kCheckEvery) return;
  changes_ = 0;
  if (state_ != State::kDrawing) return;
  if (NowMs() - last_draw_ms_ >= kDrawIntervalMs) Draw();
}

void HostTerminal::Flush() {
  Decide();
  if (state_ != State::kDrawing) return;
  TakeKeys();
  if (dirty_ || bell_) Draw();
}

void HostTerminal::Refresh() {
  if (state_ == State::kDrawing && (dirty_ || bell_)) Draw();
}

void HostTerminal::Repaint() {
  if (state_ != State::kDrawing) return;
  screen_->Repaint();
  dirty_ = true;
}

void HostTerminal::Bell() { bell_ = true; }

void HostTerminal::Draw() {
  Console& con = machine_.console();
  screen_->Draw(Page(), con.WhereX(), con.WhereY(), bell_);
  bell_ = false;
  dirty_ = false;
  changes_ = 0;
  last_draw_ms_ = NowMs();
}

void HostTerminal::TakeKeys() {
  if (state_ != State::kDrawing) return;
  if (screen_->HungUp()) {
    GoneAway();
    return;
  }
  if (screen_->TakeKeys(keys_)) break_ = true;
  if (screen_->NeedsFullDraw()) Draw();
}

bool HostTerminal::KeyPressed() {
  Decide();
  if (state_ != State::kDrawing) return false;
  TakeKeys();
  if (state_ != State::kDrawing) return false;
  if (break_) {
    break_ = false;
    Halt(kCtrlBreakExit);
  }
  return !keys_.empty();
}

uint8_t HostTerminal::ReadKey() {
  Decide();
  if (state_ != State::kDrawing) return 0;
  for (;;) {
    TakeKeys();
    if (state_ != State::kDrawing) return 0;
    if (break_) {
      break_ = false;
      Halt(kCtrlBreakExit);
    }
    if (!keys_.empty()) {
      uint8_t k = keys_.front();
      keys_.pop_front();
      return k;
    }
    if (dirty_ || bell_) Draw();
    struct pollfd p[2] = {{screen_->input_fd(), POLLIN, 0}, {screen_->resize_fd(), POLLIN, 0}};
    while (poll(p, 2, -1) < 0 && errno == EINTR) {
    }
  }
}

}  // namespace platform::host
