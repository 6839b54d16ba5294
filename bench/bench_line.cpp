// The caller's line on the host: output throughput of DisplayLn next to
// plain write() calls of the same bytes, the delay from a key arriving on
// the socket to GetKey returning it, and the CPU a door waiting at its
// question uses.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kit/input.h"
#include "kit/output.h"
#include "platform/host/host_machine.h"
#include "platform/host/line/fossil_driver.h"
#include "socket_line.h"
#include "support/drop_files.h"
#include "support/user_records.h"

namespace {

using Clock = std::chrono::steady_clock;
using bench::Line;

const std::string kText = [] {
  std::string s;
  for (int i = 0; i < 79; ++i) s.push_back(static_cast<char>('A' + i % 26));
  return s;
}();

// DisplayLn of 80-character lines (79 + the blank the echo wraps on), Snoop
// on, headless console, the status bar off (0) or on (1). Bytes counted are
// the text's own.
void BM_DisplayLnToSocket(benchmark::State& state) {
  Line line;
  if (state.range(0)) line.BarOn();
  line.Drain();
  std::string text = kText + " ";
  for (auto _ : state) kit::DisplayLn(0, 7, 0, text);
  line.host->fossil().Flush(0, 10000);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["line_bytes"] = benchmark::Counter(static_cast<double>(line.drained()), benchmark::Counter::kIsRate);
  line.StopDraining();
}

// The same bytes a DisplayLn puts on the line, one write() a line.
void BM_PlainWriteToSocket(benchmark::State& state) {
  int fds[2];
  socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
  auto reader = std::make_unique<bench::SocketReader>(fds[1], "");
  std::string text = kText + " ";
  std::string seq = kit::ColorSequence(0, 7, 0);
  std::string bytes = seq + text + kit::ColorSequence(0, 0, 0) + "\r\n" + seq;
  for (auto _ : state) {
    std::size_t at = 0;
    while (at < bytes.size()) {
      ssize_t n = write(fds[0], bytes.data() + at, bytes.size() - at);
      if (n > 0) at += static_cast<std::size_t>(n);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  shutdown(fds[0], SHUT_WR);
  reader.reset();
  close(fds[0]);
  close(fds[1]);
}

// From the write() of a key on the caller's side to GetKey returning it.
void BM_KeyToGetKey(benchmark::State& state) {
  Line line;
  std::vector<double> delays_us;
  std::atomic<int64_t> sent_at{0};
  std::atomic<bool> ready{false};
  std::atomic<bool> stop{false};
  std::thread caller([&] {
    while (!stop) {
      while (!ready && !stop) std::this_thread::yield();
      if (stop) break;
      ready = false;
      // Let the door settle into its idle wait first.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      sent_at = Clock::now().time_since_epoch().count();
      if (write(line.fds[1], "k", 1) != 1) break;
    }
  });
  for (auto _ : state) {
    ready = true;
    kit::GetKey();
    auto got = Clock::now().time_since_epoch().count();
    delays_us.push_back(static_cast<double>(got - sent_at) / 1000.0);
  }
  stop = true;
  caller.join();
  std::sort(delays_us.begin(), delays_us.end());
  state.counters["median_us"] = delays_us.empty() ? 0 : delays_us[delays_us.size() / 2];
  state.counters["p99_us"] = delays_us.empty() ? 0 : delays_us[delays_us.size() * 99 / 100];
}

// An ANSI caller with 300 minutes.
std::string DropFile() { return testing_support::GapDropFile({.minutes = "300", .graphics = "GR"}); }

// The real door waiting at its question; CPU time of the child over the wait.
// QZ_WAIT_SECONDS sets the length of the wait (60 by default).
void BM_WaitAtQuestionCpu(benchmark::State& state) {
  const char* env = getenv("QZ_WAIT_SECONDS");
  int seconds = env ? atoi(env) : 60;
  auto dir = std::filesystem::temp_directory_path() / ("qzbench-line." + std::to_string(getpid()));
  std::filesystem::create_directories(dir / "node");
  std::filesystem::create_directories(dir / "lists");
  std::ofstream(dir / "lists/qzlist01.txt") << "x";
  std::ofstream(dir / "qzdoor.cfg") << (dir / "lists").string() << "\nqzlist*.*\n";
  std::ofstream(dir / "node/DOOR.SYS", std::ios::binary) << DropFile();
  // A caller seen before: the visit goes straight to the offer.
  std::ofstream(dir / "QZUSERS.DAT", std::ios::binary) << testing_support::UserRecordBytes("John Doe", '?');
  for (auto _ : state) {
    int fds[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    pid_t pid = fork();
    if (pid == 0) {
      int fd = dup(fds[0]);  // without close-on-exec
      if (chdir(dir.c_str()) != 0) _exit(126);
      setsid();
      setenv("FOSSIL", ("COM1=fd:" + std::to_string(fd)).c_str(), 1);
      std::string door = std::string(QZ_BIN_DIR) + "/qzdoor";
      std::string node = (dir / "node").string();
      execl(door.c_str(), door.c_str(), node.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[0]);
    std::string seen;
    char buf[4096];
    while (seen.find("Download them? ") == std::string::npos) {
      ssize_t n = read(fds[1], buf, sizeof buf);
      if (n <= 0) break;
      seen.append(buf, static_cast<std::size_t>(n));
    }
    auto cpu_of = [pid] {
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string s((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
      std::size_t at = s.rfind(')');
      std::vector<std::string> f;
      std::string cur;
      for (std::size_t i = at + 2; i < s.size(); ++i) {
        if (s[i] == ' ') {
          f.push_back(cur);
          cur.clear();
        } else {
          cur += s[i];
        }
      }
      // utime and stime, fields 14 and 15 of the file
      return (std::stod(f[11]) + std::stod(f[12])) / static_cast<double>(sysconf(_SC_CLK_TCK));
    };
    double before = cpu_of();
    auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    double after = cpu_of();
    double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    state.counters["cpu_percent"] = 100.0 * (after - before) / wall;
    close(fds[1]);  // hang up
    int status = 0;
    waitpid(pid, &status, 0);
  }
  std::filesystem::remove_all(dir);
}

BENCHMARK(BM_DisplayLnToSocket)->ArgName("bar")->Arg(0)->Arg(1)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_PlainWriteToSocket)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_KeyToGetKey)->UseRealTime()->Iterations(500);
BENCHMARK(BM_WaitAtQuestionCpu)->UseRealTime()->Iterations(1)->Unit(benchmark::kSecond);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      auto rate = r.counters.find("bytes_per_second");
      if (!r.error_occurred && rate != r.counters.end()) rates[r.benchmark_name()] = rate->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto plain = reporter.rates.find("BM_PlainWriteToSocket/min_time:2.000/real_time");
  for (const char* bar : {"0", "1"}) {
    auto ours = reporter.rates.find(std::string("BM_DisplayLnToSocket/bar:") + bar + "/min_time:2.000/real_time");
    if (ours == reporter.rates.end()) continue;
    double mb = ours->second / 1e6;
    std::printf("DisplayLn, bar %s: %.1f MB/s (goal at least 20) %s", *bar == '1' ? "on " : "off", mb,
                mb >= 20 ? "ok" : "TOO SLOW");
    if (plain != reporter.rates.end() && plain->second > 0) {
      double ratio = ours->second / plain->second;
      std::printf("; / write() %.2f (goal at least 1/3) %s", ratio, ratio >= 1.0 / 3 ? "ok" : "TOO SLOW");
    }
    std::printf("\n");
  }
  return 0;
}
