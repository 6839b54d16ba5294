// The caller's time while children run, on the real door under a clock
// sixty times as fast (libfaketime, for the door and its children alike):
// the copies of a local visit share one budget of the caller's minutes
// left plus one, and a child the door ends because that budget ran out
// ends the visit with code 2, "Time Limit Exceeded", and no date stored.
#include <fcntl.h>
#include <glob.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "support/drop_files.h"
#include "support/test_support.h"
#include "support/user_records.h"
#include "watch/watch_protocol.h"

namespace {

using testing_support::FileExists;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

constexpr int kSpeed = 60;
// DOOR.SYS says 4; the first tick takes one, so children get 3 + 1 minutes:
// four seconds here.
constexpr long kBudgetMs = 4 * 60 * 1000 / kSpeed;

long NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string FakeTimeLibrary() {
  glob_t g{};
  std::string found;
  if (glob("/usr/lib/*/faketime/libfaketimeMT.so.1", 0, nullptr, &g) == 0 && g.gl_pathc > 0) found = g.gl_pathv[0];
  globfree(&g);
  return found;
}

class ChildTime : public ::testing::Test {
 protected:
  void SetUp() override {
    faketime_ = FakeTimeLibrary();
    if (faketime_.empty()) GTEST_SKIP() << "libfaketime is not installed (scripts/deps.sh)";
    door_ = dir_ / "qzdoor";
    std::filesystem::copy_file(testing_support::BinPath("qzdoor"), door_);
    for (const char* d : {"node", "lists", "copy", "run"}) std::filesystem::create_directory(dir_ / d);
    for (const char* n : {"QZLIST01.TXT", "QZLIST02.TXT", "QZLIST03.TXT"}) WriteFile(dir_ / "lists/" + n, n);
    // A transfer program that waits for ever, on a FIFO nobody writes.
    ASSERT_EQ(mkfifo((dir_ / "never").c_str(), 0600), 0);
    WriteFile(dir_ / "QZDOOR.CFG",
              dir_ / "lists/" + "\nQZLIST*.*\n" + dir_ / "copy" + "\ncat never\ncat never\ncat never\n-\n");
    before_ = testing_support::UserRecordBytes("John Doe", 'X');
    WriteFile(dir_ / "QZUSERS.DAT", before_);
  }
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    for (int pid : testing_support::ProcessesIn(dir_.path())) kill(pid, SIGKILL);
  }
  // The door on node/DOOR.SYS with its clock sped up; line: the caller's
  // descriptor for COM1, -1 for a local visit.
  void Launch(int line) {
    std::string fossil = "FOSSIL=COM1=fd:" + std::to_string(line);
    std::string preload = "LD_PRELOAD=" + faketime_;
    std::string speed = "FAKETIME=+0 x" + std::to_string(kSpeed);
    std::string xdg = "XDG_RUNTIME_DIR=" + dir_ / "run";
    pid_ = fork();
    if (pid_ == 0) {
      int null_fd = open("/dev/null", O_RDWR);
      int err = open((dir_ / "door.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(null_fd, 0);
      dup2(null_fd, 1);
      dup2(err, 2);
      if (line >= 0) fcntl(line, F_SETFD, 0);
      setsid();
      if (chdir(dir_.path().c_str()) != 0) _exit(126);
      if (line >= 0)
        putenv(fossil.data());
      else
        unsetenv("FOSSIL");
      putenv(preload.data());
      putenv(speed.data());
      putenv(xdg.data());
      unsetenv("QZDOOR_WATCH_DIR");
      std::string node = dir_ / "node";
      execl(door_.c_str(), door_.c_str(), node.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  // The exit code, -1 when the door has not ended within limit_ms.
  int Wait(long limit_ms) {
    for (long until = NowMs() + limit_ms; NowMs() < until;) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
  }
  bool WaitFor(const std::function<bool()>& done, long limit_ms = 20000) {
    for (long until = NowMs() + limit_ms; NowMs() < until;) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
  }
  void CheckEndedForTheTime(int code, long ms) {
    EXPECT_EQ(code, 2) << ReadFile(dir_ / "door.err");
    EXPECT_NE(ReadFile(dir_ / "ERROR001.ERR").find("Time Limit Exceeded"), std::string::npos)
        << ReadFile(dir_ / "ERROR001.ERR");
    EXPECT_EQ(ReadFile(dir_ / "QZUSERS.DAT"), before_) << "no date stored";
    std::printf("[ figure ] children ended %ld ms after the answer; the budget is %ld ms\n", ms, kBudgetMs);
    EXPECT_GE(ms, kBudgetMs - 300);
    EXPECT_LT(ms, 2 * kBudgetMs);
  }

  TempDir dir_;
  std::string door_, faketime_, before_;
  pid_t pid_ = -1;
};

TEST_F(ChildTime, ATransferProgramEndedForTheTimeEndsTheVisitWithTwo) {
  WriteFile(dir_ / "node/DOOR.SYS", testing_support::GapDropFile({.minutes = "4"}));
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  Launch(fds[0]);
  close(fds[0]);
  std::string seen;
  std::size_t mark = 0;
  ASSERT_TRUE(testing_support::ReadUntil(fds[1], "Download them? ", seen, mark)) << seen;
  ASSERT_EQ(write(fds[1], "Y", 1), 1);
  long answered = NowMs();
  std::thread caller([&] {
    char buf[4096];
    pollfd p{fds[1], POLLIN, 0};
    while (poll(&p, 1, 20000) > 0 && read(fds[1], buf, sizeof buf) > 0) {
    }
  });
  int code = Wait(20000);
  long ms = NowMs() - answered;
  shutdown(fds[1], SHUT_RDWR);
  caller.join();
  close(fds[1]);
  CheckEndedForTheTime(code, ms);
}

TEST_F(ChildTime, ALocalVisitsCopiesShareOneBudget) {
  WriteFile(dir_ / "node/DOOR.SYS", testing_support::GapDropFile({.port = "COM0:", .minutes = "4"}));
  Launch(-1);
  // The scan has listed the three; then each becomes a FIFO that nothing
  // writes, so every copy waits until it is ended.
  ASSERT_TRUE(WaitFor([&] {
    std::string list = ReadFile(dir_ / "QZDOOR.BEW");
    return std::count(list.begin(), list.end(), '\n') == 3;
  })) << ReadFile(dir_ / "door.err");
  for (const char* n : {"QZLIST01.TXT", "QZLIST02.TXT", "QZLIST03.TXT"}) {
    std::string path = dir_ / "lists/" + n;
    ASSERT_EQ(unlink(path.c_str()), 0);
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  }
  // The sysop answers from a watcher, as the door's own keyboard.
  std::string sock = dir_ / "run/qzdoor/node001.sock";
  ASSERT_TRUE(WaitFor([&] { return FileExists(sock); }));
  int w = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, sock.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(connect(w, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  std::string keys = watch::Hello('W') + watch::KeyMessage('Y', 0);
  ASSERT_EQ(write(w, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  long answered = NowMs();
  int code = Wait(20000);
  long ms = NowMs() - answered;
  close(w);
  CheckEndedForTheTime(code, ms);
  for (const char* n : {"QZLIST01.TXT", "QZLIST02.TXT", "QZLIST03.TXT"})
    EXPECT_FALSE(FileExists(dir_ / "copy/" + n)) << n;
}

}  // namespace
