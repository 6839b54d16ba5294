// N real doors at once in one door directory, as a busy multi-node BBS
// runs them: half first-time callers, half returning ones with different
// last downloads, some over telnet, some fetching their listings with real
// ZMODEM (sz in the door's template, rz on the caller's side). Checks that
// every door ends with 0, that every caller was offered exactly the
// listings newer than their own last download and received exactly those,
// byte for byte, and that QZUSERS.DAT holds every caller once with the
// right date. Run on purpose (scripts/stress.sh), not by the test command.
// "shared": every door runs in the one door directory (its QZDOOR.BEW
// shared); "nodes" (the default): each node in its own working directory,
// with QZDOOR.CFG and the welcome files copied and QZUSERS.DAT a link to
// the one user file, as the sysop guide sets up several nodes.
//   stress_doors [doors] [nodes|shared] [path to qzdoor]
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "door/user_file.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kListings = 12;
constexpr int kReadTimeoutMs = 120000;

std::mutex g_report_mu;
std::vector<std::string> g_faults;

void Fault(int caller, const std::string& what) {
  std::lock_guard<std::mutex> lk(g_report_mu);
  g_faults.push_back("caller " + std::to_string(caller) + ": " + what);
}

void WriteFile(const fs::path& p, const std::string& s) {
  std::ofstream f(p, std::ios::binary);
  f << s;
}

std::string ReadFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// A listing's bytes: its own, with FFh runs so telnet doubling is tried.
std::string ListingBytes(int k) {
  std::string s = "VELDRIN listing " + std::to_string(k) + "\r\n";
  for (int i = 0; i < 3000 + 500 * k; ++i) s.push_back(static_cast<char>((i * (k + 3)) & 0xFF));
  return s + std::string(32, '\xFF');
}

std::string ListingName(int k) { return "QZLIST" + std::to_string(10 + k) + ".TXT"; }

time_t DayAt(int day, int hour) {
  time_t now = time(nullptr);
  struct tm tm {};
  localtime_r(&now, &tm);
  tm.tm_mday -= 40 - day;
  tm.tm_hour = hour;
  tm.tm_min = tm.tm_sec = 0;
  tm.tm_isdst = -1;
  return mktime(&tm);
}

door::DateTime DateOf(time_t t) {
  struct tm tm {};
  localtime_r(&t, &tm);
  return door::DateTime{static_cast<uint16_t>(tm.tm_year + 1900), static_cast<uint16_t>(tm.tm_mon + 1),
                        static_cast<uint16_t>(tm.tm_mday),        static_cast<uint16_t>(tm.tm_hour),
                        static_cast<uint16_t>(tm.tm_min),         static_cast<uint16_t>(tm.tm_sec)};
}

struct Caller {
  int index = 0;
  std::string name;
  bool first_time = false, telnet = false, zmodem = false;
  int last_listing = -1;  // a returning caller's last download follows this listing's day
  door::DateTime last_download;
  std::set<std::string> expected;
  int line = -1, door_end = -1;
  pid_t door = -1;
  int exit_code = -1;
  std::string seen;
  std::size_t mark = 0;
};

// Drops telnet commands from what the door sends and undoubles FFh.
class TelnetStrip {
 public:
  void Feed(const char* p, std::size_t n, std::string& out) {
    for (std::size_t i = 0; i < n; ++i) {
      auto c = static_cast<unsigned char>(p[i]);
      switch (state_) {
        case 0:
          if (c == 0xFF)
            state_ = 1;
          else
            out.push_back(static_cast<char>(c));
          break;
        case 1:
          if (c == 0xFF) {
            out.push_back('\xFF');
            state_ = 0;
          } else if (c >= 0xFB)
            state_ = 2;
          else if (c == 0xFA)
            state_ = 3;
          else
            state_ = 0;
          break;
        case 2:
          state_ = 0;
          break;
        case 3:
          if (c == 0xFF) state_ = 4;
          break;
        default:
          state_ = c == 0xF0 ? 0 : 3;
          break;
      }
    }
  }

 private:
  int state_ = 0;
};

