// The door's data against the system tools that do the same work:
//   ScanListings over 100,000 listing files   vs  find -iname -newermt
//   FindUser missing from 65,536 records      vs  cat to /dev/null
//   lstprune over 10,000 listing files        vs  find -delete, in turns
// Each pair runs in the same process and directory; the ratios are printed
// at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "door/door_config.h"
#include "door/door_state.h"
#include "door/listing_scan.h"
#include "door/user_file.h"
#include "kit/state.h"
#include "platform/host/host_machine.h"
#include "platform/runtime.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kScanFiles = 100000;
constexpr int kUserRecords = 65536;
constexpr int kPruneFiles = 10000;

fs::path g_root;

fs::path MakeRoot() {
  std::string tmpl = (fs::temp_directory_path() / "qzbench.XXXXXX").string();
  if (!mkdtemp(tmpl.data())) std::abort();
  return tmpl;
}

void Touch(const fs::path& p) {
  int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) std::abort();
  close(fd);
}

// Runs a program with its output thrown away; returns its exit status.
int Spawn(const std::vector<std::string>& args, const fs::path& cwd) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    if (chdir(cwd.c_str()) != 0) _exit(127);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

// Half the listings are old, half new, so the scan writes 50,000 lines.
fs::path ScanDir() {
  static fs::path dir = [] {
    fs::path d = g_root / "scan";
    fs::create_directories(d);
    struct timeval old[2] = {{946684800, 0}, {946684800, 0}};  // 2000-01-01
    for (int i = 0; i < kScanFiles; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, i % 3 ? "QZLIST%06d.TXT" : "qzlist%06d.txt", i);
      Touch(d / name);
      if (i % 2) utimes((d / name).c_str(), old);
    }
    fs::create_directories(g_root / "scan_out");
    return d;
  }();
  return dir;
}

void BM_ScanListings(benchmark::State& state) {
  fs::path dir = ScanDir();
  if (chdir((g_root / "scan_out").c_str()) != 0) std::abort();
  platform::host::HostMachine machine(0, nullptr);
  platform::Install(&machine);
  for (auto _ : state) {
    door::ResetDoorState();
    door::DoorConfig.ListDir = dir.string() + "/";
    door::DoorConfig.ListMask = "qzlist*.*";
    door::UserRec.LastDownload = {2010, 1, 1, 0, 0, 0};
    if (platform::RunProgram(door::ScanListings) != 0) state.SkipWithError("scan failed");
    if (door::NewCount != kScanFiles / 2) state.SkipWithError("wrong count");
  }
  platform::Install(nullptr);
}

void BM_FindNewer(benchmark::State& state) {
  fs::path dir = ScanDir();
  for (auto _ : state)
    Spawn({"find", dir.string(), "-maxdepth", "1", "-iname", "qzlist*", "-newermt", "2010-01-01 00:00"}, g_root);
}

fs::path UserDir() {
  static fs::path dir = [] {
    fs::path d = g_root / "users";
    fs::create_directories(d);
    std::string all;
    for (int i = 0; i < kUserRecords; ++i) {
      door::UserRecord r;
      r.Name = "Caller number " + std::to_string(i);
      r.Protocol = '?';
      auto b = door::EncodeUserRec(r);
      all.append(b.begin(), b.end());
    }
    FILE* f = std::fopen((d / "QZUSERS.DAT").c_str(), "wb");
    std::fwrite(all.data(), 1, all.size(), f);
    std::fclose(f);
    return d;
  }();
  return dir;
}

void BM_FindUser(benchmark::State& state) {
  fs::path dir = UserDir();
  if (chdir(dir.c_str()) != 0) std::abort();
  platform::host::HostMachine machine(0, nullptr);
  platform::Install(&machine);
  kit::DoorInfo.UserName = "Nobody Here";
  for (auto _ : state) {
    if (platform::RunProgram(door::FindUser) != 0 || door::UserFound) state.SkipWithError("look-up failed");
  }
  platform::Install(nullptr);
}

