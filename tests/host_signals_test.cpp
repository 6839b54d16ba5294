// One owner of the program's signal handlers: whichever module starts
// first (the line's end signals, a terminal taken over), SIGTERM ends a
// door's visit through its own exit path, and a program without that path
// (qzdoor --watch) puts its terminal back before SIGTERM takes it. Each
// case runs in a child of its own, so the handlers it installs die with it.
#include "platform/host/events/signals.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

int g_restored_fd = -1;

void Restore() {
  char c = 'R';
  ssize_t n = write(g_restored_fd, &c, 1);
  (void)n;
}

enum class Order { kEndFirst, kTerminalFirst, kTerminalOnly, kTerminalLeftBeforeEnd };

struct Outcome {
  bool exited = false;  // returned from main rather than killed
  int signal = 0;       // the signal that killed it
  bool restored = false;
  bool end_requested = false;
};

Outcome RunCase(Order order) {
  int p[2];
  EXPECT_EQ(pipe(p), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(p[0]);
    g_restored_fd = p[1];
    using namespace platform::host;
    switch (order) {
      case Order::kEndFirst:
        InstallEndSignals();
        SetCrashRestore(Restore);
        break;
      case Order::kTerminalFirst:
        SetCrashRestore(Restore);
        InstallEndSignals();
        break;
      case Order::kTerminalOnly:
        SetCrashRestore(Restore);
        break;
      case Order::kTerminalLeftBeforeEnd:
        SetCrashRestore(Restore);
        InstallEndSignals();
        SetCrashRestore(nullptr);  // the terminal is given back: SIGTERM stays the door's
        break;
    }
    raise(SIGTERM);
    char e = EndRequested() ? 'E' : '-';
    ssize_t n = write(p[1], &e, 1);
    (void)n;
    _exit(0);
  }
  close(p[1]);
  Outcome out;
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  out.exited = WIFEXITED(status);
  out.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  char c;
  while (read(p[0], &c, 1) == 1) {
    if (c == 'R') out.restored = true;
    if (c == 'E') out.end_requested = true;
  }
  close(p[0]);
  return out;
}

TEST(HostSignals, SigtermEndsTheVisitWhicheverModuleStartsFirst) {
  for (Order order : {Order::kEndFirst, Order::kTerminalFirst, Order::kTerminalLeftBeforeEnd}) {
    SCOPED_TRACE(static_cast<int>(order));
    Outcome out = RunCase(order);
    EXPECT_TRUE(out.exited);
    EXPECT_TRUE(out.end_requested);
    EXPECT_FALSE(out.restored);  // the door restores its terminal the ordinary way
  }
}

TEST(HostSignals, WithoutAnEndPathSigtermRestoresTheTerminalFirst) {
  Outcome out = RunCase(Order::kTerminalOnly);
  EXPECT_FALSE(out.exited);
  EXPECT_EQ(out.signal, SIGTERM);
  EXPECT_TRUE(out.restored);
}

}  // namespace
