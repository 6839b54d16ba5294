#include "platform/host/events/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <utility>

#include "platform/host/events/idle_wait.h"

namespace platform::host {

namespace {

// Made at the first wait that blocks (or the first that asks for it), not
// when the handlers are installed: a door's caller gets the first byte
// before it ever waits. The handler reads the write end as it stands.
std::atomic<int> g_pipe_read{-1};
std::atomic<int> g_pipe_write{-1};
static_assert(std::atomic<int>::is_always_lock_free);
bool g_pipe_tried = false;
bool g_end_installed = false;
volatile sig_atomic_t g_pending = 0;
volatile sig_atomic_t g_hangups = 0;
volatile sig_atomic_t g_terminates = 0;
unsigned g_hangups_taken = 0;
unsigned g_terminates_taken = 0;
bool g_end = false;
int g_end_signal = 0;
std::atomic<uint64_t> g_watch_events{0};
static_assert(std::atomic<uint64_t>::is_always_lock_free);
std::function<bool()> g_terminal_hangup;

void OnEndSignal(int sig) {
  int saved_errno = errno;
  if (sig == SIGHUP) g_hangups = g_hangups + 1;
  if (sig == SIGTERM) g_terminates = g_terminates + 1;
  g_pending = 1;
  g_watch_events.fetch_add(1, std::memory_order_relaxed);
  if (int fd = g_pipe_write.load(); fd >= 0) {
    char c = static_cast<char>(sig);
    ssize_t n = write(fd, &c, 1);
    (void)n;  // a full pipe already says "a signal came"
  }
  errno = saved_errno;
}

void Take() {
  if (!g_pending) return;
  g_pending = 0;
  char buf[64];
  const int fd = g_pipe_read.load();
  while (fd >= 0 && read(fd, buf, sizeof buf) > 0) {
  }
  unsigned hangups = static_cast<unsigned>(g_hangups);
  unsigned terminates = static_cast<unsigned>(g_terminates);
  for (; g_hangups_taken < hangups; ++g_hangups_taken) {
    if (g_terminal_hangup && g_terminal_hangup()) continue;
    if (!g_end) g_end_signal = SIGHUP;
    g_end = true;
  }
  if (terminates > g_terminates_taken) {
    g_terminates_taken = terminates;
    if (!g_end) g_end_signal = SIGTERM;
    g_end = true;
  }
}

}  // namespace

namespace {

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTERM, SIGQUIT, SIGINT};
constexpr std::size_t kCrashCount = sizeof kCrashSignals / sizeof kCrashSignals[0];
void (*g_restore)() = nullptr;
struct sigaction g_old_crash[kCrashCount];
bool g_crash_taken[kCrashCount] = {};

// The signal is blocked while its own handler runs, so raise() leaves it pending until the return.
// By then the default action is back in place and ends the process with the true signal as its
// cause.
void OnCrash(int sig) {
  int saved_errno = errno;
  if (g_restore) g_restore();
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  raise(sig);  // delivered, with the default action, when the handler returns
  errno = saved_errno;
}

int g_winch_pipe[2] = {-1, -1};
struct sigaction g_old_winch;

void OnWinch(int) {
  int saved_errno = errno;
  if (g_winch_pipe[1] >= 0) {
    char c = 1;
    ssize_t n = write(g_winch_pipe[1], &c, 1);
    (void)n;  // a full pipe already says "resized"
  }
  errno = saved_errno;
}

}  // namespace

