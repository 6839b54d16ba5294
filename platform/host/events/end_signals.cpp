/*
 * Turns SIGHUP and SIGTERM into a lasting request to end, which the program polls for. The handler
 * only counts, sets a flag and writes to a pipe that wakes the idle wait; Take() later does the
 * rest in normal context, and the query functions go through it first.
 */
#include "platform/host/events/end_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/host/events/idle_wait.h"

namespace platform::host {

namespace {

int g_pipe[2] = {-1, -1};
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

// Runs in signal context, so it keeps to a lock-free atomic, sig_atomic_t values and write(), and
// restores errno for the code it interrupted.
void OnEndSignal(int sig) {
  int saved_errno = errno;
  if (sig == SIGHUP) g_hangups = g_hangups + 1;
  if (sig == SIGTERM) g_terminates = g_terminates + 1;
  g_pending = 1;
  g_watch_events.fetch_add(1, std::memory_order_relaxed);
  if (g_pipe[1] >= 0) {
    char c = static_cast<char>(sig);
    ssize_t n = write(g_pipe[1], &c, 1);
    (void)n;  // a full pipe already says "a signal came"
  }
  errno = saved_errno;
}

void Take() {
  if (!g_pending) return;
  // Cleared before the counters are read: a signal landing after this sets it again, so the next
  // call sees it.
  g_pending = 0;
  char buf[64];
  while (g_pipe[0] >= 0 && read(g_pipe[0], buf, sizeof buf) > 0) {
  }
  unsigned hangups = static_cast<unsigned>(g_hangups);
  unsigned terminates = static_cast<unsigned>(g_terminates);
  // Each hangup is put to the test separately. With two pending and only the first claimed by the
  // terminal, the second still requests the end.
  for (; g_hangups_taken < hangups; ++g_hangups_taken) {
    if (g_terminal_hangup && g_terminal_hangup()) continue;
    if (!g_end) g_end_signal = SIGHUP;
    g_end = true;
  }
  if (terminates > g_terminates_taken) {
    g_terminates_taken = terminates;
    // The first cause is kept; after RequestEnd() the signal stays 0, even if one arrives later.
    if (!g_end) g_end_signal = SIGTERM;
    g_end = true;
  }
}

}  // namespace

void InstallEndSignals() {
  if (g_pipe[0] >= 0) return;
  if (pipe2(g_pipe, O_NONBLOCK | O_CLOEXEC) != 0) g_pipe[0] = g_pipe[1] = -1;
  struct sigaction sa {};
  sa.sa_handler = OnEndSignal;
  sigemptyset(&sa.sa_mask);
  // No SA_RESTART: a connect() or accept() waiting for a caller gives up.
  sa.sa_flags = 0;
  sigaction(SIGHUP, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
  AddWaitDescriptor(g_pipe[0]);
}

int EndSignalDescriptor() { return g_pipe[0]; }

// Needs InstallEndSignals() first, as it relies on the pipe. SIGCHLD shares the handler but moves
// neither counter, so it wakes the wait without requesting an end.
bool WakeOnChildEnd() {
  static bool installed = false;
  if (installed || g_pipe[0] < 0) return installed;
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

void ResetEndSignalsForTests() {
  Take();
  g_end = false;
  g_end_signal = 0;
}

}  // namespace platform::host
