// scripts/demo.sh remote as a newcomer meets it, in a tmux window of its
// own server: the hint names a telnet client that receives ZMODEM, the
// sysop's screen says what the door waits for, and the visit runs as node 2.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "support/test_support.h"

namespace {

// Only standard output comes back and the exit status is dropped, so callers judge a command by
// its text; a failed popen also gives an empty string. The read runs until the command closes its
// output.
std::string Shell(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  pclose(p);
  return out;
}

class DemoRemote : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Shell("command -v tmux").empty()) GTEST_SKIP() << "no tmux";
    // The process id keeps test runs at the same time on separate tmux servers. A skipped test
    // leaves the name empty, which tells TearDown there is no server to end.
    server_ = "qzdemo-test-" + std::to_string(getpid());
  }
  void TearDown() override {
    if (caller_ >= 0) close(caller_);
    if (!server_.empty()) Shell("tmux -L " + server_ + " kill-server 2>/dev/null");
  }
  // A fresh snapshot of the visible rows only: text that has scrolled off or wraps at column 80 is
  // not found.
  std::string Pane() { return Shell("tmux -L " + server_ + " capture-pane -p -t demo 2>/dev/null"); }
  bool PaneShows(const std::string& text, int seconds = 30) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
      if (Pane().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  bool CallerReads(const std::string& text) { return testing_support::ReadUntil(caller_, text, seen_, mark_); }
  // A short write counts as a failure too.
  bool Send(const std::string& keys) {
    return write(caller_, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
  }

  testing_support::TempDir dir_;
  std::string server_;
  int caller_ = -1;
  std::string seen_;
  std::size_t mark_ = 0;
};

TEST_F(DemoRemote, SaysWhatItWaitsForAndRunsAsNodeTwo) {
  // A free port, found by the system.
  sockaddr_in a{};
  int probe = testing_support::LoopbackSocket(-1, a);
  ASSERT_GE(probe, 0);
  // Closed before the script starts, so that the script can listen on this port; a keeps the
  // address for the connect below.
  close(probe);
  std::string port = std::to_string(ntohs(a.sin_port));

  // The whole command goes inside double quotes for tmux, so its own quotes are single. The sleep
  // keeps the pane open after the script ends, or its last lines could not be captured.
  std::string command = "cd '" + testing_support::SourcePath("") + "' && QZDOOR='" +
                        testing_support::BinPath("qzdoor") + "' QZDOOR_SCRATCH='" + dir_ / "run" + "' PORT=" + port +
                        " sh scripts/demo.sh remote; echo demo-ended; sleep 30";
  Shell("tmux -L " + server_ + " new-session -d -s demo -x 80 -y 25 \"" + command + "\"");

  ASSERT_TRUE(PaneShows("ztelnet 127.0.0.1 " + port, 10)) << Pane();
  EXPECT_NE(Pane().find("zssh"), std::string::npos) << Pane();
  // Once the door holds the screen, it still says what it waits for.
  ASSERT_TRUE(PaneShows("Waiting for a telnet caller on 127.0.0.1:" + port)) << Pane();

  caller_ = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(connect(caller_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // Each key is sent only once its prompt has arrived.
  ASSERT_TRUE(CallerReads("RETURN")) << seen_;
  ASSERT_TRUE(Send("\r"));
  ASSERT_TRUE(CallerReads("Download the demonstration version of VELDRIN now?")) << seen_;
  ASSERT_TRUE(Send("N"));
  ASSERT_TRUE(CallerReads("Download them? ")) << seen_;
  // Checked while the door still waits at the question, before the last key ends the visit.
  EXPECT_TRUE(PaneShows("[Line 002]")) << Pane();
  ASSERT_TRUE(Send("N"));
  EXPECT_TRUE(PaneShows("qzdoor ended with exit code 0")) << Pane();
  EXPECT_TRUE(testing_support::FileExists(dir_ / "run/QZUSERS.DAT"));
}

}  // namespace
