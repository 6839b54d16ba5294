// The node watch and the caller's rate: ShowFile of a 1 MiB ANSI file to a
// socket caller (echo on, console headless, status bar on) with the node
// published and no watcher, with a watcher that asked for one screen and
// never reads again, and with a watcher that reads every screen. The rates
// of the last two against the first are printed at the end.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "kit/display_file.h"
#include "kit/state.h"
#include "platform/host/events/idle_wait.h"
#include "socket_line.h"
#include "watch/node_publisher.h"
#include "watch/watch_protocol.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kFileBytes = 1 << 20;
constexpr auto kHandOverTimeout = std::chrono::seconds(20);
constexpr unsigned kRunLimitSeconds = 120;
constexpr char kEndMarker[] = "QZ-BENCH-END-0042\r\n";
const char kFileName[] = "BENCH.ANS";

fs::path g_dir;
std::size_t g_file_size = 0;

// Coloured lines of about 80 characters, no kit codes: sent byte for byte.
std::string MakeDisplayFile() {
  std::string out;
  for (unsigned n = 0; out.size() + sizeof kEndMarker < kFileBytes; ++n)
    out += "\x1b[1;3" + std::to_string(1 + n % 7) + "mnew listing files since your last call " + "\x1b[0;3" +
           std::to_string(1 + (n + 3) % 7) + "min the area of node " + std::to_string(n % 999) + "\x1b[0m\r\n";
  return out + kEndMarker;
}

struct RunLimit {
  RunLimit() { alarm(kRunLimitSeconds); }
  ~RunLimit() { alarm(0); }
};

int Connect(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A watcher on its own thread: reads every screen and asks for the next,
// or (never_reads) says hello, asks once and then sleeps on its socket.
class Watcher {
 public:
  Watcher(const std::string& path, bool never_reads) : fd_(Connect(path)) {
    std::string hello = watch::Hello('W') + watch::Message('R', "");
    if (fd_ >= 0) (void)!write(fd_, hello.data(), hello.size());
    if (!never_reads) thread_ = std::thread([this] { Read(); });
  }
  ~Watcher() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  long pages() const { return pages_; }

 private:
  void Read() {
    watch::Reader reader;
    std::vector<char> buf(1 << 16);
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      ssize_t n = read(fd_, buf.data(), buf.size());
      if (n <= 0) return;
      reader.Feed(buf.data(), static_cast<std::size_t>(n));
      watch::Reader::Msg m;
      while (reader.Next(m) > 0)
        if (m.type == 'F') {
          ++pages_;
          std::string r = watch::Message('R', "");
          (void)!write(fd_, r.data(), r.size());
        }
    }
  }
  int fd_;
  std::atomic<bool> stop_{false};
  std::atomic<long> pages_{0};
  std::thread thread_;
};

// 0: no watcher, 1: one that never reads, 2: one that reads every screen.
void BM_ShowFileWatched(benchmark::State& state) {
  RunLimit limit;
  bench::Line line;
  kit::Snoop = true;
  line.BarOn();
  line.host->SetNodePublishing(watch::PublishNode);
  std::string note = line.host->PublishNode("001");
  auto* publisher = static_cast<watch::NodePublisher*>(line.host->node_screen());
  if (!publisher) {
    state.SkipWithError(("not published: " + note).c_str());
    return;
  }
  std::unique_ptr<Watcher> watcher;
  if (state.range(0) > 0) {
    watcher = std::make_unique<Watcher>(watch::WatchDirectory() + "/node001.sock", state.range(0) == 1);
    // Attached once the publisher counts it.
    for (int i = 0; i < 200 && publisher->watchers() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!watcher->ok() || publisher->watchers() == 0) {
      state.SkipWithError("the watcher did not attach");
      return;
    }
  }
  line.Drain(kEndMarker);
  int shown = 0;
  for (auto _ : state) {
    std::size_t before = line.drained();
    kit::ShowFile(kFileName, "");
    platform::host::BeforeBlocking();
    if (!line.reader->WaitForMarkers(++shown, kHandOverTimeout)) {
      state.SkipWithError("the end of the file never reached the caller");
      break;
    }
    if (line.drained() - before != g_file_size) {
      state.SkipWithError("the caller got other bytes than the file holds");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_file_size));
  if (watcher) state.counters["screens_read"] = static_cast<double>(watcher->pages());
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // The best of the repetitions: the machine's other work only slows a run.
    for (const auto& r : runs) {
      if (r.iterations <= 0 || r.error_occurred || r.run_type == Run::RT_Aggregate) continue;
      double s = r.real_accumulated_time / static_cast<double>(r.iterations);
      auto it = seconds.find(r.run_name.args);
      if (it == seconds.end() || s < it->second) seconds[r.run_name.args] = s;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> seconds;
};

}  // namespace

BENCHMARK(BM_ShowFileWatched)
    ->ArgName("watcher")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3.0);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::string tmpl = (fs::temp_directory_path() / "qzbench.XXXXXX").string();
  if (!mkdtemp(tmpl.data())) return 1;
  g_dir = tmpl;
  // A private place for the node's socket.
  setenv("QZDOOR_WATCH_DIR", (g_dir / "run").c_str(), 1);
  std::string bytes = MakeDisplayFile();
  g_file_size = bytes.size();
  std::ofstream(g_dir / kFileName, std::ios::binary) << bytes;
  std::error_code ec;
  fs::path start = fs::current_path(ec);
  fs::current_path(g_dir, ec);
  if (ec) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  fs::current_path(start, ec);
  fs::remove_all(g_dir, ec);
  auto none = reporter.seconds.find("watcher:0");
  const char* names[] = {"", "never reads", "reads all  "};
  for (int w : {1, 2}) {
    auto with = reporter.seconds.find("watcher:" + std::to_string(w));
    if (none == reporter.seconds.end() || with == reporter.seconds.end() || with->second <= 0) continue;
    double ratio = none->second / with->second;
    std::printf("rate with a watcher that %s / without  %6.3f  (goal 1 within noise)\n", names[w], ratio);
  }
  return 0;
}
