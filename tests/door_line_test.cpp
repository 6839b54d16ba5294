// The real qzdoor binary talking to a scripted caller on a socket.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "door/user_file.h"
#include "support/drop_files.h"
#include "support/test_support.h"

namespace {

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

// The colour sequences the door sends, as a terminal reads them: black,
// brown (foreground 6), light grey and white, all on black.
const std::string kBlack = "\x1B[0;0;30;40m", kBrown = "\x1B[0;0;33;40m", kGrey = "\x1B[0;0;37;40m",
                  kWhite = "\x1B[0;1;37;40m";

std::string Times(int n, const std::string& s) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

class DoorLine : public ::testing::Test {
 protected:
  void SetUp() override {
    door_ = dir_ / "qzdoor";
    std::filesystem::copy_file(testing_support::BinPath("qzdoor"), door_);
    std::filesystem::create_directory(dir_ / "node");
    std::filesystem::create_directory(dir_ / "lists");
    WriteFile(dir_ / "lists/qzlist15.txt", "a");
    WriteFile(dir_ / "lists/qzlist16.txt", "b");
    WriteFile(dir_ / "qzdoor.cfg", dir_ / "lists" + "\nqzlist*.*\n");
    WriteFile(
        dir_ / "node/DOOR.SYS",
        testing_support::GapDropFile({.rate = "38400", .location = "SOMEWHERE", .security = "20", .graphics = "GR"}));
    // A caller seen before, so the visit goes straight to the offer.
    door::UserRecord known;
    known.Name = "John Doe";
    known.LastDownload = door::DateTime{1995, 1, 1, 0, 0, 0};
    auto bytes = door::EncodeUserRec(known);
    WriteFile(dir_ / "QZUSERS.DAT", std::string(bytes.begin(), bytes.end()));
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
    // Only the door's end reaches the door.
    fcntl(fds_[1], F_SETFD, FD_CLOEXEC);
  }
  void TearDown() override {
    for (int fd : fds_)
      if (fd >= 0) close(fd);
  }
  // The door runs while caller() plays the caller on the other end.
  template <typename Caller>
  testing_support::RunResult Visit(Caller caller) {
    std::thread t(caller);
    auto r = testing_support::Run(door_, {dir_ / "node"}, dir_.path(), {"FOSSIL=COM1=fd:" + std::to_string(fds_[0])});
    close(fds_[0]);
    fds_[0] = -1;
    t.join();
    return r;
  }
  // What the caller's screen gets until text has arrived (or the line ends).
  std::string ReadUntil(const std::string& text) {
    char buf[4096];
    while (seen_.find(text) == std::string::npos) {
      pollfd p{fds_[1], POLLIN, 0};
      if (poll(&p, 1, 20000) <= 0) break;
      ssize_t n = read(fds_[1], buf, sizeof buf);
      if (n <= 0) break;
      seen_.append(buf, static_cast<std::size_t>(n));
    }
    return seen_;
  }
  std::string ReadToEnd() {
    char buf[4096];
    for (;;) {
      pollfd p{fds_[1], POLLIN, 0};
      if (poll(&p, 1, 20000) <= 0) break;
      ssize_t n = read(fds_[1], buf, sizeof buf);
      if (n <= 0) break;
      seen_.append(buf, static_cast<std::size_t>(n));
    }
    return seen_;
  }

