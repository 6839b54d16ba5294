// Every entry of the error logs is copied to the system log, with the node
// in the message; a normal end leaves nothing there. The host sends syslog
// datagrams to the log socket, here a scratch socket in its place.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <regex>

#include "door/door_main.h"
#include "door/exit_trap.h"
#include "kit/debug_log.h"
#include "kit/kit_start.h"
#include "kit/local_ansi.h"
#include "kit/state.h"
#include "platform/host/host_machine.h"
#include "platform/host/host_system_log.h"
#include "platform/runtime.h"
#include "platform/sim/sim_machine.h"
#include "support/drop_files.h"
#include "support/test_support.h"
#include "watch/node_publisher.h"

namespace {

using platform::LogLevel;
using platform::sim::ScopedSimMachine;

int RunDoor(ScopedSimMachine& sim, std::vector<std::string> args) {
  sim->proc().args = std::move(args);
  return platform::RunProgram(door::DoorProgram);
}

TEST(SystemLogCopies, ExitCodeEndsAreWarnings) {
  ScopedSimMachine sim;
  sim->fs().PutFile("C:\\BBS\\DOOR.SYS", testing_support::GapDropFile({.port = "COM2:"}));  // no driver: carrier lost
  EXPECT_EQ(RunDoor(sim, {"C:\\BBS", "/N7"}), 1);
  const auto& entries = sim->sim_system_log().entries;
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].level, LogLevel::kWarning);
  EXPECT_EQ(entries[0].message, "node 007: Carrier Lost");
}

TEST(SystemLogCopies, RunTimeErrorsAreErrors) {
  ScopedSimMachine sim;
  sim->fs().PutDir("C:\\BBS\\DOOR.SYS");  // found, but cannot be opened
  EXPECT_EQ(RunDoor(sim, {"C:\\BBS"}), 5);
  const auto& entries = sim->sim_system_log().entries;
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].level, LogLevel::kError);
  EXPECT_TRUE(std::regex_match(entries[0].message, std::regex(R"(node 001: Error : 5 \([0-9A-F]{4}:[0-9A-F]{4}\))")))
      << entries[0].message;
  EXPECT_EQ(entries[1].level, LogLevel::kError);
  EXPECT_EQ(entries[1].message, "node 001: DOS ERROR : File access denied");
  // The same entries as the log beside the program.
  std::string log = sim->fs().FileContent("C:\\DOOR\\ERROR001.LOG").value_or("");
  EXPECT_NE(log.find(entries[0].message.substr(10)), std::string::npos);
}

TEST(SystemLogCopies, NothingForANormalEndOrABreak) {
  for (int code : {0, 10, 255}) {
    ScopedSimMachine sim;
    int got = platform::RunProgram([code] {
      kit::StartDebugLog();
      kit::StartLocalAnsi();
      kit::StartKit();
      kit::ExitHook = door::Trapexit;
      platform::Halt(code);
    });
    EXPECT_EQ(got, code == 10 ? 0 : code);
    EXPECT_TRUE(sim->sim_system_log().entries.empty()) << code;
  }
}

// A datagram socket standing in for /dev/log.
class LogSocket : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_ / "log";
    fd_ = socket(AF_UNIX, SOCK_DGRAM, 0);
    ASSERT_GE(fd_, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(path_.size(), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
    ASSERT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  }
  void TearDown() override { close(fd_); }
  std::string Next() {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) return "<nothing>";
    char buf[2048];
    ssize_t n = recv(fd_, buf, sizeof buf, 0);
    return n < 0 ? "<error>" : std::string(buf, static_cast<std::size_t>(n));
  }
  testing_support::TempDir dir_;
  std::string path_;
  int fd_ = -1;
};

