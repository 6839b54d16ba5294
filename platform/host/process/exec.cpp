/*
 * Runs a host program as the child of a DOS exec call and turns its end into a DOS outcome. Run
 * builds the argument and environment arrays, gathers a descriptor for each standard handle, and
 * starts the program under a keeper through SpawnKept. A ChildWatch then follows it, either inside
 * the line relay, which calls it through the hooks of RelayedChildOf, or in its own WaitForExit.
 * Afterwards the terminal goes back first, then the lent line, and the keeper's wait status
 * becomes the exit type and code.
 */
#include "platform/host/process/exec.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/dos.h"
#include "platform/host/descriptor.h"
#include "platform/host/host_files.h"
#include "platform/host/line/line_relay.h"
#include "platform/host/process/child_keeper.h"
#include "platform/machine.h"

namespace platform::host {

namespace {

constexpr int kStandardHandles = 5;

bool Blank(char c) { return c == ' ' || c == '\t'; }

// exec answers as the file services do, but for what only a load can fail on.
uint16_t SpawnError(int err) {
  // The errno may stem from SpawnKept's pipe or fork as well as from execve: a process limit
  // (EAGAIN) therefore reads as lack of memory.
  switch (err) {
    case ETXTBSY:
      return dos_error::kAccessDenied;
    case EAGAIN:
      return dos_error::kInsufficientMemory;
    case E2BIG:
      return 10;  // bad environment
    case ENOEXEC:
    case EISDIR:
      return 11;  // bad format
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
    case EACCES:
    case EPERM:
    case ENOMEM:
      return DosErrorFromErrno(err);
    default:
      return 31;  // general failure
  }
}

}  // namespace

// The hooks hold the watch by reference, so it must outlive the relay that calls them.
RelayedChild RelayedChildOf(ChildWatch& watch, pid_t keeper) {
  static_assert(ChildWatch::kWakeDescriptors <= RelayedChild::kMaxWake);
  RelayedChild relayed;
  relayed.wake_descriptors = [&watch](pollfd* p, bool ended) { return watch.WakeDescriptors(p, ended); };
  relayed.look_within_ms = [&watch] { return watch.LookWithinMs(); };
  relayed.may_have_ended = [&watch](const pollfd* p, int n) { return watch.MayHaveEnded(p, n); };
  relayed.ended = [keeper](bool block, int& st) {
    pid_t r = WaitKept(keeper, &st, block);
    // 0 means the keeper still runs. A lasting failure such as ECHILD counts as ended, or the
    // relay would wait for an end that can't be told.
    return r == keeper || (r < 0 && errno != EINTR && errno != EAGAIN);
  };
  relayed.look = [&watch](const pollfd* p, int n) { watch.LookAfterWait(p, n); };
  return relayed;
}

// Splits the tail at blanks, but what follows run_switch stays one argument, its inner blanks
// kept. With a run_switch of "-c", the tail " -c ls  -l" gives the word "-c" with i at 3, and
// substr(4) adds "ls  -l".
std::vector<std::string> TailArguments(std::string_view program, std::string_view tail, std::string_view run_switch) {
  std::vector<std::string> argv{std::string(program)};
  std::size_t i = 0;
  while (i < tail.size()) {
    while (i < tail.size() && Blank(tail[i])) ++i;
    if (i >= tail.size()) break;
    std::size_t j = i;
    while (j < tail.size() && !Blank(tail[j])) ++j;
    std::string_view word = tail.substr(i, j - i);
    argv.emplace_back(word);
    i = j;
    if (!run_switch.empty() && word == run_switch && i < tail.size()) {
      argv.emplace_back(tail.substr(i + 1));
      break;
    }
  }
  return argv;
}

bool HostChildRunner::IsRunnable(std::string_view path) {
  std::string p = HostFiles::Resolve(path);
  struct stat st {};
  // Directories carry execute permission too, hence the test for a regular file.
  return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(p.c_str(), X_OK) == 0;
}

ChildOutcome HostChildRunner::Run(const ChildRequest& request) {
  ChildOutcome out;
  std::string path = HostFiles::Resolve(request.program);
  std::vector<std::string> args = TailArguments(path, request.tail, HostConventions().run_switch);
  std::vector<char*> argv, envp;
  // These pointers reach into the strings of args, which must stay unchanged until the spawn.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = request.env;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  // Every standard handle the child inherits is first copied above the
  // standard places, so arranging them cannot overwrite one another.
  UniqueFd copies[kStandardHandles];
  for (int h = 0; h < kStandardHandles; ++h) {
    bool open = false;
    for (uint16_t x : request.handles) open = open || x == h;
    int fd = open ? files_.Descriptor(static_cast<uint16_t>(h)) : -1;
    if (fd >= 0) copies[h].Reset(fcntl(fd, F_DUPFD_CLOEXEC, 10));
  }
  // Copies fd and leaves the original with its owner; -1 empties the place.
  auto give = [&](int h, int fd) { copies[h].Reset(fd >= 0 ? fcntl(fd, F_DUPFD_CLOEXEC, 10) : -1); };
  // A resident FOSSIL driver gives the child the caller's line on the
  // standard places the door has not redirected.
  int line_in = -1, line_out = -1;
  bool telnet = false;
  bool handoff = lend_line && lend_line(line_in, line_out, telnet);
  bool in_std = handoff && copies[0] && files_.Descriptor(0) == 0;
  bool out_std = handoff && copies[1] && files_.Descriptor(1) == 1;
  bool relay = telnet && (in_std || out_std);
  UniquePipe relay_in, relay_out;
  if (relay && (!relay_in.Open(O_CLOEXEC) || !relay_out.Open(O_CLOEXEC))) relay = false;
  if (in_std) give(0, relay ? relay_in.read.fd() : line_in);
  if (out_std) give(1, relay ? relay_out.write.fd() : line_out);
  // Standard error is never the sysop's terminal or the caller's line (on
  // a pty it is often both): the door reads it, unless it was redirected.
  UniquePipe err_pipe;
  if ((!copies[2] || files_.Descriptor(2) == 2) && err_pipe.Open(O_CLOEXEC)) {
    give(2, err_pipe.write.fd());
    err_pipe.write.Reset();
    // ChildWatch reads until EAGAIN, so a blocking read end would stall its whole look.
    fcntl(err_pipe.read.fd(), F_SETFL, O_NONBLOCK);
  }
  // A child always finds 0, 1 and 2 open, so nothing it opens lands there.
  for (int h = 0; h < 3; ++h)
    if (!copies[h]) {
      UniqueFd null_fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
      give(h, null_fd.fd());
    }

  int fds[kStandardHandles];
  for (int h = 0; h < kStandardHandles; ++h) fds[h] = copies[h].fd();
  auto spawned = SpawnKept(path.c_str(), argv.data(), envp.data(), fds, !relay);
  // The door's own copies must go, or its pipes would never show end of file after the child's
  // end.
  for (auto& copy : copies) copy.Reset();
  relay_in.read.Reset();
  relay_out.write.Reset();
  if (!spawned) {
    if (handoff && take_line_back) take_line_back();
    out.load_error = SpawnError(spawned.error());
    return out;
  }
  SpawnedChild& child = spawned.value();
  // The watch takes over the error pipe's read end and closes it.
  ChildWatch watch(child.pid, handoff ? line_in : -1, child_watch.time_left_ms, err_pipe.read.Release(),
                   child_watch.error_line);
  int status = 0;
  if (relay) {
    status = RelayUntilExit(line_in, line_out, relay_in.write.Release(), relay_out.read.fd(),
                            RelayedChildOf(watch, child.pid));
    relay_out.read.Reset();
  } else {
    relay_in.write.Reset();
    relay_out.read.Reset();
    status = watch.WaitForExit();
  }
  watch.Finish();
  // The limit is shared by successive children: 60000 ms less a run of 45000 leaves 15000. An
  // overrun stops at 0, since a negative value means no limit.
  if (child_watch.time_left_ms >= 0)
    child_watch.time_left_ms = std::max<int64_t>(0, child_watch.time_left_ms - watch.ran_ms());
  if (watch.ended_for_time()) child_watch.ended_for_time = true;
  TakeBackForeground(child);
  if (handoff && take_line_back) take_line_back();
  if (after_child) after_child();
  if (status == -1) {
    out.type = child_end::kCriticalError;
  } else if (WIFEXITED(status)) {
    out.code = static_cast<uint8_t>(WEXITSTATUS(status));
  } else if (WIFSIGNALED(status)) {
    // The keeper dies by the child's own signal, so this is the child's end: SIGTERM gives a
    // critical error with code 15.
    out.type = WTERMSIG(status) == SIGINT ? child_end::kCtrlC : child_end::kCriticalError;
    out.code = static_cast<uint8_t>(WTERMSIG(status));
  } else {
    out.type = child_end::kCriticalError;
  }
  return out;
}

}  // namespace platform::host
