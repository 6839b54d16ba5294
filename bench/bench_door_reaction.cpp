// The real qzdoor on a socket caller (FOSSIL=COM1=fd:3, a Unix socket
// pair, as a BBS hands over an inherited line):
//   - from the start of the program to the first byte the caller gets,
//     next to a C program that writes one byte to the same kind of socket,
//     the two started in turns;
//   - from a key the caller types to the first byte of the door's reaction,
//     at the question (the echo of the answer) and at the protocol menu (a
//     wrong key draws the whole menu again), next to a C program that
//     answers each byte with one byte.
// Median and 90th percentile of each; the ratios to the floors and the
// goals are printed at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/drop_files.h"
#include "support/user_records.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kWaitMs = 5000;
// The whole run; past it the process ends rather than hang.
constexpr unsigned kRunLimitSeconds = 600;
// A caller types at human speed: the door is in its idle wait by then.
constexpr auto kTypingPause = std::chrono::milliseconds(2);

fs::path g_dir;

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// An ANSI caller with 300 minutes.
std::string DropFile() { return testing_support::GapDropFile({.minutes = "300", .graphics = "GR"}); }

// A node, a listing newer than the caller's last download, and a caller
// seen before with no protocol of his own, so the visit offers the listing
// and then shows the menu.
void MakeNode() {
  fs::create_directories(g_dir / "node");
  fs::create_directories(g_dir / "lists");
  std::ofstream(g_dir / "lists/qzlist01.txt") << "x";
  std::ofstream(g_dir / "qzdoor.cfg") << (g_dir / "lists").string() << "\nqzlist*.*\n"
                                      << g_dir.string() << "\ntrue\ntrue\ntrue\nnone\n";
  std::ofstream(g_dir / "node/DOOR.SYS", std::ios::binary) << DropFile();
  std::ofstream(g_dir / "QZUSERS.DAT", std::ios::binary) << testing_support::UserRecordBytes("John Doe", '?');
}

// One program on the line, and the caller's end of it.
class Caller {
 public:
  // Starts program with the line as descriptor 3, in its own session (no
  // terminal: the door's console is headless). started is the moment just
  // before the spawn.
  explicit Caller(const std::string& program) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, g_dir.c_str());
    posix_spawnattr_t attrs;
    posix_spawnattr_init(&attrs);
    posix_spawnattr_setflags(&attrs, POSIX_SPAWN_SETSID);
    std::string node = (g_dir / "node").string();
    char* argv[] = {const_cast<char*>(program.c_str()), node.data(), nullptr};
    char* envp[] = {const_cast<char*>("FOSSIL=COM1=fd:3"), const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
    started = Clock::now();
    if (posix_spawn(&pid_, program.c_str(), &actions, &attrs, argv, envp) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attrs);
    close(fds[0]);
    fd_ = fds[1];
  }
  ~Caller() { HangUp(); }
  Caller(const Caller&) = delete;
  Caller& operator=(const Caller&) = delete;

  bool ok() const { return pid_ > 0 && fd_ >= 0; }
  // The door's own end after a hang-up takes its time (the sysop reads
  // its last line): the program is stopped instead.
  void HangUp() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }
  // Waits for the next bytes; false after kWaitMs or at the end of the line.
  bool WaitFirstByte(Clock::time_point& at) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, kWaitMs) <= 0) return false;
    at = Clock::now();
    return ReadSome();
  }
  // Reads until text has gone by count times since the last Forget.
  bool WaitFor(const std::string& text, int count) {
    auto until = Clock::now() + std::chrono::milliseconds(kWaitMs);
    for (;;) {
      int found = 0;
      for (std::size_t at = seen_.find(text); at != std::string::npos; at = seen_.find(text, at + text.size())) ++found;
      if (found >= count) return true;
      int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count());
      pollfd p{fd_, POLLIN, 0};
      if (left <= 0 || poll(&p, 1, left) <= 0 || !ReadSome()) return false;
    }
  }
  // Reads until the line has been quiet for quiet_ms.
  void WaitQuiet(int quiet_ms) {
    pollfd p{fd_, POLLIN, 0};
    while (poll(&p, 1, quiet_ms) > 0 && ReadSome()) {
    }
  }
  void Forget() { seen_.clear(); }
  bool Type(char key) { return write(fd_, &key, 1) == 1; }

  Clock::time_point started;

 private:
  bool ReadSome() {
    char buf[8192];
    ssize_t n = read(fd_, buf, sizeof buf);
    if (n <= 0) return false;
    seen_.append(buf, static_cast<std::size_t>(n));
    return true;
  }
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string seen_;
};

