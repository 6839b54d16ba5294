// A display file on the caller's line: ShowFile of a 1 MiB and a 4 MiB ANSI
// file to a socket caller, the echo on and the console headless, next to
// `cat FILE` writing the same file into the same kind of socket, both timed
// from their start. The ratios of the rates are printed at the end.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "kit/display_file.h"
#include "kit/fossil.h"
#include "kit/state.h"
#include "platform/host/events/idle_wait.h"
#include "socket_line.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMiB = 1 << 20;
constexpr auto kHandOverTimeout = std::chrono::seconds(20);
// The whole of one measured run; past it the process ends rather than hang.
constexpr unsigned kRunLimitSeconds = 120;
// The file's last line. Its capitals and figures never occur in the text
// lines, so the caller's end knows the file has arrived when it sees them.
constexpr char kEndMarker[] = "QZ-BENCH-END-0042\r\n";

fs::path g_dir;
// BENCH1.ANS, BENCH4.ANS: the file of that many MiB.
std::string FileName(int64_t mib) { return "BENCH" + std::to_string(mib) + ".ANS"; }

// Lines of about 80 characters ending in CR LF: a colour, lower-case words,
// a second colour part way along, a reset. No ^A (it waits for Enter) and
// no other kit codes, so ShowFile sends the file byte for byte.
std::string MakeDisplayFile(std::size_t file_bytes) {
  static const char* const kWords[] = {"files",  "new",   "since",   "your", "last", "call", "listing", "area",
                                       "upload", "bytes", "archive", "door", "node", "mail", "games"};
  std::string out;
  unsigned n = 0;
  while (out.size() + sizeof kEndMarker < file_bytes) {
    std::string line = "\x1b[1;3" + std::to_string(1 + n % 7) + "m";
    std::string text;
    for (unsigned w = n; text.size() < 60; ++w) text += std::string(kWords[(w * 7) % 15]) + " ";
    text.resize(60);
    line += text.substr(0, 30) + "\x1b[0;3" + std::to_string(1 + (n + 3) % 7) + "m" + text.substr(30) + "\x1b[0m\r\n";
    out += line;
    ++n;
  }
  out += kEndMarker;
  return out;
}

std::map<int64_t, std::size_t> g_file_size;

// SIGALRM's default action ends the process: the last resort should both
// ends of a run stop talking.
struct RunLimit {
  RunLimit() { alarm(kRunLimitSeconds); }
  ~RunLimit() { alarm(0); }
};

// The status bar off (0) or on (1), the file's MiB.
void BM_ShowFileToSocket(benchmark::State& state) {
  const std::string name = FileName(state.range(1));
  const std::size_t size = g_file_size[state.range(1)];
  RunLimit limit;
  bench::Line line;
  kit::Snoop = true;
  if (state.range(0)) line.BarOn();
  line.Drain(kEndMarker);
  int shown = 0;
  for (auto _ : state) {
    std::size_t before = line.drained();
    kit::ShowFile(name, "");
    // The door waits for the caller next: the driver sends what it
    // gathered before the door blocks.
    platform::host::BeforeBlocking();
    if (!line.reader->WaitForMarkers(++shown, kHandOverTimeout)) {
      state.SkipWithError("the end of the file never reached the caller");
      break;
    }
    if (line.drained() - before != size) {
      state.SkipWithError("the caller got other bytes than the file holds");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

// The file's MiB.
void BM_CatToSocket(benchmark::State& state) {
  const std::size_t size = g_file_size[state.range(0)];
  RunLimit limit;
  int fds[2];
  socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
  bench::SocketReader reader(fds[1], kEndMarker);
  std::string file = (g_dir / FileName(state.range(0))).string();
  char* argv[] = {const_cast<char*>("cat"), file.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], 1);
  int shown = 0;
  for (auto _ : state) {
    pid_t pid = 0;
    if (posix_spawnp(&pid, "cat", &actions, nullptr, argv, environ) != 0) {
      state.SkipWithError("cat did not start");
      break;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!reader.WaitForMarkers(++shown, kHandOverTimeout)) {
      state.SkipWithError("the end of the file never reached the caller");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
  posix_spawn_file_actions_destroy(&actions);
  shutdown(fds[0], SHUT_WR);
  reader.Stop();
  close(fds[0]);
  close(fds[1]);
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs)
      if (r.iterations > 0 && !r.error_occurred)
        seconds[r.run_name.function_name + r.run_name.args] =
            r.real_accumulated_time / static_cast<double>(r.iterations);
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> seconds;
};

}  // namespace

// By size, cat first, so that the ratios of a size come from the same
// minutes of a loaded machine.
BENCHMARK(BM_CatToSocket)->ArgName("mib")->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_ShowFileToSocket)
    ->ArgNames({"bar", "mib"})
    ->Args({0, 1})
    ->Args({1, 1})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3.0);
BENCHMARK(BM_CatToSocket)->ArgName("mib")->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_ShowFileToSocket)
    ->ArgNames({"bar", "mib"})
    ->Args({0, 4})
    ->Args({1, 4})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3.0);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::string tmpl = (fs::temp_directory_path() / "qzbench.XXXXXX").string();
  if (!mkdtemp(tmpl.data())) return 1;
  g_dir = tmpl;
  for (int64_t mib : {1, 4}) {
    std::string bytes = MakeDisplayFile(static_cast<std::size_t>(mib) * kMiB);
    g_file_size[mib] = bytes.size();
    std::ofstream(g_dir / FileName(mib), std::ios::binary) << bytes;
  }
  // ShowFile names the file in capitals, directory and all, as DOS would;
  // the host matches only the last part of a name ignoring case, so the
  // file is shown from the current directory, as the door shows its own.
  std::error_code ec;
  fs::path start = fs::current_path(ec);
  fs::current_path(g_dir, ec);
  if (ec) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  fs::current_path(start, ec);
  fs::remove_all(g_dir, ec);
  for (const char* mib : {"1", "4"}) {
    auto theirs = reporter.seconds.find(std::string("BM_CatToSocket") + "mib:" + mib);
    for (const char* bar : {"0", "1"}) {
      auto ours = reporter.seconds.find(std::string("BM_ShowFileToSocket") + "bar:" + bar + "/mib:" + mib);
      if (ours == reporter.seconds.end() || theirs == reporter.seconds.end() || ours->second <= 0) continue;
      double ratio = theirs->second / ours->second;
      std::printf("ShowFile / cat, rate, %s MiB, bar %s  %6.3f  (goal at least 0.25) %s\n", mib,
                  *bar == '1' ? "on " : "off", ratio, ratio >= 0.25 ? "ok" : "TOO SLOW");
    }
  }
  return 0;
}