TEST_F(LogSocket, HostSendsSyslogDatagrams) {
  platform::host::HostSystemLog log(path_);
  log.Write(LogLevel::kWarning, "node 002: Carrier Lost");
  log.Write(LogLevel::kError, "node 002: DOS ERROR : File not found");
  std::string pid = std::to_string(getpid());
  // facility user (1) * 8 + warning (4) or error (3)
  EXPECT_TRUE(std::regex_match(Next(), std::regex(R"(<12>[A-Z][a-z]{2} [ 0-9]\d \d\d:\d\d:\d\d qzdoor\[)" + pid +
                                                  R"(\]: node 002: Carrier Lost)")));
  EXPECT_TRUE(std::regex_match(Next(), std::regex(R"(<11>.* qzdoor\[\d+\]: node 002: DOS ERROR : File not found)")));
}

TEST_F(LogSocket, NoLogSocketLosesOnlyTheCopy) {
  platform::host::HostSystemLog log(dir_ / "missing");
  log.Write(LogLevel::kWarning, "node 001: Carrier Lost");  // returns, nothing else happens
  SUCCEED();
}

// The real door on a system whose log daemon has stopped reading: in a
// mount namespace of the door's own, /dev/log is a datagram socket whose
// queue is full. The caller is gone before the door starts, so it ends as
// after a lost carrier, and its copy of that end is refused.
TEST_F(LogSocket, AFullLogSocketNeverHoldsUpTheDoorsEnd) {
  if (testing_support::Run("/usr/bin/unshare", {"-m", "/bin/true"}, dir_.path()).exit_code != 0)
    GTEST_SKIP() << "no mount namespace to be had";
  int filler = socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
  ASSERT_EQ(connect(filler, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  while (send(filler, "<12>stuck", 9, MSG_DONTWAIT) == 9) {
  }
  ASSERT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << std::strerror(errno);

  std::filesystem::copy(testing_support::SourcePath("demo"), dir_.path() + "/node",
                        std::filesystem::copy_options::recursive);
  std::string node = dir_ / "node";
  std::filesystem::copy_file(testing_support::BinPath("qzdoor"), node + "/qzdoor");
  int line[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, line), 0);
  close(line[1]);
  const std::string script =
      "mount -t tmpfs none /dev && mknod -m 666 /dev/null c 1 3 && : > /dev/log && mount --bind \"$1\" /dev/log && "
      "exec timeout -s KILL 20 \"$2\" \"$3\" /DEBUG";
  auto start = std::chrono::steady_clock::now();
  auto r = testing_support::Run("/usr/bin/unshare",
                                {"-m", "/bin/sh", "-c", script, "sh", path_, node + "/qzdoor", node + "/node2"}, node,
                                {"FOSSIL=COM1=fd:" + std::to_string(line[0])});
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  close(line[0]);
  close(filler);
  EXPECT_EQ(r.exit_code, 1) << r.err;
  // The debug notice's two seconds, the end's one-second pause, and no wait
  // for the log.
  EXPECT_LT(ms, 8000);
  EXPECT_NE(testing_support::ReadFile(node + "/ERROR001.ERR").find("Carrier Lost"), std::string::npos);
  EXPECT_NE(testing_support::ReadFile(node + "/DEBUG001.XVD").find("System log copies dropped: 1, refused by /dev/log"),
            std::string::npos)
      << testing_support::ReadFile(node + "/DEBUG001.XVD");
}

// The node's watch is the sysop's only view of a door without a terminal:
// a door that cannot offer it says why in the system log, once.
TEST_F(LogSocket, ANodeThatCannotBePublishedSaysWhy) {
  testing_support::WriteFile(dir_ / "not-a-dir", "");
  setenv("QZDOOR_WATCH_DIR", (dir_ / "not-a-dir").c_str(), 1);
  {
    platform::host::HostMachine machine(0, nullptr);
    machine.UseSystemLogSocket(path_);
    machine.SetNodePublishing(watch::PublishNode);  // as qzdoor's main wires it
    std::string note = machine.PublishNode("004");
    EXPECT_EQ(note.rfind("Screen not published: " + dir_ / "not-a-dir", 0), 0u) << note;
    std::string packet = Next();
    EXPECT_TRUE(std::regex_match(packet, std::regex(R"(<12>.* qzdoor\[\d+\]: node 004: )" + note))) << packet;
  }
  unsetenv("QZDOOR_WATCH_DIR");
}

}  // namespace
