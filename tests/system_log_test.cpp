// Every entry of the error logs is copied to the system log, with the node
// in the message; a normal end leaves nothing there. The host sends syslog
// datagrams to the log socket, here a scratch socket in its place.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <regex>

#include "door/door_main.h"
#include "door/exit_trap.h"
#include "kit/debug_log.h"
#include "kit/kit_start.h"
#include "kit/local_ansi.h"
#include "kit/state.h"
#include "platform/host/host_system_log.h"
#include "platform/runtime.h"
#include "platform/sim/sim_machine.h"
#include "support/test_support.h"
#include "support/drop_files.h"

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

}  // namespace
