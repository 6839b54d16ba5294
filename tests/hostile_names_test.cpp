// Listing names a hostile caller or uploader could choose, through the real
// door: the local copy on a sysop's terminal and a protocol template on a
// caller's line. Each file arrives byte for byte, nothing else runs, and no
// other file in the tree is made or changed.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "door/user_file.h"
#include "support/drop_files.h"
#include "support/test_support.h"
#include "support/user_records.h"

namespace {

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::UserRecordBytes;
using testing_support::WriteFile;

std::vector<std::string> NameTable() {
  std::vector<std::string> names = {"-rf",
                                    "-",
                                    "'",
                                    "\"",
                                    "\\",
                                    "\\'",
                                    "$(touch PWNED1)",
                                    "`touch PWNED2`",
                                    "a;touch PWNED3",
                                    "a|touch PWNED4",
                                    "a&touch PWNED5&",
                                    "<in",
                                    ">out",
                                    "a>&2",
                                    "2>err",
                                    "*",
                                    "?",
                                    "* ?",
                                    " lead",
                                    "trail ",
                                    "two  blanks",
                                    "tab\there",
                                    "QZLIST01'>QZUSERS.DAT x",
                                    "it's>x",
                                    "\"$(touch PWNED6)\"",
                                    "'$(touch PWNED7)'",
                                    std::string(255, 'L')};
  // Every byte a Linux name can hold but a line break, sixteen a name
  // ("/" divides paths; a leading "." would hide the file from the scan).
  std::string run;
  for (int b = 1; b < 256; ++b) {
    if (b == '\r' || b == '\n' || b == '/') continue;
    run.push_back(static_cast<char>(b));
    if (run.size() == 16 || b == 255) {
      names.push_back("b" + run);
      run.clear();
    }
  }
  return names;
}

std::string Gap(const std::string& port) {
  return testing_support::GapDropFile({.port = port, .rate = "38400", .security = "20", .graphics = "GR"});
}

// Every file and link under root, with its content.
std::map<std::string, std::string> Tree(const std::string& root) {
  std::map<std::string, std::string> tree;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    std::string rel = e.path().string().substr(root.size());
    // The node watch's own directory beside the program, made at every start.
    if (rel == "/run" || rel.rfind("/run/", 0) == 0) continue;
    tree[rel] = e.is_directory() ? std::string("<dir>") : ReadFile(e.path().string());
  }
  return tree;
}

class HostileNames : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_ / "bbs";
    std::filesystem::create_directories(root_ + "/lists");
    std::filesystem::create_directories(root_ + "/copy");
    std::filesystem::create_directories(root_ + "/node");
    door_ = root_ + "/qzdoor";
    std::filesystem::copy_file(testing_support::BinPath("qzdoor"), door_);
    for (const auto& n : NameTable()) {
      std::string content = "[" + n + "]";
      for (int b = 0; b < 256; ++b) content.push_back(static_cast<char>(b));
      WriteFile(root_ + "/lists/" + n, content);
    }
    // Four callers, as in a user file that a redirection once cut short.
    users_ = UserRecordBytes("Ann Other") + UserRecordBytes("John Doe") + UserRecordBytes("Max Mustermann") +
             UserRecordBytes("Zoe Last");
    WriteFile(root_ + "/QZUSERS.DAT", users_);
    WriteFile(root_ + "/QZDOOR.CFG",
              root_ + "/lists/\n*.*\n" + root_ + "/copy/\nxargs -d '\\n' -a QZDOOR.BEW cat\n-\n-\n-\n");
    WriteFile(root_ + "/QZDOOR.BEW", "");
    before_ = Tree(root_);
  }
  std::vector<std::string> Listed() {
    std::vector<std::string> paths;
    std::string list = ReadFile(root_ + "/QZDOOR.BEW");
    for (std::size_t at = 0, nl; (nl = list.find('\n', at)) != std::string::npos; at = nl + 1)
      paths.push_back(list.substr(at, nl - at));
    return paths;
  }
  // The tree as it must be after the visit: the list written, the
  // caller's date stored and nothing else changed but what into_copy adds.
  void CheckTree(bool into_copy) {
    auto after = Tree(root_);
    auto expected = before_;
    expected["/QZDOOR.BEW"] = ReadFile(root_ + "/QZDOOR.BEW");
    std::string users = after["/QZUSERS.DAT"];
    ASSERT_EQ(users.size(), users_.size());
    EXPECT_EQ(users.substr(0, 78), users_.substr(0, 78));
    EXPECT_EQ(users.substr(2 * 78), users_.substr(2 * 78));
    door::UserRecord john = door::DecodeUserRec(reinterpret_cast<const uint8_t*>(users.data()) + 78);
    EXPECT_EQ(john.Name.str(), "John Doe");
    EXPECT_GT(john.LastDownload.Year, 2020);
    expected["/QZUSERS.DAT"] = users;
    if (into_copy)
      for (const auto& n : NameTable()) expected["/copy/" + n] = before_["/lists/" + n];
    for (const auto& [path, content] : after) {
      auto it = expected.find(path);
      if (it == expected.end())
        ADD_FAILURE() << "made: " << path;
      else if (it->second != content)
        ADD_FAILURE() << "changed: " << path;
    }
    for (const auto& [path, content] : expected)
      if (!after.count(path)) ADD_FAILURE() << "missing: " << path;
  }
  TempDir dir_;
  std::string root_, door_, users_;
  std::map<std::string, std::string> before_;
};

TEST_F(HostileNames, TheLocalCopyCopiesEachFileAndNothingElse) {
  WriteFile(root_ + "/node/DOOR.SYS", Gap("COM0:"));
  before_ = Tree(root_);
  int master = -1, slave = -1;
  ASSERT_TRUE(testing_support::OpenPty(master, slave));
  int std_fds[3] = {slave, slave, slave};
  auto door = testing_support::Start(door_, {root_ + "/node"}, root_, {"FOSSIL"}, std_fds, {}, true);
  close(slave);
  // The sysop's screen is read all along; the answer is typed once the
  // question stands on it.
  std::string screen;
  bool answered = testing_support::ReadAnswering(master, "Download them?", "Y", 120, screen);
  EXPECT_TRUE(answered) << screen;
  EXPECT_EQ(testing_support::WaitExit(door, 60000), 0);
  close(master);
  EXPECT_EQ(Listed().size(), NameTable().size());
  for (const auto& n : NameTable()) EXPECT_EQ(ReadFile(root_ + "/copy/" + n), before_["/lists/" + n]) << n;
  CheckTree(true);
}

TEST_F(HostileNames, AProtocolTemplateSendsEachFileAndNothingElse) {
  WriteFile(root_ + "/node/DOOR.SYS", Gap("COM1:"));
  before_ = Tree(root_);
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  int std_fds[3] = {null_fd, null_fd, null_fd};
  auto door = testing_support::Start(door_, {root_ + "/node"}, root_, {"FOSSIL=COM1=fd:" + std::to_string(fds[0])},
                                     std_fds, {fds[0]});
  close(fds[0]);
  close(null_fd);
  std::string seen;
  bool answered = testing_support::ReadAnswering(fds[1], "Download them? ", "Y", 120, seen);
  close(fds[1]);
  EXPECT_TRUE(answered);
  EXPECT_EQ(testing_support::WaitExit(door, 60000), 0);
  std::string sent;
  auto listed = Listed();
  EXPECT_EQ(listed.size(), NameTable().size());
  for (const auto& path : listed) sent += ReadFile(path);
  EXPECT_NE(seen.find(sent), std::string::npos);
  CheckTree(false);
}

}  // namespace
