// The real qzdoor watched from the sysop's terminal (a pane of a private
// tmux server): a sysop's key at the protocol menu acts at once, and the
// terminal going away ends a local visit as a lost carrier while a remote
// visit goes on serving its caller, in neither case spinning.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "door/user_file.h"
#include "support/drop_files.h"
#include "support/test_support.h"
#include "support/tmux_pane.h"

namespace {

using testing_support::FileExists;
using testing_support::Quote;
using testing_support::ReadFile;
using testing_support::ReapWithThisProcess;
using testing_support::Shell;
using testing_support::TempDir;
using testing_support::WriteFile;

bool WaitFor(const std::function<bool()>& done, int limit_ms = 20000) {
  for (int waited = 0; waited < limit_ms; waited += 10) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

long NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string DropFile(const std::string& port) {
  return testing_support::GapDropFile({.port = port, .rate = "38400", .security = "20", .graphics = "GR"});
}

// Clock ticks the process has used, user and system.
long CpuTicks(int pid) {
  std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  std::size_t at = stat.rfind(')');
  if (at == std::string::npos) return -1;
  // Fields after the name: state is the 3rd field, utime the 14th, stime the 15th.
  std::vector<std::string> f;
  std::size_t i = at + 2;
  while (i < stat.size()) {
    std::size_t j = stat.find(' ', i);
    if (j == std::string::npos) j = stat.size();
    f.push_back(stat.substr(i, j - i));
    i = j + 1;
  }
  if (f.size() < 13) return -1;
  return std::atol(f[11].c_str()) + std::atol(f[12].c_str());
}

class Console : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Shell("command -v tmux").empty()) GTEST_SKIP() << "no tmux";
    door_ = dir_ / "qzdoor";
    std::filesystem::copy_file(testing_support::BinPath("qzdoor"), door_);
    std::filesystem::create_directory(dir_ / "node");
    std::filesystem::create_directory(dir_ / "lists");
    std::filesystem::create_directory(dir_ / "copy");
    WriteFile(dir_ / "lists/qzlist15.txt", "a");
    WriteFile(dir_ / "qzdoor.cfg", dir_ / "lists" + "\nqzlist*.*\n" + dir_ / "copy" + "\nexit 1\nexit 1\nexit 1\n");
    door::UserRecord known;
    known.Name = "John Doe";
    known.LastDownload = door::DateTime{1995, 1, 1, 0, 0, 0};
    auto bytes = door::EncodeUserRec(known);
    before_ = std::string(bytes.begin(), bytes.end());
    WriteFile(dir_ / "QZUSERS.DAT", before_);
    WriteFile(dir_ / "tmux.conf",
              "set -g default-terminal tmux-256color\nset -g status off\n" + ReapWithThisProcess(dir_ / "sock"));
  }
  void TearDown() override {
    Shell(Tmux() + " kill-server 2>/dev/null");
    if (listener_ >= 0) close(listener_);
    if (caller_ >= 0) close(caller_);
    if (Pid() > 0) kill(Pid(), SIGKILL);
  }
  std::string Tmux() const { return "tmux -u -S " + Quote(dir_ / "sock") + " -f " + Quote(dir_ / "tmux.conf"); }

  // A remote visit connects out to a caller the test plays.
  std::string Remote() {
    sockaddr_in a{};
    listener_ = testing_support::LoopbackSocket(1, a);
    if (listener_ < 0) return "";
    WriteFile(dir_ / "node/DOOR.SYS", DropFile("COM1:"));
    return "FOSSIL=COM1=tcp:127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  }
  void Local() { WriteFile(dir_ / "node/DOOR.SYS", DropFile("COM0:")); }

  // The door in the pane, under a shell that outlives the pane's terminal
  // and records the door's pid and exit code.
  void StartDoor(const std::string& env) {
    std::string run = "trap '' HUP; cd " + Quote(dir_.path()) + "; env -u FOSSIL LANG=C.UTF-8 " + env + " " +
                      Quote(door_) + " " + Quote(dir_ / "node") +
                      " & echo $! > pid; wait $!; echo $? > rc.tmp; stty -a > stty; mv rc.tmp rc";
    Shell(Tmux() + " new-session -d -x 80 -y 25 " + Quote("sh -c " + Quote(run)));
  }
  bool Accept() {
    pollfd p{listener_, POLLIN, 0};
    if (poll(&p, 1, 20000) <= 0) return false;
    caller_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    return caller_ >= 0;
  }
  // What the caller's screen got, until text has come (counted from mark_).
  bool ReadUntil(const std::string& text) { return testing_support::ReadUntil(caller_, text, seen_, mark_); }
  bool PaneShows(const std::string& text) {
    return Shell(Tmux() + " capture-pane -p -t 0").find(text) != std::string::npos;
  }
  void Keys(const std::string& keys) { Shell(Tmux() + " send-keys -t 0 " + keys); }
  int Pid() const { return std::atoi(ReadFile(dir_ / "pid").c_str()); }
  bool Ended() const { return FileExists(dir_ / "rc"); }
  int ExitCode() const { return std::atoi(ReadFile(dir_ / "rc").c_str()); }
  // The sysop's terminal goes: the tmux server and its ptys with it.
  void KillTerminal() { Shell(Tmux() + " kill-server"); }

  TempDir dir_;
  std::string door_, before_;
  int listener_ = -1, caller_ = -1;
  std::string seen_;
  std::size_t mark_ = 0;
};

const char kQuestion[] = "Download them? ";