void BM_Cat(benchmark::State& state) {
  fs::path dir = UserDir();
  for (auto _ : state) Spawn({"cat", (dir / "QZUSERS.DAT").string()}, dir);
}

// Every name carries day 99, so every file goes.
void FillPrune(const fs::path& d) {
  fs::create_directories(d);
  for (int i = 0; i < kPruneFiles; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "QZLIST99.%05d", i);
    Touch(d / name);
  }
}

// lstprune and find -delete in turns, each on a fresh directory of stale
// listings, the one that goes first changing every round, so that both
// see the same machine; the medians of the two are compared.
void BM_LstpruneAndFindDelete(benchmark::State& state) {
  fs::path d = g_root / "prune";
  std::vector<double> ours_ms, theirs_ms;
  auto timed = [&](const std::vector<std::string>& args) {
    FillPrune(d);
    auto t0 = std::chrono::steady_clock::now();
    int status = Spawn(args, d);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (status != 0 || !fs::is_empty(d)) state.SkipWithError("files left");
    return ms;
  };
  const std::vector<std::string> lstprune = {QZ_BIN_DIR "/lstprune"};
  const std::vector<std::string> find = {"find", ".", "-maxdepth", "1", "-iname", "qzlist*.*", "-type", "f", "-delete"};
  int round = 0;
  for (auto _ : state) {
    if (round++ % 2 == 0) {
      ours_ms.push_back(timed(lstprune));
      theirs_ms.push_back(timed(find));
    } else {
      theirs_ms.push_back(timed(find));
      ours_ms.push_back(timed(lstprune));
    }
  }
  std::sort(ours_ms.begin(), ours_ms.end());
  std::sort(theirs_ms.begin(), theirs_ms.end());
  if (ours_ms.empty()) return;
  state.counters["lstprune_ms"] = ours_ms[ours_ms.size() / 2];
  state.counters["find_ms"] = theirs_ms[theirs_ms.size() / 2];
}

BENCHMARK(BM_ScanListings)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_FindNewer)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_FindUser)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_Cat)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_LstpruneAndFindDelete)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(30);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.iterations > 0) seconds[r.run_name.function_name] = r.real_accumulated_time / static_cast<double>(r.iterations);
      for (const auto& [name, counter] : r.counters) counters[name] = counter.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> seconds;
  std::map<std::string, double> counters;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  g_root = MakeRoot();
  char cwd[4096];
  std::string start = getcwd(cwd, sizeof cwd) ? cwd : "/";
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (chdir(start.c_str()) != 0) return 1;
  std::error_code ec;
  fs::remove_all(g_root, ec);
  struct Pair {
    const char* what;
    const char* ours;
    const char* theirs;
    double limit;
  } pairs[] = {
      {"ScanListings / find -newermt", "BM_ScanListings", "BM_FindNewer", 1.5},
      {"FindUser / cat", "BM_FindUser", "BM_Cat", 2.0},
  };
  for (const auto& p : pairs) {
    auto a = reporter.seconds.find(p.ours), b = reporter.seconds.find(p.theirs);
    if (a == reporter.seconds.end() || b == reporter.seconds.end() || b->second <= 0) continue;
    double ratio = a->second / b->second;
    std::printf("%-30s %6.2f  (limit %.1f) %s\n", p.what, ratio, p.limit, ratio <= p.limit ? "ok" : "TOO SLOW");
  }
  auto ours = reporter.counters.find("lstprune_ms"), theirs = reporter.counters.find("find_ms");
  if (ours != reporter.counters.end() && theirs != reporter.counters.end() && theirs->second > 0) {
    double ratio = ours->second / theirs->second;
    std::printf("%-30s %6.2f  (limit 1.1; medians %.1f ms and %.1f ms) %s\n", "lstprune / find -delete", ratio, ours->second,
                theirs->second, ratio <= 1.1 ? "ok" : "TOO SLOW");
  }
  return 0;
}