void InstallEndSignals() {
  if (g_end_installed) return;
  g_end_installed = true;
  // SIGTERM ends the visit from now on, whoever held it for a terminal.
  for (std::size_t i = 0; i < kCrashCount; ++i)
    if (kCrashSignals[i] == SIGTERM) g_crash_taken[i] = false;
  struct sigaction sa {};
  sa.sa_handler = OnEndSignal;
  sigemptyset(&sa.sa_mask);
  // No SA_RESTART: a connect() or accept() waiting for a caller gives up.
  sa.sa_flags = 0;
  sigaction(SIGHUP, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
  static const int owner = 0;
  AddBeforeBlocking(&owner, [] { EndSignalDescriptor(); });
}

int EndSignalDescriptor() {
  if (!g_end_installed || std::exchange(g_pipe_tried, true)) return g_pipe_read.load();
  int fds[2];
  if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return -1;
  g_pipe_read.store(fds[0]);
  g_pipe_write.store(fds[1]);
  AddWaitDescriptor(fds[0]);
  // A signal that came before the pipe had no byte to write: it gets one.
  if (g_pending) {
    char c = 0;
    ssize_t n = write(fds[1], &c, 1);
    (void)n;
  }
  return fds[0];
}

bool WakeOnChildEnd() {
  static bool installed = false;
  if (installed || EndSignalDescriptor() < 0) return installed;
  struct sigaction sa {};
  sa.sa_handler = OnEndSignal;
  sigemptyset(&sa.sa_mask);
  // Only a wake-up: what was interrupted goes on, stops are no end.
  sa.sa_flags = SA_RESTART | SA_NOCLDSTOP;
  installed = sigaction(SIGCHLD, &sa, nullptr) == 0;
  return installed;
}

void SetTerminalHangupTest(std::function<bool()> test) { g_terminal_hangup = std::move(test); }

bool EndRequested() {
  Take();
  return g_end;
}

void RequestEnd() {
  g_end = true;
  g_watch_events.fetch_add(1, std::memory_order_relaxed);
}

std::atomic<uint64_t>& WatchEvents() { return g_watch_events; }

unsigned TerminateCount() {
  Take();
  return g_terminates_taken;
}

int EndSignal() {
  Take();
  return g_end_signal;
}

void SetCrashRestore(void (*restore)()) {
  if (restore) {
    // Set before the first handler goes in, and cleared below after the last one is out, so
    // OnCrash finds it whenever it can run.
    g_restore = restore;
    struct sigaction crash {};
    crash.sa_handler = OnCrash;
    sigemptyset(&crash.sa_mask);
    for (std::size_t i = 0; i < kCrashCount; ++i) {
      if (g_crash_taken[i]) continue;
      // A program that ends on SIGTERM through its own exit path (the
      // door) restores the terminal the ordinary way.
      if (kCrashSignals[i] == SIGTERM && g_end_installed) continue;
      sigaction(kCrashSignals[i], nullptr, &g_old_crash[i]);
      // A SIGTERM someone else has made their own stays theirs.
      if (kCrashSignals[i] == SIGTERM && g_old_crash[i].sa_handler != SIG_DFL) continue;
      sigaction(kCrashSignals[i], &crash, nullptr);
      g_crash_taken[i] = true;
    }
    return;
  }
  for (std::size_t i = 0; i < kCrashCount; ++i)
    if (g_crash_taken[i]) {
      sigaction(kCrashSignals[i], &g_old_crash[i], nullptr);
      g_crash_taken[i] = false;
    }
  g_restore = nullptr;
}

int StartResizeSignal() {
  if (g_winch_pipe[0] >= 0) return g_winch_pipe[0];
  if (pipe2(g_winch_pipe, O_NONBLOCK | O_CLOEXEC) != 0) {
    g_winch_pipe[0] = g_winch_pipe[1] = -1;
    return -1;
  }
  struct sigaction sa {};
  sa.sa_handler = OnWinch;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &sa, &g_old_winch);
  return g_winch_pipe[0];
}

int ResizeSignalDescriptor() { return g_winch_pipe[0]; }

void StopResizeSignal() {
  if (g_winch_pipe[0] < 0) return;
  // The old handler returns before the pipe closes; otherwise OnWinch could write to a closed
  // descriptor.
  sigaction(SIGWINCH, &g_old_winch, nullptr);
  close(g_winch_pipe[0]);
  close(g_winch_pipe[1]);
  g_winch_pipe[0] = g_winch_pipe[1] = -1;
}

void ResetEndSignalsForTests() {
  // Signals already caught are counted as taken first, or the next look would end the visit again.
  Take();
  g_end = false;
  g_end_signal = 0;
}

}  // namespace platform::host