TEST_F(Console, TheSysopsFirstKeyAtTheMenuActsAtOnce) {
  std::string env = Remote();
  ASSERT_FALSE(env.empty());
  StartDoor(env);
  ASSERT_TRUE(Accept());
  ASSERT_TRUE(ReadUntil(kQuestion));
  ASSERT_EQ(write(caller_, "Y", 1), 1);
  ASSERT_TRUE(ReadUntil("Please choose a protocol") && ReadUntil("modem") && ReadUntil("modem") && ReadUntil("modem"));
  ASSERT_TRUE(WaitFor([&] { return PaneShows("[Z]modem"); }));
  // A plain key from the sysop answers for the caller: q draws the menu again.
  long sent = NowMs();
  Keys("q");
  ASSERT_TRUE(ReadUntil("Please choose a protocol"));
  long ms = NowMs() - sent;
  std::printf("[ figure ] sysop's first key at the menu acted after %ld ms\n", ms);
  EXPECT_LT(ms, 1500);
  ASSERT_EQ(write(caller_, "x", 1), 1);  // the template fails: nothing stored
  ASSERT_TRUE(WaitFor([&] { return Ended(); }));
  EXPECT_EQ(ExitCode(), 0);
  EXPECT_EQ(ReadFile(dir_ / "QZUSERS.DAT"), before_);
}

TEST_F(Console, ALocalVisitWhoseTerminalGoesEndsAsCarrierLost) {
  Local();
  StartDoor("");
  ASSERT_TRUE(WaitFor([&] { return PaneShows("Download them?"); }));
  ASSERT_GT(Pid(), 0);
  long killed = NowMs();
  KillTerminal();
  ASSERT_TRUE(WaitFor([&] { return Ended(); }));
  long ms = NowMs() - killed;
  std::printf("[ figure ] local visit ended %ld ms after its terminal went\n", ms);
  EXPECT_LT(ms, 2000);
  EXPECT_EQ(ExitCode(), 1);
  EXPECT_NE(ReadFile(dir_ / "ERROR001.ERR").find("Carrier Lost"), std::string::npos);
  EXPECT_EQ(ReadFile(dir_ / "QZUSERS.DAT"), before_);
}

// A first-time caller at the BBS machine at 10:00:40 with 30 minutes: a
// local visit sends nothing, so no watch tick comes before the welcome
// file and its first line shows the drop file's minutes.
TEST_F(Console, ALocalWelcomeShowsTheTimeLeftBeforeAnyTick) {
  const auto faked = testing_support::FakeTimeEnv("1995-03-15 10:00:40");
  if (faked.empty()) GTEST_SKIP() << "no libfaketime (Debian package faketime)";
  std::filesystem::remove(dir_ / "QZUSERS.DAT");
  WriteFile(dir_ / "QZNEWUSE.ASC", "You have \x0BO minutes left.\r\n");
  Local();
  StartDoor(Quote(faked[0]) + " " + Quote(faked[1]));
  ASSERT_TRUE(WaitFor([&] { return PaneShows("Download them?"); }));
  EXPECT_TRUE(PaneShows("You have 30 minutes left."));
  Keys("n");
  ASSERT_TRUE(WaitFor([&] { return Ended(); }));
  EXPECT_EQ(ExitCode(), 0);
}

TEST_F(Console, SigtermEndsALocalVisitAndRestoresTheTerminal) {
  Local();
  StartDoor("");
  ASSERT_TRUE(WaitFor([&] { return PaneShows("Download them?"); }));
  ASSERT_GT(Pid(), 0);
  long sent = NowMs();
  kill(Pid(), SIGTERM);
  ASSERT_TRUE(WaitFor([&] { return Ended(); }));
  long ms = NowMs() - sent;
  std::printf("[ figure ] SIGTERM to a local visit in a terminal: ended after %ld ms\n", ms);
  EXPECT_LT(ms, 2000);
  EXPECT_EQ(ExitCode(), 1);
  EXPECT_NE(ReadFile(dir_ / "ERROR001.ERR").find("Carrier Lost"), std::string::npos);
  // The terminal's modes as the shell had them before the door.
  std::istringstream modes(ReadFile(dir_ / "stty"));
  std::set<std::string> on;
  for (std::string word; modes >> word;) on.insert(word);
  for (const char* mode : {"icanon", "echo", "isig", "icrnl", "opost"}) EXPECT_TRUE(on.count(mode)) << mode;
}

TEST_F(Console, ARemoteVisitGoesOnWithoutItsSysopsTerminalAndDoesNotSpin) {
  std::string env = Remote();
  ASSERT_FALSE(env.empty());
  StartDoor(env);
  ASSERT_TRUE(Accept());
  ASSERT_TRUE(ReadUntil(kQuestion));
  ASSERT_TRUE(WaitFor([&] { return PaneShows("Download them?"); }));
  int pid = Pid();
  ASSERT_GT(pid, 0);
  KillTerminal();
  // A moment for the hang-up to reach the door, then a second of watching.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  long before = CpuTicks(pid);
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  long after = CpuTicks(pid);
  ASSERT_GE(before, 0);
  std::printf("[ figure ] door without its terminal used %ld clock ticks in one second\n", after - before);
  EXPECT_LE(after - before, 5);  // a spinning door takes about 100
  EXPECT_FALSE(Ended());
  // The caller is still served.
  ASSERT_EQ(write(caller_, "N", 1), 1);
  ASSERT_TRUE(ReadUntil("N"));
  ASSERT_TRUE(WaitFor([&] { return Ended(); }));
  EXPECT_EQ(ExitCode(), 0);
  EXPECT_FALSE(FileExists(dir_ / "ERROR001.ERR"));
}

}  // namespace
