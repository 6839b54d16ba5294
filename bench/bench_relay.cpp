// ZMODEM through the driver's telnet relay against bare `sz | rz`, 10 and
// 100 MB of random bytes (FFh among them):
//   - the sender's CPU: sz's (and its keeper's) plus the relay's own thread,
//     against sz's alone when it writes straight into rz's pipe, in
//     interleaved pairs with nothing else running beside either;
//   - how long after the transfer program's end the relay returns (the
//     door's visit goes on from there), in relayed runs of their own: the
//     thread that sees the end spins, and a spinning thread beside sz and
//     the relay costs them CPU (about half a millisecond a 10 MB) that the
//     bare pair does not pay.
// The caller's side (telnet undone towards rz, FFh doubled from it) is a
// pump of its own that copies whole runs, so it is not what limits the pace.
//   bench_relay [rounds, default 5]
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/events/signals.h"
#include "platform/host/line/line_relay.h"
#include "platform/host/process/child_keeper.h"
#include "platform/host/process/exec.h"
#include "support/test_support.h"

// Sends the same file to rz by two routes, straight through pipes and through the relay with a
// telnet line and a pump behind it, and compares what the sending side costs. In a relayed run the
// relay works on the calling thread, while one helper thread plays the caller and another notes
// when the sender ended. CPU is taken from reaped children and from the calling thread's clock, so
// the helpers stay out of the figures. main alternates the routes, checks each received file and
// holds the results to the goals.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double CpuMs(const rusage& r) {
  return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1e3 + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e3;
}
// The kernel adds a child here only once it has been waited for, together with the descendants
// that child waited for itself. A difference of two readings therefore covers the children reaped
// in between, with all their CPU since they started.
double ChildrenCpuMs() {
  rusage r{};
  getrusage(RUSAGE_CHILDREN, &r);
  return CpuMs(r);
}
// Covers the calling thread alone, so the pump and the spinning thread do not count.
double ThreadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// The child gets in and out as its standard input and output; the parent still holds its own
// copies and must close them. A null arg, as for rz, simply ends the argument list early.
pid_t SpawnWith(const char* prog, const char* arg, int in, int out, const std::string& cwd) {
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in, 0);
    dup2(out, 1);
    int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, 2);
    if (chdir(cwd.c_str()) != 0) _exit(127);
    execlp(prog, prog, "-b", "-q", arg, static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

// The bench's own memory stays as small as a door's: sz's keeper is a
// forked copy of this process, and a copy of a big heap costs it more
// than it would cost a door. So the file is made and compared a piece at
// a time.
constexpr std::size_t kPiece = 1 << 20;

void MakeRandomFile(const std::string& path, int mb) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  std::vector<char> piece(kPiece);
  uint64_t x = 88172645463325252ull;
  for (int i = 0; i < mb; ++i) {
    for (auto& c : piece) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      c = static_cast<char>(x);
    }
    if (std::fwrite(piece.data(), 1, piece.size(), f) != piece.size()) std::abort();
  }
  std::fclose(f);
}

void Check(const std::string& a, const std::string& b) {
  std::FILE* fa = std::fopen(a.c_str(), "rb");
  std::FILE* fb = std::fopen(b.c_str(), "rb");
  std::vector<char> pa(kPiece), pb(kPiece);
  bool same = fa && fb;
  while (same) {
    std::size_t na = std::fread(pa.data(), 1, kPiece, fa), nb = std::fread(pb.data(), 1, kPiece, fb);
    same = na == nb && std::memcmp(pa.data(), pb.data(), na) == 0;
    if (na < kPiece) break;
  }
  if (fa) std::fclose(fa);
  if (fb) std::fclose(fb);
  if (!same) {
    std::fprintf(stderr, "%s arrived damaged\n", b.c_str());
    std::exit(1);
  }
}

// Bare: sz's output is rz's input and the other way round. sz's CPU.
double Bare(const std::string& dir, const std::string& file) {
  int to_rz[2], to_sz[2];
  if (pipe2(to_rz, O_CLOEXEC) != 0 || pipe2(to_sz, O_CLOEXEC) != 0) std::abort();
  pid_t sz = SpawnWith("sz", file.c_str(), to_sz[0], to_rz[1], dir);
  pid_t rz = SpawnWith("rz", nullptr, to_rz[0], to_sz[1], dir + "/got");
  // With the parent's copies gone, each program sees the end of its pipe when the other one exits.
  for (int fd : {to_rz[0], to_rz[1], to_sz[0], to_sz[1]}) close(fd);
  int st = 0;
  rusage ru{};
  // wait4 gives the usage of sz by itself; rz is reaped below but not counted.
  wait4(sz, &st, 0, &ru);
  waitpid(rz, &st, 0);
  return CpuMs(ru);
}

