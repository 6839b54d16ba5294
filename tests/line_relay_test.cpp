// The telnet relay between the caller's line and a real child: every FFh
// the child writes reaches the caller twice and nothing else changes,
// whether the caller keeps up or lags behind (the line full, the relay's
// writes cut short and its reads of the child held back); the caller's FFh
// FFh reach the child once, and its option request is answered between
// the child's bytes, never inside a doubled FFh. The child's pipe is made
// its biggest only for a caller who takes what comes fast: a slow one who
// cancels would wait for all of it.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/events/signals.h"
#include "platform/host/line/line_relay.h"
#include "platform/host/process/child_keeper.h"
#include "platform/host/process/exec.h"
#include "support/test_support.h"

extern char** environ;

namespace {

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

// What a telnet client makes of the stream, written down plainly: the
// data, and each command (IAC, command, and its option if it has one).
struct Heard {
  std::string data;
  std::vector<std::string> commands;
};

Heard Hear(const std::string& wire) {
  Heard h;
  for (std::size_t i = 0; i < wire.size(); ++i) {
    if (wire[i] != '\xFF') {
      h.data.push_back(wire[i]);
    } else if (i + 1 < wire.size() && wire[i + 1] == '\xFF') {
      h.data.push_back('\xFF');
      ++i;
    } else {
      std::size_t len = i + 1 < wire.size() && static_cast<uint8_t>(wire[i + 1]) >= 0xFB ? 3 : 2;
      h.commands.push_back(wire.substr(i, len));
      i += len - 1;
    }
  }
  return h;
}

// Varied bytes with FFh at random, a long run of them, and one last.
std::string ChildBytes() {
  std::string s(3 * 1024 * 1024, '\0');
  uint32_t x = 2463534242u;
  for (auto& c : s) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    c = static_cast<char>(x);
  }
  s.replace(300000, 700, 700, '\xFF');
  s.back() = '\xFF';
  return s;
}

std::size_t FirstDifference(const std::string& a, const std::string& b) {
  std::size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  return i;
}

// How the caller reads its end of the line, and whether the child's pipe
// is then made its biggest (-1: either may be right).
struct Pace {
  const char* name;
  std::size_t read_bytes;
  int pause_us;
  int pipe_grows;
};

void PrintTo(const Pace& pace, std::ostream* os) { *os << pace.name; }

class Relay : public ::testing::TestWithParam<Pace> {};

TEST_P(Relay, ChildBytesArriveWholeAndAnswersGoBetweenThem) {
  platform::host::InstallEndSignals();
  TempDir dir;
  const std::string sent = ChildBytes();
  WriteFile(dir / "out.bin", sent);
  // "ab" FFh "cd" on the wire with a DO TERMINAL-TYPE in the middle.
  const std::string keys =
      "ab\xFF\xFF"
      "c\xFF\xFD\x18"
      "d";
  int line[2], to_child[2], from_child[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, line), 0);
  ASSERT_EQ(pipe2(to_child, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(from_child, O_CLOEXEC), 0);
  // Pieces of 1021 bytes, as a transfer program writes its subpackets.
  std::string script = "cd '" + dir.path() + "' && { dd if=out.bin bs=1021 status=none & head -c 5 > in.bin; wait; }";
  std::vector<char*> argv = {const_cast<char*>("sh"), const_cast<char*>("-c"), script.data(), nullptr};
  const int fds[5] = {to_child[0], from_child[1], -1, -1, -1};
  auto spawned = platform::host::SpawnKept("/bin/sh", argv.data(), environ, fds, false);
  ASSERT_TRUE(spawned);
  close(to_child[0]);
  close(from_child[1]);

  std::string received;
  std::thread caller([&] {
    if (write(line[1], keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) return;
    std::vector<char> buf(GetParam().read_bytes);
    for (;;) {
      ssize_t n = read(line[1], buf.data(), buf.size());
      if (n <= 0) break;
      received.append(buf.data(), static_cast<std::size_t>(n));
      if (GetParam().pause_us) std::this_thread::sleep_for(std::chrono::microseconds(GetParam().pause_us));
    }
  });
  int status = -1;
  {
    platform::host::ChildWatch watch(spawned.value().pid, -1, -1, -1, nullptr);
    status = platform::host::RelayUntilExit(line[0], line[0], to_child[1], from_child[0],
                                            platform::host::RelayedChildOf(watch, spawned.value().pid));
  }
  const int pipe_after = fcntl(from_child[0], F_GETPIPE_SZ);
  close(from_child[0]);
  shutdown(line[0], SHUT_RDWR);
  caller.join();
  close(line[0]);
  close(line[1]);

  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  Heard heard = Hear(received);
  EXPECT_EQ(heard.data.size(), sent.size());
  EXPECT_TRUE(heard.data == sent) << "first difference at " << FirstDifference(heard.data, sent);
  EXPECT_EQ(heard.commands, std::vector<std::string>{"\xFF\xFC\x18"});  // WONT TERMINAL-TYPE, once
  if (GetParam().pipe_grows == 1) {
    EXPECT_GE(pipe_after, 512 * 1024);
  }
  if (GetParam().pipe_grows == 0) {
    EXPECT_LT(pipe_after, 512 * 1024);
  }
  EXPECT_EQ(ReadFile(dir / "in.bin"),
            "ab\xFF"
            "cd");
}

INSTANTIATE_TEST_SUITE_P(Callers, Relay,
                         ::testing::Values(Pace{"KeepsUp", 256 * 1024, 0, 1}, Pace{"LagsBehind", 4096, 200, -1},
                                           Pace{"Slow", 4096, 1000, 0}),
                         [](const ::testing::TestParamInfo<Pace>& i) { return std::string(i.param.name); });

}  // namespace
