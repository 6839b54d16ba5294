// The real qzdoor sending listings with lrzsz's sz to a caller running rz,
// on a plain socket and through telnet.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

#include "door/user_file.h"
#include "platform/dos_names.h"
#include "support/test_support.h"

extern char** environ;

namespace {

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

std::string GapDropFile() {
  std::string s = "COM1:\r\n";
  for (int i = 2; i <= 21; ++i) {
    const char* v = i == 5 ? "38400" : i == 10 ? "JOHN DOE" : i == 15 ? "20" : i == 19 ? "30" : i == 20 ? "GR" : "";
    s += std::string(v) + "\r\n";
  }
  return s;
}

std::string Binary(int seed) {
  std::string s;
  for (int i = 0; i < 5000; ++i) s.push_back(static_cast<char>((i * seed) & 0xFF));
  return s + std::string(64, '\xFF');
}

// Reads fd until text has arrived; telnet commands from the door are
// answered with nothing and left out.
bool ReadUntil(int fd, const std::string& text, std::string& seen) {
  char buf[4096];
  while (seen.find(text) == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20000) <= 0) return false;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    seen.append(buf, static_cast<std::size_t>(n));
  }
  return true;
}

// The caller's side of telnet for rz: IAC commands from the door are
// dropped, FFh FFh becomes FFh; FFh from rz is doubled.
void TelnetCaller(int line, int rz) {
  std::string to_line;
  int state = 0;  // 0 data, 1 after IAC, 2 option byte, 3 subnegotiation, 4 IAC inside it
  char buf[8192];
  for (;;) {
    pollfd p[2] = {{line, POLLIN, 0}, {rz, POLLIN, 0}};
    if (poll(p, 2, 30000) <= 0) return;
    if (p[0].revents) {
      ssize_t n = read(line, buf, sizeof buf);
      if (n <= 0) return;
      std::string out;
      for (ssize_t i = 0; i < n; ++i) {
        auto c = static_cast<unsigned char>(buf[i]);
        if (state == 0) {
          if (c == 0xFF) state = 1; else out.push_back(static_cast<char>(c));
        } else if (state == 1) {
          if (c == 0xFF) { out.push_back('\xFF'); state = 0; }
          else if (c >= 0xFB) state = 2;
          else if (c == 0xFA) state = 3;
          else state = 0;
        } else if (state == 2) {
          state = 0;
        } else if (state == 3) {
          if (c == 0xFF) state = 4;
        } else {
          state = c == 0xF0 ? 0 : 3;
        }
      }
      if (!out.empty() && write(rz, out.data(), out.size()) < 0) return;
    }
    if (p[1].revents) {
      ssize_t n = read(rz, buf, sizeof buf);
      if (n <= 0) return;
      std::string out;
      for (ssize_t i = 0; i < n; ++i) {
        out.push_back(buf[i]);
        if (buf[i] == '\xFF') out.push_back('\xFF');
      }
      if (write(line, out.data(), out.size()) < 0) return;
    }
  }
}

pid_t SpawnRz(int fd, const std::string& dir) {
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

class DoorTransfer : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    door_ = dir_ / "qzdoor";
    std::filesystem::copy_file(testing_support::BinPath("qzdoor"), door_);
    for (const char* d : {"node", "lists", "got"}) std::filesystem::create_directory(dir_ / d);
    WriteFile(dir_ / "lists/QZLIST15.TXT", Binary(7));
    WriteFile(dir_ / "lists/QZLIST16.TXT", Binary(13));
    WriteFile(dir_ / "qzdoor.cfg", dir_ / "lists" + "\nQZLIST*.*\n\nx\ny\nxargs -d '\\n' -a QZDOOR.BEW sz -b -q\n\n");
    WriteFile(dir_ / "node/DOOR.SYS", GapDropFile());
    // A returning caller whose record fixes ZMODEM: no menu.
    door::UserRecord rec;
    rec.Name = "John Doe";
    rec.LastDownload = door::DateTime{1995, 1, 1, 0, 0, 0};
    rec.Protocol = 'Z';
    auto bytes = door::EncodeUserRec(rec);
    WriteFile(dir_ / "QZUSERS.DAT", std::string(bytes.begin(), bytes.end()));
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
    fcntl(fds_[1], F_SETFD, FD_CLOEXEC);
  }
  void TearDown() override {
    for (int fd : fds_)
      if (fd >= 0) close(fd);
  }
  TempDir dir_;
  std::string door_;
  int fds_[2] = {-1, -1};
};

TEST_P(DoorTransfer, ListingsArriveWithZmodem) {
  bool telnet = GetParam();
  std::string fossil = "FOSSIL=COM1=fd:" + std::to_string(fds_[0]) + (telnet ? "+telnet" : "");
  bool asked = false;
  int rz_status = -1;
  std::thread caller([&] {
    std::string seen;
    asked = ReadUntil(fds_[1], "Download them? ", seen);
    if (!asked) return;
    if (write(fds_[1], "Y", 1) != 1) return;
    if (!telnet) {
      pid_t rz = SpawnRz(fds_[1], dir_ / "got");
      if (rz > 0) waitpid(rz, &rz_status, 0);
      return;
    }
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return;
    fcntl(pair[0], F_SETFD, FD_CLOEXEC);
    pid_t rz = SpawnRz(pair[1], dir_ / "got");
    close(pair[1]);
    std::thread relay([&] { TelnetCaller(fds_[1], pair[0]); });
    if (rz > 0) waitpid(rz, &rz_status, 0);
    shutdown(pair[0], SHUT_RDWR);
    relay.join();
    close(pair[0]);
  });
  auto r = testing_support::Run(door_, {dir_ / "node"}, dir_.path(), {fossil});
  close(fds_[0]);
  fds_[0] = -1;
  caller.join();
  ASSERT_TRUE(asked);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(WIFEXITED(rz_status) && WEXITSTATUS(rz_status) == 0) << rz_status;
  EXPECT_EQ(ReadFile(dir_ / "got/QZLIST15.TXT"), Binary(7));
  EXPECT_EQ(ReadFile(dir_ / "got/QZLIST16.TXT"), Binary(13));
  std::string users = ReadFile(dir_ / "QZUSERS.DAT");
  ASSERT_EQ(users.size(), door::kUserRecSize);
  door::UserRecord after = door::DecodeUserRec(reinterpret_cast<const uint8_t*>(users.data()));
  EXPECT_GT(after.LastDownload.Year, 2000);
  EXPECT_EQ(after.Protocol, 'Z');
}

INSTANTIATE_TEST_SUITE_P(Lines, DoorTransfer, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Telnet" : "Plain"; });

}  // namespace
