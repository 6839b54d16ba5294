#include "platform/host/process/child_keeper.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/host/events/signals.h"
#include "platform/host/host_clock.h"

namespace platform::host {

namespace {

// How long the keeper gives the group after a SIGTERM before SIGKILL.
constexpr long kKeeperKillMs = ChildWatch::kKillAfterMs;
constexpr std::size_t kMaxErrorLine = 1024;
// Descriptors looked at one by one where close_range is missing (kernels
// before 5.11).
constexpr int kFallbackFdLimit = 4096;

void Report(int fd, int err) {
  ssize_t n = write(fd, &err, sizeof err);
  (void)n;
}

// The child's end as the keeper's own: the same exit code, or death by the
// same signal.
[[noreturn]] void PassOn(int status) {
  if (WIFSIGNALED(status)) {
    int sig = WTERMSIG(status);
    struct rlimit none {
      0, 0
    };
    setrlimit(RLIMIT_CORE, &none);  // the child has dumped already, if at all
    sigset_t just;
    sigemptyset(&just);
    sigaddset(&just, sig);
    sigprocmask(SIG_UNBLOCK, &just, nullptr);
    kill(getpid(), sig);
    _exit(128 + sig);
  }
  _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 255);
}

// The door's life line: the door holds the write end for as long as it
// lives and gives it to no one; each keeper holds the read end, which
// hangs up only when every thread of the door has gone. The parent-death
// signal comes when the thread that forked the keeper ends, which under a
// SIGKILL may be before the door's last thread does, so getppid() then
// still names the door; the pipe does not depend on that order.
int g_life[2] = {-1, -1};

// Sent by the kernel when the door's thread that forked the keeper ends.
// One the door itself never sends, so it says the door is dying, not that
// it passes on a hang-up.
int DoorDeathSignal() { return SIGRTMIN; }

// Whether the door has gone, looking for timeout_ms at most.
bool LifeLineGone(int life, int timeout_ms) {
  pollfd p{life, POLLIN, 0};
  int n;
  while ((n = poll(&p, 1, timeout_ms)) < 0 && errno == EINTR) {
  }
  return n > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL));
}

// Runs in the forked copy of the door: only calls that are safe after a
// fork of a process with threads, until the child's exec.
[[noreturn]] void Keeper(const char* path, char* const argv[], char* const envp[], const int (&fds)[5], int report,
                         int tty_fd, pid_t door) {
  sigset_t all;
  sigfillset(&all);
  sigprocmask(SIG_SETMASK, &all, nullptr);
  // None of the door's handlers may run here or in the child.
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigaction(sig, &dfl, nullptr);
  }
  setpgid(0, 0);
  if (tty_fd >= 0) tcsetpgrp(tty_fd, getpid());  // SIGTTOU is blocked
  // Only the door may hold the write end, or the pipe never hangs up. The
  // read end goes above the child's handles 0 to 4.
  ::close(g_life[1]);
  int life = fcntl(g_life[0], F_DUPFD_CLOEXEC, 5);
  prctl(PR_SET_PDEATHSIG, DoorDeathSignal());
  // The door died before the line above, or is dying.
  if (getppid() != door || life < 0 || LifeLineGone(life, 0)) _exit(255);
  for (int h = 0; h < 5; ++h) {
    if (fds[h] >= 0)
      dup2(fds[h], h);
    else
      close(h);
  }
  if (close_range(5, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
    for (int fd = 5; fd < kFallbackFdLimit; ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
  // vfork: the child only clears its mask and execs, so the door's memory,
  // which the keeper holds a copy of, is not copied once more (nor torn
  // down by the exec); the keeper has nothing to do until the exec anyway.
  pid_t child = vfork();
  if (child == 0) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(path, argv, envp);
    Report(report, errno);
    _exit(127);
  }
  if (child < 0) {
    Report(report, errno);
    _exit(127);
  }
  // Everything but the life line: the keeper holds nothing of the line.
  auto close_all_but = [](int keep) {
    if (close_range(0, static_cast<unsigned>(keep - 1), 0) != 0 || close_range(keep + 1, ~0U, 0) != 0)
      for (int fd = 0; fd < kFallbackFdLimit; ++fd)
        if (fd != keep) close(fd);
  };
  close_all_but(life);
  sigset_t wake;
  sigemptyset(&wake);
  sigaddset(&wake, SIGCHLD);
  sigaddset(&wake, SIGHUP);
  sigaddset(&wake, SIGTERM);
  sigaddset(&wake, DoorDeathSignal());
  int signals = signalfd(-1, &wake, SFD_CLOEXEC | SFD_NONBLOCK);
  bool door_gone = false;
  bool ending = false;
  long since = 0;
  for (;;) {
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == child) {
      // With the door gone, nobody else ends what the child left in the
      // group, and nobody reads the keeper's status.
      if (door_gone || getppid() != door || LifeLineGone(life, 0)) kill(-getpid(), SIGKILL);
      PassOn(status);
    }
    pollfd p[2] = {{signals, POLLIN, 0}, {door_gone ? -1 : life, POLLIN, 0}};
    int n = poll(p, 2, ending ? 100 : (signals < 0 ? 100 : -1));
    bool end = false;
    if (n > 0 && (p[1].revents & (POLLHUP | POLLERR | POLLNVAL))) door_gone = end = true;
    // Without a signalfd the signals are taken as they come, a look a pass.
    auto next_signal = [&]() -> int {
      if (signals < 0) {
        struct timespec none {
          0, 0
        };
        int sig = sigtimedwait(&wake, nullptr, &none);
        return sig > 0 ? sig : 0;
      }
      signalfd_siginfo info{};
      return read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info) ? static_cast<int>(info.ssi_signo)
                                                                                    : 0;
    };
    for (int sig; (sig = next_signal()) != 0;) {
      // SIGHUP or SIGTERM: the door passes on its own ending; the death
      // signal: the door is going. Either way the group ends, and a
      // SIGKILL for the whole group ends the keeper too.
      if (sig == DoorDeathSignal()) door_gone = true;
      if (sig != SIGCHLD) end = true;
    }
    if (end && !ending) {
      ending = true;
      since = MonotonicMs();
      kill(-getpid(), SIGTERM);
    }
    if (ending && MonotonicMs() - since >= kKeeperKillMs) kill(-getpid(), SIGKILL);
  }
}