  TempDir dir_;
  std::string door_;
  int fds_[2] = {-1, -1};
  std::string seen_;
};

const std::string kQuestion = "You have 2 updated listing files.  Download them? ";

// The door's screen to the caller: a blank line, the 53-character scan
// text after 14 blanks and the 50-character question after 15 (centred on
// 80 columns), each line in its colour and back to black.
std::string ScreenUpToTheQuestion() {
  const std::string blank_line = kGrey + " " + kBlack + "\r\n" + kGrey;
  return kGrey + "\x0C" + blank_line + Times(14, kBlack + " ") + kBrown +
         "Scanning for updated VELDRIN listings, one moment...." + kBlack + "\r\n" + kBrown + blank_line +
         Times(15, kBlack + " ") + kWhite + kQuestion + kBlack + "\r\n" + kWhite + kBlack;
}

TEST_F(DoorLine, CallerSeesTheQuestionAndAnswersIt) {
  auto r = Visit([&] {
    ReadUntil(kQuestion);
    // Anything but y or n is passed over, Enter and stray bytes included.
    const char keys[] = "\r\0\xFF\x1Bq";
    ASSERT_EQ(write(fds_[1], keys, sizeof keys - 1), static_cast<ssize_t>(sizeof keys - 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(write(fds_[1], "n", 1), 1);
    ReadToEnd();
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(seen_, ScreenUpToTheQuestion() + kBlack + "N\b \b");
  EXPECT_FALSE(testing_support::FileExists(dir_ / "ERROR001.ERR"));
  EXPECT_EQ(ReadFile(dir_ / "QZDOOR.BEW").empty(), false);
}

// A first-time caller at 10:00:40 with 30 minutes, whose welcome file shows
// the time left on its first line: the watch's first tick charged the
// minute the door started in, before the value was put in.
TEST_F(DoorLine, TheWelcomeFileShowsTheTimeLeftAsTheFirstTickLeftIt) {
  const auto faked = testing_support::FakeTimeEnv("1995-03-15 10:00:40");
  if (faked.empty()) GTEST_SKIP() << "no libfaketime (Debian package faketime)";
  std::filesystem::remove(dir_ / "QZUSERS.DAT");
  WriteFile(dir_ / "QZNEWUSE.ASC", "You have \x0BO minutes left.\r\n");
  for (const char* graphics : {"", "GR"}) {
    SCOPED_TRACE(graphics);
    std::filesystem::remove(dir_ / "QZUSERS.DAT");
    WriteFile(dir_ / "node/DOOR.SYS", testing_support::GapDropFile({.minutes = "30", .graphics = graphics}));
    if (fds_[0] < 0) {
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
    }
    fcntl(fds_[1], F_SETFD, FD_CLOEXEC);
    seen_.clear();
    std::thread t([&] {
      ReadUntil("VELDRIN now?");
      ASSERT_EQ(write(fds_[1], "N", 1), 1);
      ReadUntil(kQuestion);
      ASSERT_EQ(write(fds_[1], "N", 1), 1);
      ReadToEnd();
    });
    auto r = testing_support::Run(door_, {dir_ / "node"}, dir_.path(),
                                  {"FOSSIL=COM1=fd:" + std::to_string(fds_[0]), faked[0], faked[1]});
    close(fds_[0]);
    fds_[0] = -1;
    t.join();
    close(fds_[1]);
    fds_[1] = -1;
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(seen_.find("You have 29 minutes left."), std::string::npos) << seen_;
  }
}

TEST_F(DoorLine, HangingUpAtTheQuestionIsCarrierLost) {
  auto r = Visit([&] {
    ReadUntil(kQuestion);
    close(fds_[1]);
    fds_[1] = -1;
  });
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(ReadFile(dir_ / "ERROR001.ERR").find("Carrier Lost"), std::string::npos);
}

TEST_F(DoorLine, APasteOfTwoMegabytesIsReadWholeAndDoesNotStopTheDoor) {
  std::size_t pasted = 0;
  auto r = Visit([&] {
    ReadUntil(kQuestion);
    // (The door takes unwanted keys at about 200 KB a second: 10 MB would
    // be 50 s of a test.)
    std::string paste(2 << 20, 'x');
    // All of it reaches the door, which reads it as keys it does not want
    // (the line takes what fits, the door takes it away); a generous bound.
    auto start = std::chrono::steady_clock::now();
    fcntl(fds_[1], F_SETFL, O_NONBLOCK);
    while (pasted < paste.size() && std::chrono::steady_clock::now() - start < std::chrono::seconds(90)) {
      ssize_t n = write(fds_[1], paste.data() + pasted, paste.size() - pasted);
      if (n > 0) {
        pasted += static_cast<std::size_t>(n);
      } else {
        pollfd p{fds_[1], POLLOUT, 0};
        poll(&p, 1, 100);
      }
    }
    fcntl(fds_[1], F_SETFL, 0);
    std::printf("pasted %zu bytes in %.1f s\n", pasted,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    ASSERT_EQ(write(fds_[1], "N", 1), 1);
    ReadToEnd();
  });
  EXPECT_EQ(pasted, 2u << 20);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(seen_.find("N\b \b"), std::string::npos);
}

// A telnet caller that floods option requests at the question and never
// reads: the door answers each option once, so its memory stays flat.
TEST_F(DoorLine, ATelnetRequestFloodCostsTheDoorNoMemory) {
  int null_fd = open("/dev/null", O_RDWR);
  const int std_fds[3] = {null_fd, null_fd, null_fd};
  auto door = testing_support::Start(door_, {dir_ / "node"}, dir_.path(),
                                     {"FOSSIL=COM1=fd:" + std::to_string(fds_[0]) + "+telnet"}, std_fds, {fds_[0]});
  close(null_fd);
  close(fds_[0]);
  fds_[0] = -1;
  ReadUntil("Download them? ");
  auto rss_kb = [&door] {
    std::string status = ReadFile("/proc/" + std::to_string(door.pid) + "/status");
    std::size_t at = status.find("VmRSS:");
    return at == std::string::npos ? 0L : std::stol(status.substr(at + 6));
  };
  long before = rss_kb(), peak = before;
  std::string chunk;
  while (chunk.size() < (1u << 20)) chunk += std::string("\xFF\xFD\x18\xFF\xFB\x18\xFF\xFD\x05", 9);
  std::size_t sent = 0;
  for (int i = 0; i < 200; ++i) {
    std::size_t at = 0;
    while (at < chunk.size()) {
      ssize_t n = write(fds_[1], chunk.data() + at, chunk.size() - at);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    sent += at;
    if (i % 20 == 0) peak = std::max(peak, rss_kb());
  }
  peak = std::max(peak, rss_kb());
  std::printf("%zu MB of requests: door RSS %ld kB before, %ld kB at most\n", sent >> 20, before, peak);
  EXPECT_EQ(sent, 200u * chunk.size());
  EXPECT_LT(peak, before + 32 * 1024) << "kB";
  ASSERT_EQ(write(fds_[1], "N", 1), 1);
  ReadToEnd();
  EXPECT_EQ(testing_support::WaitExit(door, 60000), 0);
}

// A caller whose program stops reading: the line takes nothing more, and
// the door gives it the minute a refused character gets, counted from when
// the line stopped taking bytes, whatever the door was sending.
enum class Stalled { kSocket, kPty };

struct StalledWelcome {
  const char* name;
  Stalled line;
  const char* file;
  std::string line_of_it;
};

class StalledCaller : public DoorLine, public ::testing::WithParamInterface<StalledWelcome> {
 protected:
  using Clock = std::chrono::steady_clock;
  // Plays the caller who reads nothing until the door lets go of the line;
  // notes when the bytes waiting for the caller last grew.
  static void ReadNothing(int fd, Clock::time_point start, Clock::time_point& stopped) {
    int waiting = 0;
    for (;;) {
      pollfd p{fd, POLLRDHUP, 0};
      if (poll(&p, 1, 0) < 0 || (p.revents & (POLLRDHUP | POLLHUP)) || Clock::now() - start > std::chrono::seconds(120))
        return;
      int now_waiting = 0;
      if (ioctl(fd, FIONREAD, &now_waiting) == 0 && now_waiting != waiting) {
        waiting = now_waiting;
        stopped = Clock::now();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
};

TEST_P(StalledCaller, EndsWithCode7AMinuteAfterTheLineStopped) {
  std::filesystem::remove(dir_ / "QZUSERS.DAT");
  std::string welcome;
  while (welcome.size() < (8u << 20)) welcome += GetParam().line_of_it;
  WriteFile(dir_ / GetParam().file, welcome);
  auto start = Clock::now();
  auto stopped = start;
  int exit_code = -1;
  std::string err;
  if (GetParam().line == Stalled::kSocket) {
    int small = 4096;
    setsockopt(fds_[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    setsockopt(fds_[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    auto r = Visit([&] { ReadNothing(fds_[1], start, stopped); });
    exit_code = r.exit_code;
    err = r.err;
  } else {
    // A local BBS's pty: fds 0, 1 and 2, the door's controlling terminal.
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    fcntl(master, F_SETFD, FD_CLOEXEC);
    int std_fds[3] = {slave, slave, slave};
    auto door = testing_support::Start(door_, {dir_ / "node"}, dir_.path(), {"FOSSIL"}, std_fds, {}, true);
    close(slave);
    std::thread caller([&] { ReadNothing(master, start, stopped); });
    exit_code = testing_support::WaitExit(door, 120000);
    caller.join();
    close(master);
  }
  double seconds = std::chrono::duration<double>(Clock::now() - stopped).count();
  std::printf("the line stopped taking bytes %.1f s into the visit; the door ended %.1f s after that\n",
              std::chrono::duration<double>(stopped - start).count(), seconds);
  EXPECT_EQ(exit_code, 7) << err;
  EXPECT_GE(seconds, 58);
  EXPECT_LT(seconds, 80);
  EXPECT_NE(ReadFile(dir_ / "ERROR001.ERR").find("CTS Timeout"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Welcomes, StalledCaller,
    ::testing::Values(
        // ANSI art: mostly colour sequences.
        StalledWelcome{"SocketAnsiArt", Stalled::kSocket, "QZNEWUSE.ANS",
                       "\x1B[0;1;33;44m#\x1B[0;36;40m-\x1B[0;1;37;41m=\x1B[0;32;40m+\r\n"},
        // Plain text, short lines and empty ones among them.
        StalledWelcome{"SocketPlainText", Stalled::kSocket, "QZNEWUSE.ASC", "Welcome, new caller.\r\n\r\nx\r\n"},
        StalledWelcome{"PtyPlainText", Stalled::kPty, "QZNEWUSE.ASC", "Welcome, new caller.\r\n\r\nx\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