// The programs run as installed: each copied once, whole, into the
// bench's own directory, as install(1) or a package manager writes it. The
// linker writes its output piece by piece, and a program started from the
// pages it left in the cache (rather than from pages read back from disk,
// as after a reboot, or written at once, as by an install) took some 15 us
// longer to its first byte here; the door, the larger program, more so.
std::string Installed(const char* program) {
  const fs::path to = g_dir / "bin" / program;
  if (!fs::exists(to)) {
    fs::create_directories(to.parent_path());
    fs::copy_file(fs::path(QZ_BIN_DIR) / program, to);
  }
  return to.string();
}

std::string Door() { return Installed("qzdoor"); }

void Report(benchmark::State& state, std::vector<double> us) {
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  state.counters["median_us"] = us[us.size() / 2];
  state.counters["p90_us"] = us[us.size() * 9 / 10];
  state.counters["samples"] = static_cast<double>(us.size());
}

// The door and the one-byte program started in turns, so that both see the
// same machine; the medians of each are compared. Which of the two starts a
// turn alternates: a program that follows itself finds more of itself in the
// caches, and a fixed order gave that to one of them only.
void BM_StartToFirstByte(benchmark::State& state) {
  std::vector<double> door_us, floor_us;
  const std::string floor = Installed("floor_first_byte");
  auto once = [&](const std::string& program, std::vector<double>& us) {
    Caller c(program);
    Clock::time_point first;
    if (!c.ok() || !c.WaitFirstByte(first)) return false;
    us.push_back(Micros(first - c.started));
    return true;
  };
  for (auto _ : state) {
    for (int i = 0; i < 300; ++i) {
      const bool door_first = i % 2 == 0;
      const bool ran =
          door_first ? once(Door(), door_us) && once(floor, floor_us) : once(floor, floor_us) && once(Door(), door_us);
      if (!ran) {
        state.SkipWithError("no first byte");
        return;
      }
    }
  }
  std::sort(door_us.begin(), door_us.end());
  std::sort(floor_us.begin(), floor_us.end());
  state.counters["door_median_us"] = door_us[door_us.size() / 2];
  state.counters["door_p90_us"] = door_us[door_us.size() * 9 / 10];
  state.counters["floor_median_us"] = floor_us[floor_us.size() / 2];
  state.counters["floor_p90_us"] = floor_us[floor_us.size() * 9 / 10];
}

// Y at the question: its echo is the reaction. A door a sample.
void BM_DoorKeyAtQuestion(benchmark::State& state) {
  std::vector<double> us;
  for (auto _ : state) {
    for (int i = 0; i < 200; ++i) {
      Caller c(Door());
      if (!c.ok() || !c.WaitFor("Download them? ", 1)) {
        state.SkipWithError("the door never asked");
        return;
      }
      c.WaitQuiet(1);
      std::this_thread::sleep_for(kTypingPause);
      auto sent = Clock::now();
      Clock::time_point first;
      if (!c.Type('Y') || !c.WaitFirstByte(first)) {
        state.SkipWithError("no reaction to Y");
        return;
      }
      us.push_back(Micros(first - sent));
    }
  }
  Report(state, us);
}

