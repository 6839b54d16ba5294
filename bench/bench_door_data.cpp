// The door's data against the system tools that do the same work, each pair
// in interleaved turns in the same run (the one that goes first changing
// every round), medians compared:
//   ScanListings over 1k – 1M listing files   vs  find -iname -newermt
//   FindUser missing from 1M records          vs  cat to /dev/null
//   lstprune over 10k – 1M listing files      vs  find -delete
// The tools' output goes to /dev/null, so no reader is in the timing.
//   bench_door_data [max files, default 1000000]
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "door/door_config.h"
#include "door/door_state.h"
#include "door/listing_scan.h"
#include "door/user_file.h"
#include "kit/state.h"
#include "platform/host/host_machine.h"
#include "platform/runtime.h"
#include "support/test_support.h"
#include "support/user_records.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void Touch(const std::string& p) {
  int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) std::abort();
  close(fd);
}

double Ms(Clock::time_point since) { return std::chrono::duration<double, std::milli>(Clock::now() - since).count(); }

// A system tool with its output thrown away, as a BBS's cron would run it;
// WaitExit sees its end as it happens.
double TimeTool(const std::vector<std::string>& argv, const std::string& cwd) {
  int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  const int fds[3] = {null_fd, null_fd, null_fd};
  std::vector<std::string> args(argv.begin() + 1, argv.end());
  auto t0 = Clock::now();
  testing_support::Started s = testing_support::Start(argv[0], args, cwd, {}, fds);
  int code = testing_support::WaitExit(s, 600000);
  double ms = Ms(t0);
  close(null_fd);
  if (code != 0) {
    std::fprintf(stderr, "%s failed: %d\n", argv[0].c_str(), code);
    std::exit(1);
  }
  return ms;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

struct Row {
  std::string what;
  long size;
  double ours_ms, floor_ms, goal;
};
std::vector<Row> g_rows;

// rounds pairs of (ours, floor), the order changing every round; before()
// runs outside the timing before each of the two.
void Pairs(const std::string& what, long size, int rounds, double goal, const std::function<double()>& ours,
           const std::function<double()>& floor, const std::function<void()>& before = {}) {
  std::vector<double> a, b;
  for (int r = 0; r < rounds; ++r) {
    for (int turn = 0; turn < 2; ++turn) {
      if (before) before();
      if ((r + turn) % 2 == 0)
        a.push_back(ours());
      else
        b.push_back(floor());
    }
  }
  Row row{what, size, Median(a), Median(b), goal};
  std::printf("%-34s %9ld  %10.2f ms  %10.2f ms  %6.3f\n", what.c_str(), size, row.ours_ms, row.floor_ms,
              row.ours_ms / row.floor_ms);
  std::fflush(stdout);
  g_rows.push_back(row);
}

// Half the listings are old, half new, so the scan lists half of them; a
// third of the names are in lower case.
void FillScanDir(const std::string& d, long n) {
  fs::create_directories(d);
  struct timeval old[2] = {{946684800, 0}, {946684800, 0}};  // 2000-01-01
  for (long i = 0; i < n; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, i % 3 ? "QZLIST%07ld.TXT" : "qzlist%07ld.txt", i);
    std::string p = d + "/" + name;
    Touch(p);
    if (i % 2) utimes(p.c_str(), old);
  }
}

void Scan(const std::string& root, long n, int rounds) {
  const std::string dir = root + "/scan" + std::to_string(n);
  FillScanDir(dir, n);
  const std::string out = root + "/scan_out";
  fs::create_directories(out);
  if (chdir(out.c_str()) != 0) std::abort();
  platform::host::HostMachine machine(0, nullptr);
  platform::Install(&machine);
  auto ours = [&] {
    door::ResetDoorState();
    door::DoorConfig.ListDir = dir + "/";
    door::DoorConfig.ListMask = "qzlist*.*";
    door::UserRec.LastDownload = {2010, 1, 1, 0, 0, 0};
    auto t0 = Clock::now();
    if (platform::RunProgram(door::ScanListings) != 0 || door::NewCount != std::min<long>(n / 2, 0xFFFF)) {
      std::fprintf(stderr, "scan of %ld failed\n", n);
      std::exit(1);
    }
    return Ms(t0);
  };
  auto floor = [&] {
    return TimeTool({"/usr/bin/find", dir, "-maxdepth", "1", "-iname", "qzlist*", "-newermt", "2010-01-01 00:00"},
                    root);
  };
  Pairs("ScanListings / find -newermt", n, rounds, 1.0, ours, floor);
  platform::Install(nullptr);
  fs::remove_all(dir);
}