// The caller's end of a telnet line for rz.
void CallerPump(int line, int rz_in, int rz_out) {
  // rz's answers are a few bytes at a time.
  constexpr std::size_t kBack = 16 * 1024;
  std::vector<char> buf(256 * 1024), out(2 * kBack);
  bool iac = false;
  bool rz_open = true;
  for (;;) {
    pollfd p[2] = {{line, POLLIN, 0}, {rz_open ? rz_out : -1, POLLIN, 0}};
    if (poll(p, 2, 10000) <= 0) break;
    if (p[0].revents) {
      ssize_t n = read(line, buf.data(), buf.size());
      if (n <= 0) break;
      // Undone where it lies, each run moved down once: on a real line the
      // caller's side is another machine's work, so here it stays light
      // on this one's caches.
      char* const b = buf.data();
      std::size_t o = 0;
      for (std::size_t i = 0, end = static_cast<std::size_t>(n); i < end;) {
        if (iac) {  // FFh FFh is one FFh; the relay sends no commands
          b[o++] = b[i++];
          iac = false;
          continue;
        }
        const void* hit = std::memchr(b + i, 0xFF, end - i);
        std::size_t run = hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - (b + i)) : end - i;
        if (o != i) std::memmove(b + o, b + i, run);
        o += run;
        i += run;
        if (hit) {
          iac = true;
          ++i;
        }
      }
      for (std::size_t w = 0; w < o;) {
        ssize_t k = write(rz_in, b + w, o - w);
        if (k <= 0) return;
        w += static_cast<std::size_t>(k);
      }
    }
    if (p[1].revents) {
      ssize_t n = read(rz_out, buf.data(), kBack);
      if (n <= 0) {
        rz_open = false;
        shutdown(line, SHUT_WR);
        continue;
      }
      std::size_t o = 0;
      for (ssize_t i = 0; i < n; ++i) {
        out[o++] = buf[static_cast<std::size_t>(i)];
        if (buf[static_cast<std::size_t>(i)] == '\xFF') out[o++] = '\xFF';
      }
      for (std::size_t w = 0; w < o;) {
        ssize_t k = write(line, out.data() + w, o - w);
        if (k <= 0) return;
        w += static_cast<std::size_t>(k);
      }
    }
  }
}

// The figures of one relayed transfer; sender_cpu_ms already includes relay_cpu_ms.
struct Relayed {
  double sender_cpu_ms;
  double end_after_ms;
  double relay_cpu_ms;
};

