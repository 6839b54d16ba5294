// Two real door processes at once: in one working directory, where they
// share QZDOOR.BEW, and in the guide's layout of one directory a node with
// QZUSERS.DAT shared through a symlink. Each caller gets exactly its own
// listings, and each date is stored.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "door/user_file.h"
#include "support/test_support.h"

namespace {

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

const char kProtocol[] = "xargs -d '\\n' -a QZDOOR.BEW cat";

std::string Gap(const std::string& name) {
  std::string s = "COM1:\r\n";
  for (int i = 2; i <= 21; ++i)
    s += (i == 5    ? "38400"
          : i == 10 ? name
          : i == 15 ? "20"
          : i == 19 ? "30"
          : i == 20 ? "GR"
                    : "") +
         std::string("\r\n");
  return s;
}

std::string Record(const std::string& name, uint16_t year) {
  door::UserRecord r;
  r.Name = name;
  r.LastDownload = door::DateTime{year, 1, 1, 0, 0, 0};
  r.Protocol = 'X';
  auto bytes = door::EncodeUserRec(r);
  return std::string(bytes.begin(), bytes.end());
}

// One node: a door process on one end of a socket, its caller on the other.
class Node {
 public:
  Node(const std::string& door, const std::string& drop_dir, const std::string& cwd) {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    caller_ = fds[1];
    std::string fossil = "FOSSIL=COM1=fd:" + std::to_string(fds[0]);
    pid_ = fork();
    if (pid_ == 0) {
      // Only this node's line reaches this door.
      fcntl(fds[0], F_SETFD, 0);
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      setsid();
      if (chdir(cwd.c_str()) != 0) _exit(126);
      putenv(fossil.data());
      execl(door.c_str(), door.c_str(), drop_dir.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[0]);
  }
  ~Node() {
    if (pid_ > 0 && !waited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (caller_ >= 0) close(caller_);
  }
  // What the caller has been sent, read until text has come (or the line
  // ended, or 60 s passed).
  bool ReadUntil(const std::string& text) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (seen.find(text) == std::string::npos) {
      if (!ReadSome(until)) return false;
    }
    return true;
  }
  void ReadToEnd() {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (ReadSome(until)) {
    }
  }
  // Whether anything came within ms.
  bool Quiet(int ms) {
    pollfd p{caller_, POLLIN, 0};
    return poll(&p, 1, ms) == 0;
  }
  void Send(const std::string& keys) {
    ASSERT_EQ(write(caller_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  int Wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    waited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  std::string seen;

 private:
  bool ReadSome(std::chrono::steady_clock::time_point until) {
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count());
    if (left <= 0) return false;
    pollfd p{caller_, POLLIN, 0};
    if (poll(&p, 1, left) <= 0) return false;
    char buf[4096];
    ssize_t n = read(caller_, buf, sizeof buf);
    if (n <= 0) return false;
    seen.append(buf, static_cast<std::size_t>(n));
    return true;
  }
  pid_t pid_ = -1;
  int caller_ = -1;
  bool waited_ = false;
};

class SharedNodes : public ::testing::Test {
 protected:
  void SetUp() override {
    door_ = dir_ / "qzdoor";
    std::filesystem::copy_file(testing_support::BinPath("qzdoor"), door_);
    std::filesystem::create_directory(dir_ / "lists");
    // Alice last downloaded in 1995: three listings are new to her. Bob in
    // 2010: only the third.
    for (const auto& [name, year] : std::vector<std::pair<std::string, int>>{
             {"QZLIST01.TXT", 2000}, {"QZLIST02.TXT", 2001}, {"QZLIST03.TXT", 2020}}) {
      WriteFile(dir_ / ("lists/" + name), "<" + name + " for whoever is due it>");
      ASSERT_TRUE(testing_support::StampOnJuneFirst(dir_ / ("lists/" + name), year));
    }
    users_ = Record("Alice Able", 1995) + Record("Bob Baker", 2010);
    WriteFile(dir_ / "QZUSERS.DAT", users_);
  }
  std::string Config() { return dir_ / "lists/" + "\n*.*\n" + dir_.path() + "\n" + kProtocol + "\n-\n-\n-\n"; }
  void CheckOwnListings(const Node& alice, const Node& bob) {
    for (const char* n : {"QZLIST01.TXT", "QZLIST02.TXT", "QZLIST03.TXT"})
      EXPECT_NE(alice.seen.find(std::string("<") + n), std::string::npos) << n;
    EXPECT_NE(bob.seen.find("<QZLIST03.TXT"), std::string::npos);
    EXPECT_EQ(bob.seen.find("<QZLIST01.TXT"), std::string::npos);
    EXPECT_EQ(bob.seen.find("<QZLIST02.TXT"), std::string::npos);
    // Both dates stored, in the one user file.
    std::string users = ReadFile(dir_ / "QZUSERS.DAT");
    ASSERT_EQ(users.size(), 2 * door::kUserRecSize);
    for (std::size_t i = 0; i < 2; ++i) {
      door::UserRecord r = door::DecodeUserRec(reinterpret_cast<const uint8_t*>(users.data()) + i * door::kUserRecSize);
      EXPECT_GT(r.LastDownload.Year, 2020) << r.Name.str();
    }
  }
  TempDir dir_;
  std::string door_;
  std::string users_;
};

const std::string kAliceOffer = "You have 3 updated listing files.  Download them? ";
const std::string kBobOffer = "You have 1 updated listing files.  Download them? ";
const std::string kOneMoment = "Scanning for updated VELDRIN listings, one moment....";

TEST_F(SharedNodes, OneWorkingDirectoryTheSecondNodeWaitsForTheList) {
  WriteFile(dir_ / "QZDOOR.CFG", Config());
  std::filesystem::create_directory(dir_ / "node1");
  std::filesystem::create_directory(dir_ / "node2");
  WriteFile(dir_ / "node1/DOOR.SYS", Gap("ALICE ABLE"));
  WriteFile(dir_ / "node2/DOOR.SYS", Gap("BOB BAKER"));

  Node alice(door_, dir_ / "node1", dir_.path());
  ASSERT_TRUE(alice.ReadUntil(kAliceOffer)) << alice.seen;
  // Alice's list is written and she is still thinking: Bob's node shows
  // its "one moment" and waits for the list.
  Node bob(door_, dir_ / "node2", dir_.path());
  ASSERT_TRUE(bob.ReadUntil(kOneMoment)) << bob.seen;
  EXPECT_TRUE(bob.Quiet(1500)) << bob.seen;
  EXPECT_EQ(bob.seen.find("You have"), std::string::npos);

  alice.Send("Y");
  alice.ReadToEnd();
  EXPECT_EQ(alice.Wait(), 0);
  ASSERT_TRUE(bob.ReadUntil(kBobOffer)) << bob.seen;
  bob.Send("Y");
  bob.ReadToEnd();
  EXPECT_EQ(bob.Wait(), 0);
  CheckOwnListings(alice, bob);
}

TEST_F(SharedNodes, ADirectoryANodeWithTheUserFileSharedThroughASymlink) {
  for (const char* node : {"node1", "node2"}) {
    std::filesystem::create_directory(dir_ / node);
    WriteFile(dir_ / node + "/QZDOOR.CFG", Config());
    std::filesystem::create_symlink("../QZUSERS.DAT", dir_ / node + "/QZUSERS.DAT");
  }
  WriteFile(dir_ / "node1/DOOR.SYS", Gap("ALICE ABLE"));
  WriteFile(dir_ / "node2/DOOR.SYS", Gap("BOB BAKER"));

  Node alice(door_, dir_ / "node1", dir_ / "node1");
  Node bob(door_, dir_ / "node2", dir_ / "node2");
  // Neither waits for the other.
  ASSERT_TRUE(alice.ReadUntil(kAliceOffer)) << alice.seen;
  ASSERT_TRUE(bob.ReadUntil(kBobOffer)) << bob.seen;
  bob.Send("Y");
  alice.Send("Y");
  std::thread t([&] { bob.ReadToEnd(); });
  alice.ReadToEnd();
  t.join();
  EXPECT_EQ(alice.Wait(), 0);
  EXPECT_EQ(bob.Wait(), 0);
  CheckOwnListings(alice, bob);
  EXPECT_TRUE(std::filesystem::is_symlink(dir_ / "node1/QZUSERS.DAT"));
}

// The same first-time caller on three nodes at once: all three look her up
// before any adds her (each waits at its welcome), then all three add her
// together. One record, and every node stores its download into it.
TEST_F(SharedNodes, OneFirstTimeCallerOnThreeNodesGetsOneRecord) {
  constexpr int kNodes = 3;
  std::vector<std::unique_ptr<Node>> nodes;
  for (int i = 1; i <= kNodes; ++i) {
    std::string dir = dir_ / ("node" + std::to_string(i));
    std::filesystem::create_directory(dir);
    WriteFile(dir + "/QZDOOR.CFG", Config());
    std::filesystem::create_symlink("../QZUSERS.DAT", dir + "/QZUSERS.DAT");
    WriteFile(dir + "/QZNEWUSE.ANS", "Welcome, first-time caller\r\n\x01");
    WriteFile(dir + "/DOOR.SYS", Gap("CAROL CLARK"));
  }
  for (int i = 1; i <= kNodes; ++i) {
    std::string dir = dir_ / ("node" + std::to_string(i));
    nodes.push_back(std::make_unique<Node>(door_, dir, dir));
  }
  for (auto& n : nodes) ASSERT_TRUE(n->ReadUntil("Welcome, first-time caller")) << n->seen;
  for (auto& n : nodes) n->Send("\r");
  // All three have taken the record and scanned before any stores.
  for (auto& n : nodes) {
    ASSERT_TRUE(n->ReadUntil("Download the demonstration version of VELDRIN now?")) << n->seen;
    n->Send("N");
  }
  for (auto& n : nodes) ASSERT_TRUE(n->ReadUntil(kAliceOffer)) << n->seen;
  std::vector<std::thread> callers;
  for (auto& n : nodes)
    callers.emplace_back([node = n.get()] {
      node->Send("Y");
      if (!node->ReadUntil("modem")) return;
      node->Send("X");
      node->ReadToEnd();
    });
  for (auto& t : callers) t.join();
  for (auto& n : nodes) EXPECT_EQ(n->Wait(), 0) << n->seen;
  std::string users = ReadFile(dir_ / "QZUSERS.DAT");
  ASSERT_EQ(users.size(), 3 * door::kUserRecSize);
  EXPECT_EQ(users.substr(0, 2 * door::kUserRecSize), users_);
  door::UserRecord carol = door::DecodeUserRec(reinterpret_cast<const uint8_t*>(users.data()) + 2 * door::kUserRecSize);
  EXPECT_EQ(carol.Name.str(), "Carol Clark");
  EXPECT_GT(carol.LastDownload.Year, 2020);
  for (auto& n : nodes) EXPECT_NE(n->seen.find("<QZLIST03.TXT"), std::string::npos) << n->seen;
}

}  // namespace