void SetForeground(int tty_fd, pid_t group) {
  // Called from the group that is not (or no longer) in the foreground.
  sigset_t ttou, old;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  pthread_sigmask(SIG_BLOCK, &ttou, &old);
  tcsetpgrp(tty_fd, group);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace

SetupResult<SpawnedChild> SpawnKept(const char* path, char* const argv[], char* const envp[], const int (&fds)[5],
                                    bool take_terminal) {
  UniquePipe report;
  if (!report.Open(O_CLOEXEC)) return SetupFailure{{}, errno};
  // The terminal's foreground goes with the child, as a shell hands it
  // over: a transfer program that sets the modes of a pty line that is
  // also the door's terminal would be stopped in the background.
  // A door that relays its pty line for the child reads that terminal
  // all along: in the background it would get SIGTTIN (EIO) and the child
  // an ended line.
  UniqueFd tty_fd(take_terminal ? ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC) : -1);
  if (tty_fd && tcgetpgrp(tty_fd.fd()) != getpgrp()) tty_fd.Reset();
  if (g_life[0] < 0 && pipe2(g_life, O_CLOEXEC) != 0) return SetupFailure{{}, errno};
  pid_t door = getpid();
  pid_t pid = fork();
  if (pid == 0) Keeper(path, argv, envp, fds, report.write.fd(), tty_fd.fd(), door);
  report.write.Reset();
  if (pid < 0) return SetupFailure{{}, errno};
  SpawnedChild out;
  out.pid = pid;
  // Also from here, so the group exists before the door may signal it.
  setpgid(pid, pid);
  if (tty_fd) SetForeground(tty_fd.fd(), pid);
  out.tty_fd = std::move(tty_fd);
  int err = 0;
  ssize_t n;
  while ((n = read(report.read.fd(), &err, sizeof err)) < 0 && errno == EINTR) {
  }
  report.read.Reset();
  if (n == static_cast<ssize_t>(sizeof err) && err != 0) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    TakeBackForeground(out);
    return SetupFailure{{}, err};
  }
  return out;
}

pid_t WaitKept(pid_t keeper, int* status, bool block) {
  siginfo_t info{};
  for (;;) {
    info.si_pid = 0;
    if (waitid(P_PID, static_cast<id_t>(keeper), &info, WEXITED | WNOWAIT | (block ? 0 : WNOHANG)) == 0) break;
    if (errno != EINTR) return -1;
  }
  if (info.si_pid != keeper) return 0;
  kill(-keeper, SIGKILL);
  pid_t r;
  while ((r = waitpid(keeper, status, 0)) < 0 && errno == EINTR) {
  }
  return r;
}

void TakeBackForeground(SpawnedChild& child) {
  if (!child.tty_fd) return;
  SetForeground(child.tty_fd.fd(), getpgrp());
  child.tty_fd.Reset();
}

ChildWatch::ChildWatch(pid_t group, int line_fd, int64_t time_left_ms, int err_fd, ErrorLine error_line)
    : group_(group), line_fd_(line_fd), err_fd_(err_fd), error_line_(error_line) {
  started_ms_ = NowMs();
  has_deadline_ = time_left_ms >= 0;
  if (has_deadline_) deadline_ms_ = started_ms_ + static_cast<long>(time_left_ms);
  if (line_fd_ >= 0) line_socket_ = IsSocket(line_fd_);
#ifdef SYS_pidfd_open
  pid_fd_ = static_cast<int>(syscall(SYS_pidfd_open, group_, 0));
#endif
  if (pid_fd_ < 0) child_signal_ = WakeOnChildEnd();
}