void FindUserMiss(const std::string& root, long records, int rounds) {
  const std::string dir = root + "/users";
  fs::create_directories(dir);
  {
    std::string all;
    all.reserve(static_cast<std::size_t>(records) * door::kUserRecSize);
    for (long i = 0; i < records; ++i)
      all += testing_support::UserRecordBytes("Caller number " + std::to_string(i), '?');
    testing_support::WriteFile(dir + "/QZUSERS.DAT", all);
  }
  if (chdir(dir.c_str()) != 0) std::abort();
  platform::host::HostMachine machine(0, nullptr);
  platform::Install(&machine);
  kit::DoorInfo.UserName = "Nobody Here";
  auto ours = [&] {
    auto t0 = Clock::now();
    if (platform::RunProgram(door::FindUser) != 0 || door::UserFound) {
      std::fprintf(stderr, "look-up failed\n");
      std::exit(1);
    }
    return Ms(t0);
  };
  auto floor = [&] { return TimeTool({"/bin/cat", dir + "/QZUSERS.DAT"}, dir); };
  Pairs("FindUser miss / cat", records, rounds, 0.5, ours, floor);
  platform::Install(nullptr);
  fs::remove_all(dir);
}

// Every name carries day 99, so every file goes.
void Prune(const std::string& root, long n, int rounds) {
  const std::string d = root + "/prune";
  auto fill = [&] {
    fs::create_directories(d);
    for (long i = 0; i < n; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "QZLIST99.%07ld", i);
      Touch(d + "/" + name);
    }
  };
  auto emptied = [&](double ms) {
    if (!fs::is_empty(d)) {
      std::fprintf(stderr, "files left after pruning\n");
      std::exit(1);
    }
    return ms;
  };
  auto ours = [&] { return emptied(TimeTool({QZ_BIN_DIR "/lstprune"}, d)); };
  auto floor = [&] {
    return emptied(
        TimeTool({"/usr/bin/find", ".", "-maxdepth", "1", "-iname", "qzlist*.*", "-type", "f", "-delete"}, d));
  };
  Pairs("lstprune / find -delete", n, rounds, 1.0, ours, floor, fill);
  fs::remove_all(d);
}

}  // namespace

int main(int argc, char** argv) {
  const long max_files = argc > 1 ? std::atol(argv[1]) : 1000000;
  testing_support::TempDir root;
  char cwd[4096];
  std::string start = getcwd(cwd, sizeof cwd) ? cwd : "/";
  std::printf("%-34s %9s  %13s  %13s  %6s\n", "pair", "size", "ours", "floor", "ratio");
  for (long n : {1000L, 10000L, 100000L, 1000000L})
    if (n <= max_files) Scan(root.path(), n, n >= 1000000 ? 5 : n >= 100000 ? 9 : 21);
  FindUserMiss(root.path(), std::min(max_files, 1000000L), 21);
  for (long n : {10000L, 100000L, 1000000L})
    if (n <= max_files) Prune(root.path(), n, n >= 1000000 ? 5 : n >= 100000 ? 9 : 21);
  if (chdir(start.c_str()) != 0) return 1;
  std::printf("\nmedians of interleaved pairs; ratio = ours / floor\n");
  int missed = 0;
  for (const auto& r : g_rows) {
    double ratio = r.ours_ms / r.floor_ms;
    bool ok = ratio <= r.goal;
    missed += !ok;
    std::printf("%-34s %9ld  %6.3f  (goal <= %.2f) %s\n", r.what.c_str(), r.size, ratio, r.goal, ok ? "ok" : "MISSED");
  }
  return missed ? 2 : 0;
}