bool ReadUntil(Caller& c, TelnetStrip& strip, const std::string& a, const std::string& b = "") {
  char buf[8192];
  for (;;) {
    std::size_t at_a = c.seen.find(a, c.mark);
    std::size_t at_b = b.empty() ? std::string::npos : c.seen.find(b, c.mark);
    if (at_a != std::string::npos || at_b != std::string::npos) {
      c.mark = std::min(at_a, at_b) + 1;
      return true;
    }
    pollfd p{c.line, POLLIN, 0};
    if (poll(&p, 1, kReadTimeoutMs) <= 0) return false;
    ssize_t n = read(c.line, buf, sizeof buf);
    if (n <= 0) return false;
    if (c.telnet)
      strip.Feed(buf, static_cast<std::size_t>(n), c.seen);
    else
      c.seen.append(buf, static_cast<std::size_t>(n));
  }
}

bool Send(const Caller& c, const std::string& keys) {
  return write(c.line, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
}

pid_t SpawnRz(int fd, const fs::path& dir) {
  posix_spawn_file_actions_t a;
  posix_spawn_file_actions_init(&a);
  posix_spawn_file_actions_adddup2(&a, fd, 0);
  posix_spawn_file_actions_adddup2(&a, fd, 1);
  posix_spawn_file_actions_addopen(&a, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&a, dir.c_str());
  const char* argv[] = {"rz", "-b", "-q", nullptr};
  pid_t pid = 0;
  int err = posix_spawnp(&pid, "rz", &a, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&a);
  return err == 0 ? pid : -1;
}

// rz on the caller's side; a telnet caller's bytes pass a small relay.
int Receive(Caller& c, const fs::path& dir) {
  int status = -1;
  if (!c.telnet) {
    pid_t rz = SpawnRz(c.line, dir);
    if (rz > 0) waitpid(rz, &status, 0);
    return status;
  }
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return -1;
  pid_t rz = SpawnRz(pair[1], dir);
  close(pair[1]);
  std::atomic<bool> done{false};
  std::thread relay([&] {
    TelnetStrip strip;
    char buf[8192];
    while (!done) {
      pollfd p[2] = {{c.line, POLLIN, 0}, {pair[0], POLLIN, 0}};
      if (poll(p, 2, 200) < 0) return;
      if (p[0].revents) {
        ssize_t n = read(c.line, buf, sizeof buf);
        if (n <= 0) return;
        std::string out;
        strip.Feed(buf, static_cast<std::size_t>(n), out);
        if (!out.empty() && write(pair[0], out.data(), out.size()) < 0) return;
      }
      if (p[1].revents) {
        ssize_t n = read(pair[0], buf, sizeof buf);
        if (n <= 0) return;
        std::string out;
        for (ssize_t i = 0; i < n; ++i) {
          out.push_back(buf[i]);
          if (buf[i] == '\xFF') out.push_back('\xFF');
        }
        if (write(c.line, out.data(), out.size()) < 0) return;
      }
    }
  });
  if (rz > 0) waitpid(rz, &status, 0);
  done = true;
  relay.join();
  close(pair[0]);
  return status;
}

void Visit(Caller& c, const fs::path& top) {
  TelnetStrip strip;
  if (c.first_time) {
    if (!ReadUntil(c, strip, "demonstration version of VELDRIN now?") || !Send(c, "N"))
      return Fault(c.index, "no demonstration offer");
  }
  if (!ReadUntil(c, strip, "Download them? ", "no updated listings waiting"))
    return Fault(c.index, "no offer; saw: " + c.seen.substr(c.seen.size() > 300 ? c.seen.size() - 300 : 0));
  std::string want = c.expected.empty() ? std::string("You have no updated listings waiting.")
                                        : "You have " + std::to_string(c.expected.size()) + " updated listing files.";
  if (c.seen.find(want) == std::string::npos) Fault(c.index, "offer is not \"" + want + "\"");
  if (!c.expected.empty()) {
    if (!c.zmodem) {
      Send(c, "N");
    } else {
      fs::path got = top / "got" / std::to_string(c.index);
      if (!Send(c, "Y") || !ReadUntil(c, strip, "Please choose a protocol") || !ReadUntil(c, strip, "modem") ||
          !Send(c, "Z"))
        return Fault(c.index, "no protocol menu");
      int status = Receive(c, got);
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        Fault(c.index, "rz ended with status " + std::to_string(status));
      std::set<std::string> names;
      for (const auto& e : fs::directory_iterator(got)) names.insert(e.path().filename().string());
      if (names != c.expected) {
        std::string list;
        for (const auto& n : names) list += " " + n;
        Fault(c.index, "received" + list + " instead of its " + std::to_string(c.expected.size()) + " listings");
      }
      for (const auto& n : names)
        if (c.expected.count(n) && ReadFile(got / n) != ReadFile(top / "lists" / n)) Fault(c.index, n + " differs");
    }
  }
  // The rest of the visit, to the door's end.
  char buf[4096];
  pollfd p{c.line, POLLIN, 0};
  while (poll(&p, 1, kReadTimeoutMs) > 0 && read(c.line, buf, sizeof buf) > 0) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  int doors = argc > 1 ? std::atoi(argv[1]) : 100;
  bool shared = argc > 2 && std::string(argv[2]) == "shared";
  std::string door_bin = argc > 3 ? argv[3] : QZ_BIN_DIR "/qzdoor";
  char tmpl[] = "/tmp/qzstress.XXXXXX";
  if (!mkdtemp(tmpl)) return 2;
  fs::path top = tmpl;
  for (const char* d : {"lists", "copy", "files", "got", "tmp", "nodes"}) fs::create_directory(top / d);
  fs::copy_file(door_bin, top / "qzdoor");
  WriteFile(top / "files/VELDDEMO.TXT", "demo");
  WriteFile(top / "QZNEWUSE.ASC", "Welcome, new caller.\r\n");
  WriteFile(top / "QZNEWUSE.ANS", "\x1B[1;33mWelcome, new caller.\x1B[0m\r\n");
  WriteFile(top / "QZDOOR.CFG", (top / "lists").string() + "\nQZLIST*.*\n" + (top / "copy").string() +
                                    "\nxargs -d '\\n' -n 1 -a QZDOOR.BEW sx\nxargs -d '\\n' -a QZDOOR.BEW sb\n"
                                    "xargs -d '\\n' -a QZDOOR.BEW sz -b -q\n" +
                                    (top / "files/VELDDEMO.TXT").string() + "\n");
  for (int k = 0; k < kListings; ++k) {
    fs::path p = top / "lists" / ListingName(k);
    WriteFile(p, ListingBytes(k));
    struct utimbuf t {
      DayAt(2 * k, 12), DayAt(2 * k, 12)
    };
    utime(p.c_str(), &t);
  }

  std::vector<Caller> callers(static_cast<std::size_t>(doors));
  std::string users;
  for (int i = 0; i < doors; ++i) {
    Caller& c = callers[static_cast<std::size_t>(i)];
    c.index = i;
    c.name = "Stress Caller " + std::to_string(i + 1);
    c.first_time = i % 2 == 1;
    c.telnet = i % 4 >= 2;
    c.zmodem = i % 3 != 2;
    if (!c.first_time) {
      c.last_listing = (i / 2) % (kListings + 1) - 1;  // -1: before every listing
      door::UserRecord rec;
      rec.Name = c.name;
      rec.LastDownload = DateOf(c.last_listing < 0 ? DayAt(-1, 18) : DayAt(2 * c.last_listing, 18));
      c.last_download = rec.LastDownload;
      auto bytes = door::EncodeUserRec(rec);
      users.append(bytes.begin(), bytes.end());
    }
    for (int k = c.last_listing + 1; k < kListings; ++k) c.expected.insert(ListingName(k));
    fs::create_directory(top / "got" / std::to_string(i));
    fs::path node = top / "nodes" / std::to_string(i + 1);
    fs::create_directory(node);
    std::string drop = "COM1:\r\n";
    for (int l = 2; l <= 21; ++l)
      drop += std::string(l == 5    ? "38400"
                          : l == 10 ? c.name
                          : l == 11 ? "Stress Town"
                          : l == 15 ? "10"
                          : l == 19 ? "60"
                          : l == 20 ? "GR"
                                    : "") +
              "\r\n";
    WriteFile(node / "DOOR.SYS", drop);
  }
  WriteFile(top / "QZUSERS.DAT", users);
  if (!shared) {
    for (const auto& c : callers) {
      fs::path work = top / "nodes" / std::to_string(c.index + 1) / "work";
      fs::create_directory(work);
      for (const char* f : {"QZDOOR.CFG", "QZNEWUSE.ASC", "QZNEWUSE.ANS"}) fs::copy_file(top / f, work / f);
      fs::create_symlink(top / "QZUSERS.DAT", work / "QZUSERS.DAT");
    }
  }

  std::printf(
      "%d doors (%s) in %s: %d first-time, %d over telnet, %d with ZMODEM\n", doors,
      shared ? "one shared working directory" : "a working directory a node", top.c_str(), doors / 2,
      static_cast<int>(std::count_if(callers.begin(), callers.end(), [](const Caller& c) { return c.telnet; })),
      static_cast<int>(std::count_if(callers.begin(), callers.end(), [](const Caller& c) { return c.zmodem; })));
  auto start = std::chrono::steady_clock::now();
  for (auto& c : callers) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return 2;
    c.line = sv[1];
    c.door_end = sv[0];
  }
  // All at once: every door starts before any caller reads.
  for (auto& c : callers) {
    posix_spawn_file_actions_t a;
    posix_spawn_file_actions_init(&a);
    posix_spawn_file_actions_addopen(&a, 0, "/dev/null", O_RDONLY, 0);
    std::string log = (top / "nodes" / std::to_string(c.index + 1) / "door.log").string();
    posix_spawn_file_actions_addopen(&a, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&a, 1, 2);
    posix_spawn_file_actions_adddup2(&a, c.door_end, 3);
    std::string cwd = shared ? top.string() : (top / "nodes" / std::to_string(c.index + 1) / "work").string();
    posix_spawn_file_actions_addchdir_np(&a, cwd.c_str());
    posix_spawnattr_t at;
    posix_spawnattr_init(&at);
    posix_spawnattr_setflags(&at, POSIX_SPAWN_SETSID);
    std::string node_dir = (top / "nodes" / std::to_string(c.index + 1)).string();
    std::string node = "/N" + std::to_string(c.index + 1);
    std::string door_path = (top / "qzdoor").string();
    const char* args[] = {door_path.c_str(), node_dir.c_str(), node.c_str(), nullptr};
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      if (std::string(*e).rfind("FOSSIL=", 0) != 0) env.emplace_back(*e);
    env.push_back(std::string("FOSSIL=COM1=fd:3") + (c.telnet ? "+telnet" : ""));
    env.push_back("TMPDIR=" + (top / "tmp").string());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawn(&c.door, door_path.c_str(), &a, &at, const_cast<char**>(args), envp.data()) != 0) {
      Fault(c.index, "door did not start");
      c.door = -1;
    }
    posix_spawn_file_actions_destroy(&a);
    posix_spawnattr_destroy(&at);
    close(c.door_end);
  }
  std::vector<std::thread> threads;
  for (auto& c : callers) threads.emplace_back([&c, &top] { Visit(c, top); });
  for (auto& t : threads) t.join();
  for (auto& c : callers) {
    close(c.line);
    int status = 0;
    if (c.door > 0 && waitpid(c.door, &status, 0) == c.door)
      c.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (c.exit_code != 0) Fault(c.index, "door ended with " + std::to_string(c.exit_code));
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  // The user file: every caller once, each record whole and dated right.
  std::string after = ReadFile(top / "QZUSERS.DAT");
  if (after.size() != static_cast<std::size_t>(doors) * door::kUserRecSize)
    g_faults.push_back("QZUSERS.DAT holds " + std::to_string(after.size()) + " bytes, not " + std::to_string(doors) +
                       " records");
  std::map<std::string, door::UserRecord> records;
  for (std::size_t at = 0; at + door::kUserRecSize <= after.size(); at += door::kUserRecSize) {
    door::UserRecord r = door::DecodeUserRec(reinterpret_cast<const uint8_t*>(after.data()) + at);
    if (records.count(r.Name.str())) g_faults.push_back("QZUSERS.DAT holds " + r.Name.str() + " twice");
    records[r.Name.str()] = r;
  }
  int this_year = DateOf(time(nullptr)).Year;
  for (const auto& c : callers) {
    auto it = records.find(c.name);
    if (it == records.end()) {
      Fault(c.index, "no record in QZUSERS.DAT");
      continue;
    }
    bool downloaded = c.zmodem && !c.expected.empty();
    const door::DateTime& d = it->second.LastDownload;
    if (downloaded && d.Year != this_year) Fault(c.index, "download not stored");
    if (!downloaded && c.first_time && !(d == door::DateTime{1995, 1, 1, 0, 0, 0}))
      Fault(c.index, "new record not dated 1995-01-01");
    if (!downloaded && !c.first_time && !(d == c.last_download)) Fault(c.index, "a date stored without a download");
  }

  std::printf("%d doors done in %.1f s; %zu faults\n", doors, seconds, g_faults.size());
  for (const auto& f : g_faults) std::printf("  %s\n", f.c_str());
  if (g_faults.empty())
    fs::remove_all(top);
  else
    std::printf("left for a look: %s\n", top.c_str());
  return g_faults.empty() ? 0 : 1;
}