int ChildWatch::WakeDescriptors(pollfd* p, bool child_ended) const {
  int n = 0;
  if (EndSignalDescriptor() >= 0) p[n++] = pollfd{EndSignalDescriptor(), POLLIN, 0};
  if (pid_fd_ >= 0 && !child_ended) p[n++] = pollfd{pid_fd_, POLLIN, 0};
  if (err_fd_ >= 0) p[n++] = pollfd{err_fd_, POLLIN, 0};
  if (line_fd_ >= 0 && !ending_) p[n++] = LineDropWatch();
  return n;
}

pollfd ChildWatch::LineDropWatch() const {
  return pollfd{line_fd_, static_cast<short>(line_socket_ ? POLLRDHUP : 0), 0};
}

int ChildWatch::LookWithinMs() const {
  const long now = NowMs();
  long until = -1;
  if (ending_)
    until = killed_ ? now + 100 : ending_since_ms_ + kKillAfterMs;
  else if (has_deadline_)
    until = deadline_ms_;
  // Nothing tells of the child's end: looked for every few milliseconds.
  if (pid_fd_ < 0 && !child_signal_ && (until < 0 || until > now + 20)) until = now + 20;
  return until < 0 ? -1 : static_cast<int>(std::max(0L, until - now));
}

bool ChildWatch::MayHaveEnded(const pollfd* p, int n) {
  if (!looked_for_end_ || (pid_fd_ < 0 && !child_signal_)) {
    looked_for_end_ = true;
    return true;
  }
  for (int i = 0; i < n; ++i)
    if ((p[i].fd == pid_fd_ || p[i].fd == EndSignalDescriptor()) && p[i].revents != 0) return true;
  return false;
}

ChildWatch::~ChildWatch() {
  Finish();
  if (pid_fd_ >= 0) ::close(pid_fd_);
}

long ChildWatch::NowMs() const { return MonotonicMs(); }

void ChildWatch::End(int sig) {
  ending_ = true;
  ending_since_ms_ = NowMs();
  terminates_at_end_ = TerminateCount();
  kill(-group_, sig);
}

void ChildWatch::Look() { LookAfterWait(nullptr, -1); }

// Without a wait to go by (n < 0), each is asked.
void ChildWatch::LookAfterWait(const pollfd* p, int n) {
  auto ready = [&](int fd) -> short {
    for (int i = 0; i < n; ++i)
      if (fd >= 0 && p[i].fd == fd) return p[i].revents;
    return 0;
  };
  if (n < 0 || ready(err_fd_) != 0) ReadErrors(false);
  if (!ending_) {
    if (EndRequested()) {
      End(EndSignal() != 0 ? EndSignal() : SIGTERM);
    } else if (line_fd_ >= 0) {
      // The caller's line dropped under the child: nothing it does now
      // reaches anyone.
      pollfd line = LineDropWatch();
      short said = n >= 0 ? ready(line_fd_) : (poll(&line, 1, 0) > 0 ? line.revents : 0);
      if (said & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL)) End(SIGTERM);
    }
    if (!ending_ && has_deadline_ && NowMs() >= deadline_ms_) {
      ended_for_time_ = true;
      End(SIGTERM);
    }
    return;
  }
  // A second SIGTERM while the child is being ended ends it at once.
  if (!killed_ && (NowMs() - ending_since_ms_ >= kKillAfterMs || TerminateCount() > terminates_at_end_)) {
    killed_ = true;
    kill(-group_, SIGKILL);
  }
}

int ChildWatch::WaitForExit() {
  for (;;) {
    int status = 0;
    pid_t r = WaitKept(group_, &status, false);
    if (r == group_) return status;
    if (r < 0 && errno != EINTR) return -1;
    pollfd p[kWakeDescriptors];
    const nfds_t n = static_cast<nfds_t>(WakeDescriptors(p, false));
    // Without a pidfd or SIGCHLD in the signal pipe, the child's end is
    // looked for every few milliseconds.
    int timeout_ms = pid_fd_ >= 0 || child_signal_ ? (ending_ ? 100 : 1000) : 20;
    // The time limit is looked at when it comes, not at the next round.
    if (!ending_ && has_deadline_)
      timeout_ms = static_cast<int>(std::clamp(deadline_ms_ - NowMs(), 0L, static_cast<long>(timeout_ms)));
    poll(p, n, timeout_ms);
    Look();
  }
}

void ChildWatch::ReadErrors(bool to_end) {
  char buf[4096];
  while (err_fd_ >= 0) {
    ssize_t n = ::read(err_fd_, buf, sizeof buf);
    if (n > 0) {
      err_text_.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
      ::close(err_fd_);
      err_fd_ = -1;
    }
    break;
  }
  auto emit = [this](std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Written where the sysop reads it, never as terminal control.
    for (auto& c : line)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '.';
    if (error_line_) error_line_(line);
  };
  std::size_t nl;
  while ((nl = err_text_.find('\n')) != std::string::npos) {
    emit(err_text_.substr(0, nl));
    err_text_.erase(0, nl + 1);
  }
  if (err_text_.size() > kMaxErrorLine || (to_end && !err_text_.empty())) {
    emit(err_text_);
    err_text_.clear();
  }
}

void ChildWatch::Finish() {
  ReadErrors(true);
  if (err_fd_ >= 0) ::close(err_fd_);
  err_fd_ = -1;
}

}  // namespace platform::host