// watch_end: the transfer program's end is seen by a thread of its own,
// for end_after_ms; otherwise nothing runs beside the relay.
Relayed ThroughRelay(const std::string& dir, const std::string& file, bool watch_end) {
  int line[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, line) != 0) std::abort();
  int to_rz[2], from_rz[2], to_sz[2], from_sz[2];
  for (int* p : {to_rz, from_rz, to_sz, from_sz})
    if (pipe2(p, O_CLOEXEC) != 0) std::abort();
  pid_t rz = SpawnWith("rz", nullptr, to_rz[0], from_rz[1], dir + "/got");
  close(to_rz[0]);
  close(from_rz[1]);
  std::thread caller([&] { CallerPump(line[1], to_rz[1], from_rz[0]); });

  double children_before = ChildrenCpuMs();
  std::string sz_path = "/usr/bin/sz";
  std::vector<char*> argv = {const_cast<char*>("sz"), const_cast<char*>("-b"), const_cast<char*>("-q"),
                             const_cast<char*>(file.c_str()), nullptr};
  // sz's standard error goes to a pipe the watch reads, as the door has it.
  int err[2];
  if (pipe2(err, O_CLOEXEC) != 0) std::abort();
  fcntl(err[0], F_SETFL, O_NONBLOCK);
  const int fds[5] = {to_sz[0], from_sz[1], err[1], -1, -1};
  std::string here = dir;
  if (chdir(here.c_str()) != 0) std::abort();
  auto spawned = platform::host::SpawnKept(sz_path.c_str(), argv.data(), environ, fds);
  platform::host::SpawnedChild& child = spawned.value();
  close(to_sz[0]);
  close(from_sz[1]);
  close(err[1]);
  // When the keeper (and so sz) ended, seen by a thread of its own.
  std::atomic<long long> ended_ns{0};
  int pid_fd = watch_end ? static_cast<int>(syscall(SYS_pidfd_open, child.pid, 0)) : -1;
  // It spins rather than sleeps, so its own wake-up is not in the figure.
  std::atomic<bool> relay_done{false};
  std::thread ender;
  if (watch_end)
    ender = std::thread([&] {
      pollfd p{pid_fd, POLLIN, 0};
      while (poll(&p, 1, 0) == 0 && !relay_done) sched_yield();
      ended_ns = Clock::now().time_since_epoch().count();
    });
  double cpu0 = ThreadCpuMs();
  {
    // Watched as the door watches it: the caller's line and sz's standard
    // error; no time limit.
    platform::host::ChildWatch watch(child.pid, line[0], -1, err[0], nullptr);
    platform::host::RelayUntilExit(line[0], line[0], to_sz[1], from_sz[0],
                                   platform::host::RelayedChildOf(watch, child.pid));
  }
  long long returned_ns = Clock::now().time_since_epoch().count();
  double relay_cpu = ThreadCpuMs() - cpu0;
  relay_done = true;
  if (watch_end) {
    ender.join();
    close(pid_fd);
  }
  close(from_sz[0]);
  shutdown(line[0], SHUT_RDWR);
  int st = 0;
  rusage rz_ru{};
  wait4(rz, &st, 0, &rz_ru);
  caller.join();
  double sz_cpu = ChildrenCpuMs() - children_before - CpuMs(rz_ru);
  for (int fd : {line[0], line[1], to_rz[1], from_rz[0]}) close(fd);
  return Relayed{sz_cpu + relay_cpu, (returned_ns - ended_ns.load()) / 1e6, relay_cpu};
}

// Needs at least one sample; an even count gives the upper of the two middle values, so four
// samples give the third.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  platform::host::InstallEndSignals();
  testing_support::TempDir dir;
  std::printf("%-8s %14s %14s %8s %18s\n", "size", "relayed CPU", "bare sz CPU", "ratio", "end after sz (max)");
  int missed = 0;
  for (int mb : {10, 100}) {
    char name_buf[16];
    std::snprintf(name_buf, sizeof name_buf, "F%d", mb);
    const std::string name = name_buf;
    MakeRandomFile(dir / name, mb);
    std::vector<double> relayed, bare, ends, relay_only;
    auto fresh_got = [&] { std::system(("rm -rf '" + dir / "got" + "' && mkdir '" + dir / "got" + "'").c_str()); };
    for (int r = 0; r < rounds; ++r) {
      for (int turn = 0; turn < 2; ++turn) {
        fresh_got();
        if ((r + turn) % 2 == 0) {
          Relayed x = ThroughRelay(dir.path(), name, false);
          relayed.push_back(x.sender_cpu_ms);
          relay_only.push_back(x.relay_cpu_ms);
        } else {
          bare.push_back(Bare(dir.path(), name));
        }
        Check(dir / name, dir / ("got/" + name));
      }
    }
    for (int r = 0; r < rounds; ++r) {
      fresh_got();
      ends.push_back(ThroughRelay(dir.path(), name, true).end_after_ms);
      Check(dir / name, dir / ("got/" + name));
    }
    double ratio = Median(relayed) / Median(bare);
    double worst_end = *std::max_element(ends.begin(), ends.end());
    bool ok = ratio <= 1.15 && worst_end <= 2.0;
    missed += !ok;
    std::printf("%4d MB %11.1f ms %11.1f ms %8.3f %12.2f ms (median %.2f)  %s  [relay thread %.1f ms]\n", mb,
                Median(relayed), Median(bare), ratio, worst_end, Median(ends), ok ? "ok" : "MISSED",
                Median(relay_only));
    std::fflush(stdout);
  }
  std::printf(
      "\nmedians of %d interleaved pairs, ends from %d relayed runs of their own; goals: CPU ratio <= 1.15, end <= 2 ms "
      "after the transfer program\n",
      rounds, rounds);
  return missed ? 2 : 0;
}