// A key that is no protocol at the menu: the door draws it all again.
void BM_DoorKeyAtMenu(benchmark::State& state) {
  std::vector<double> us;
  for (auto _ : state) {
    for (int run = 0; run < 20; ++run) {
      Caller c(Door());
      if (!c.ok() || !c.WaitFor("Download them? ", 1) || !c.Type('Y') || !c.WaitFor("modem", 3)) {
        state.SkipWithError("the door never showed its menu");
        return;
      }
      for (int key = 0; key < 25; ++key) {
        c.WaitQuiet(2);
        c.Forget();
        std::this_thread::sleep_for(kTypingPause);
        auto sent = Clock::now();
        Clock::time_point first;
        if (!c.Type('Q') || !c.WaitFirstByte(first) || !c.WaitFor("modem", 3)) {
          state.SkipWithError("no menu after a wrong key");
          return;
        }
        us.push_back(Micros(first - sent));
      }
    }
  }
  Report(state, us);
}

void BM_FloorKeyToEcho(benchmark::State& state) {
  std::vector<double> us;
  for (auto _ : state) {
    Caller c(Installed("floor_echo"));
    for (int key = 0; key < 500 && c.ok(); ++key) {
      std::this_thread::sleep_for(kTypingPause);
      auto sent = Clock::now();
      Clock::time_point first;
      if (!c.Type('Q') || !c.WaitFirstByte(first)) {
        state.SkipWithError("no echo");
        return;
      }
      us.push_back(Micros(first - sent));
    }
  }
  Report(state, us);
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.error_occurred) continue;
      for (const char* prefix : {"", "door_", "floor_"}) {
        auto m = r.counters.find(std::string(prefix) + "median_us"),
             p = r.counters.find(std::string(prefix) + "p90_us");
        if (m != r.counters.end() && p != r.counters.end())
          figures[r.run_name.function_name + prefix] = {m->second.value, p->second.value};
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  struct Figures {
    double median_us = 0, p90_us = 0;
  };
  std::map<std::string, Figures> figures;
};

}  // namespace

BENCHMARK(BM_StartToFirstByte)->UseRealTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DoorKeyAtQuestion)->UseRealTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DoorKeyAtMenu)->UseRealTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorKeyToEcho)->UseRealTime()->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  alarm(kRunLimitSeconds);
  signal(SIGPIPE, SIG_IGN);
  std::string tmpl = (fs::temp_directory_path() / "qzbench.XXXXXX").string();
  if (!mkdtemp(tmpl.data())) return 1;
  g_dir = tmpl;
  MakeNode();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::error_code ec;
  fs::remove_all(g_dir, ec);
  auto& f = reporter.figures;
  auto has = [&](const char* name) { return f.count(name) != 0; };
  if (has("BM_StartToFirstBytedoor_") && has("BM_StartToFirstBytefloor_")) {
    auto door = f["BM_StartToFirstBytedoor_"], floor = f["BM_StartToFirstBytefloor_"];
    double ratio = door.median_us / floor.median_us;
    std::printf(
        "start to first byte, median: qzdoor %.0f us, one-byte C program %.0f us, ratio %.2f (goal at most 1.3) %s\n",
        door.median_us, floor.median_us, ratio, ratio <= 1.3 ? "ok" : "TOO SLOW");
  }
  const std::pair<const char*, const char*> reactions[] = {{"BM_DoorKeyAtQuestion", "at the question"},
                                                           {"BM_DoorKeyAtMenu", "at the menu"}};
  for (const auto& [name, where] : reactions) {
    if (!has(name)) continue;
    auto door = f[name];
    std::printf("key to first reaction byte %s: median %.0f us, p90 %.0f us (goal p90 under 300 us) %s", where,
                door.median_us, door.p90_us, door.p90_us < 300 ? "ok" : "TOO SLOW");
    if (has("BM_FloorKeyToEcho")) {
      auto floor = f["BM_FloorKeyToEcho"];
      std::printf("; echo program median %.0f us, p90 %.0f us, p90 ratio %.1f", floor.median_us, floor.p90_us,
                  door.p90_us / floor.p90_us);
    }
    std::printf("\n");
  }
  return 0;
}
