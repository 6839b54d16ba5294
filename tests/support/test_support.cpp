#include "support/test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace testing_support {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "qztest.XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Read-only files and directories left by a test must not stop the clean-up.
  for (auto& e : std::filesystem::recursive_directory_iterator(path_, ec))
    std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << content;
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

bool FileExists(const std::string& path) { return std::filesystem::exists(path); }

namespace {

// In a child after fork: program with args, in cwd, with env added to the
// environment. Never returns.
[[noreturn]] void ExecIn(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                         const std::vector<std::string>& env) {
  if (chdir(cwd.c_str()) != 0) _exit(126);
  // putenv keeps the strings, and they stay until exec replaces everything.
  for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  _exit(127);
}

}  // namespace

RunResult Run(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
              const std::vector<std::string>& env, const std::string& input) {
  TempDir io;
  std::string in_path = io / "in", out_path = io / "out", err_path = io / "err";
  WriteFile(in_path, input);
  pid_t pid = fork();
  if (pid == 0) {
    int in = open(in_path.c_str(), O_RDONLY);
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    // Only the three standard places reach the program.
    for (int fd : {in, out, err})
      if (fd > 2) close(fd);
    // The door must not find the test's own terminal.
    setsid();
    ExecIn(program, args, cwd, env);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  RunResult r;
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = ReadFile(out_path);
  r.err = ReadFile(err_path);
  return r;
}

Started Start(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
              const std::vector<std::string>& env, const int (&std_fds)[3], const std::vector<int>& keep, bool ctty) {
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    // Above everything that is arranged, so no dup2 overwrites another.
    int moved[3];
    for (int i = 0; i < 3; ++i) moved[i] = std_fds[i] >= 0 ? fcntl(std_fds[i], F_DUPFD, 100) : -1;
    for (int i = 0; i < 3; ++i) {
      if (moved[i] >= 0)
        dup2(moved[i], i);
      else
        close(i);
    }
    for (int i = 0; i < 3; ++i)
      if (moved[i] >= 0) close(moved[i]);
    for (int fd : keep) fcntl(fd, F_SETFD, 0);
    if (ctty) ioctl(0, TIOCSCTTY, 0);
    ExecIn(program, args, cwd, env);
  }
  return Started{pid};
}

namespace {

// Whether the child ends within timeout_ms, told by its pidfd as it
// happens; nullopt where the kernel has no pidfds.
std::optional<bool> EndsWithin(pid_t pid, int timeout_ms) {
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) return std::nullopt;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  int ready = 0;
  do {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd p{pidfd, POLLIN, 0};
    ready = poll(&p, 1, static_cast<int>(std::max<int64_t>(0, left.count())));
  } while (ready < 0 && errno == EINTR);
  close(pidfd);
  return ready == 1;
}

}  // namespace

// The end is seen as it happens: at a 5 ms poll every run would be rounded
// up, and a benchmark's floor that ends sooner would read as 5 ms. The
// poll is left for a kernel without pidfds.
int WaitExit(Started& started, int timeout_ms) {
  if (started.pid <= 0) return -1;
  int status = 0;
  bool ended = false;
  if (const std::optional<bool> within = EndsWithin(started.pid, timeout_ms)) {
    ended = *within && waitpid(started.pid, &status, 0) == started.pid;
  } else {
    for (int waited = 0; !ended && waited <= timeout_ms; waited += 5) {
      ended = waitpid(started.pid, &status, WNOHANG) == started.pid;
      if (!ended) usleep(5000);
    }
  }
  if (!ended) {
    kill(started.pid, SIGKILL);
    waitpid(started.pid, &status, 0);
    started.pid = -1;
    return -1;
  }
  started.pid = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool OpenPty(int& master, int& slave) {
  winsize ws{};
  ws.ws_row = 25;
  ws.ws_col = 80;
  if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) return false;
  fcntl(master, F_SETFD, FD_CLOEXEC);
  return true;
}

bool ReadAnswering(int fd, const std::string& question, const std::string& answer, int seconds, std::string& out) {
  bool answered = false;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 200) < 0) break;
    if (p.revents & POLLIN) {
      char buf[4096];
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    } else if (p.revents & (POLLHUP | POLLERR)) {
      break;
    }
    if (!answered && out.find(question) != std::string::npos) {
      if (write(fd, answer.data(), answer.size()) != static_cast<ssize_t>(answer.size())) break;
      answered = true;
    }
  }
  return answered;
}

bool ReadUntil(int fd, const std::string& text, std::string& seen, std::size_t& mark) {
  char buf[4096];
  while (seen.find(text, mark) == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20000) <= 0) return false;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    seen.append(buf, static_cast<std::size_t>(n));
  }
  mark = seen.find(text, mark) + text.size();
  return true;
}

int LoopbackSocket(int backlog, sockaddr_in& at) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  at = sockaddr_in{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof at;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
      (backlog >= 0 && listen(fd, backlog) != 0) || getsockname(fd, reinterpret_cast<sockaddr*>(&at), &len) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

std::vector<int> ProcessesIn(const std::string& dir) {
  std::vector<int> found;
  std::error_code ec;
  std::string want = std::filesystem::canonical(dir, ec).string();
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    std::string name = e.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    int pid = std::stoi(name);
    if (pid == getpid()) continue;
    std::error_code ec2;
    auto cwd = std::filesystem::read_symlink(e.path() / "cwd", ec2);
    if (!ec2 && cwd.string() == want) found.push_back(pid);
  }
  return found;
}

std::string BinPath(const std::string& name) { return std::string(QZ_BIN_DIR) + "/" + name; }
std::string SourcePath(const std::string& rel) { return std::string(QZ_SOURCE_DIR) + "/" + rel; }

bool StampOnJuneFirst(const std::string& path, int year) {
  struct tm tm {};
  tm.tm_year = year - 1900;
  tm.tm_mon = 5;
  tm.tm_mday = 1;
  tm.tm_hour = 12;
  time_t t = mktime(&tm);
  struct utimbuf u {
    t, t
  };
  return utime(path.c_str(), &u) == 0;
}

std::vector<std::string> FakeTimeEnv(const std::string& at) {
  // The thread-safe variant: the door's line has a flusher thread.
  for (const char* lib :
       {"/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1",
        "/usr/lib/aarch64-linux-gnu/faketime/libfaketimeMT.so.1", "/usr/lib/faketime/libfaketimeMT.so.1"})
    if (FileExists(lib)) return {std::string("LD_PRELOAD=") + lib, "FAKETIME=@" + at};
  return {};
}

}  // namespace testing_support
