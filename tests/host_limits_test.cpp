// Linux-sized paths and values through the real door: where DOS held 66 or
// 79 or 255 characters, the host holds what Linux holds, and each of these
// set-ups runs its visit normally.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "door/user_file.h"
#include "support/drop_files.h"
#include "support/test_support.h"
#include "support/user_records.h"

namespace {

using testing_support::FileExists;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

std::string Gap(const std::string& port) {
  return testing_support::GapDropFile({.port = port, .rate = "38400", .security = "20", .graphics = "GR"});
}

// A directory name that makes dir/name longer than length.
std::string Deep(const std::string& dir, std::size_t length) {
  // Whole 29-character components are added until the limit is passed, so the result ends 1 to 29
  // characters over it: a limit of 226 gives 227 to 255. A dir already longer than the limit comes
  // back unchanged.
  std::string d = dir;
  while (d.size() <= length) d += "/a-rather-long-directory-name";
  std::filesystem::create_directories(d);
  return d;
}

// Each test gets its own temporary tree with a private copy of the door, its configuration, one
// listing and one user record. The visits leave their output in screen_ or seen_, and the tests
// then check that, the copy directory and the stored record.
class HostLimits : public ::testing::Test {
 protected:
  void SetUp() override {
    work_ = dir_ / "work";
    std::filesystem::create_directories(work_ + "/node");
    std::filesystem::create_directories(work_ + "/lists");
    std::filesystem::create_directories(work_ + "/copy");
    door_ = work_ + "/qzdoor";
    // The door runs from a copy because it logs beside its own file. That puts ERROR001.ERR in
    // work_, where the tests look for it.
    std::filesystem::copy_file(testing_support::BinPath("qzdoor"), door_);
    WriteFile(work_ + "/lists/QZLIST01.TXT", "one listing");
    WriteFile(work_ + "/QZUSERS.DAT", testing_support::UserRecordBytes("John Doe"));
    Config(work_ + "/lists/");
  }
  // The directory is written as given, so callers pass it with its trailing slash. Calling this
  // again replaces the whole configuration.
  void Config(const std::string& lists) {
    // With -d '\n', xargs splits QZDOOR.BEW at line ends only, so a path holding blanks stays one
    // argument. The cat is what puts a listing's text into seen_ on a remote visit.
    WriteFile(work_ + "/QZDOOR.CFG", lists + "\n*.*\n" + work_ + "/copy/\nxargs -d '\\n' -a QZDOOR.BEW cat\n-\n-\n-\n");
  }
  // A visit at the BBS machine: the sysop's terminal is a pty, and the
  // answer is typed once the question stands on it. Returns the exit code.
  int LocalVisit(const std::string& door, const std::string& drop_dir, std::vector<std::string> env = {}) {
    WriteFile(drop_dir + "/DOOR.SYS", Gap("COM0:"));
    int master = -1, slave = -1;
    EXPECT_TRUE(testing_support::OpenPty(master, slave));
    int std_fds[3] = {slave, slave, slave};
    env.push_back("FOSSIL");
    auto started = testing_support::Start(door, {drop_dir}, work_, env, std_fds, {}, true);
    // The door must hold the only slave ends, or reading the master would not see the terminal
    // close when the door exits.
    close(slave);
    EXPECT_TRUE(testing_support::ReadAnswering(master, "Download them?", "Y", 60, screen_)) << screen_;
    // The exit is awaited while the master is still open, since closing it would hang up the
    // terminal under a running door.
    int code = testing_support::WaitExit(started, 30000);
    close(master);
    return code;
  }
  // A caller on a socket who answers yes; what the caller got is in seen_.
  int RemoteVisit(std::vector<std::string> env = {}) {
    WriteFile(work_ + "/node/DOOR.SYS", Gap("COM1:"));
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    int std_fds[3] = {null_fd, null_fd, null_fd};
    // The door finds its line by descriptor number, so the same fds[0] is also handed to Start;
    // the pair is otherwise close-on-exec.
    env.push_back("FOSSIL=COM1=fd:" + std::to_string(fds[0]));
    auto started = testing_support::Start(door_, {work_ + "/node"}, work_, env, std_fds, {fds[0]});
    // While this copy stayed open, fds[1] would not reach end of file after the door exits.
    close(fds[0]);
    close(null_fd);
    EXPECT_TRUE(testing_support::ReadAnswering(fds[1], "Download them? ", "Y", 120, seen_)) << seen_;
    close(fds[1]);
    return testing_support::WaitExit(started, 30000);
  }
  // Expects the file to hold exactly one record. A short file also returns 0, because EXPECT_EQ
  // does not stop the function and decoding would read past the end; 0 then fails the callers'
  // check for a year above 2020.
  uint16_t StoredYear() {
    std::string users = ReadFile(work_ + "/QZUSERS.DAT");
    EXPECT_EQ(users.size(), door::kUserRecSize);
    if (users.size() < door::kUserRecSize) return 0;
    return door::DecodeUserRec(reinterpret_cast<const uint8_t*>(users.data())).LastDownload.Year;
  }
  TempDir dir_;
  std::string work_, door_, screen_, seen_;
};

TEST_F(HostLimits, AProgramDirectoryOfMoreThan66CharactersKeepsItsLogsBesideTheProgram) {
  std::string deep = Deep(dir_ / "prog", 66);
  std::string door = deep + "/qzdoor";
  std::filesystem::copy_file(door_, door);
  std::filesystem::create_directories(work_ + "/empty");
  // No drop file: exit 4, logged beside the program.
  int std_fds[3] = {-1, -1, -1};
  auto started = testing_support::Start(door, {work_ + "/empty", "/DEBUG"}, work_, {"FOSSIL"}, std_fds);
  EXPECT_EQ(testing_support::WaitExit(started, 30000), 4);
  EXPECT_NE(ReadFile(deep + "/ERROR001.ERR").find("Cannot Find Door.Sys"), std::string::npos);
  EXPECT_TRUE(FileExists(deep + "/DEBUG001.XVD"));
  // A program path cut short could drop the logs one level up, so anything but a directory there
  // counts as a stray.
  std::size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(deep).parent_path()))
    entries += !e.is_directory();
  EXPECT_EQ(entries, 0u) << "nothing lands in the parent directory";
}

// The logs lie beside the program's own file, whatever name the BBS
// started it by: a relative one, a link in a directory of doors, or a
// descriptor (fexecve).
TEST_F(HostLimits, TheLogsLieBesideTheProgramWhateverNameItWasStartedBy) {
  const std::string prog = dir_ / "prog", links = dir_ / "links";
  std::filesystem::create_directories(prog);
  std::filesystem::create_directories(links);
  std::filesystem::create_directories(work_ + "/empty");
  std::filesystem::copy_file(door_, prog + "/qzdoor");
  ASSERT_EQ(symlink((prog + "/qzdoor").c_str(), (links + "/qzdoor").c_str()), 0);
  int std_fds[3] = {-1, -1, -1};
  const std::vector<std::string> args = {work_ + "/empty"};
  // Does by hand what Start does for the other cases, as the program has to be run from an open
  // descriptor. Exit codes 126 and 127 mark a failed set-up or exec, distinct from the 4 expected
  // of the door.
  auto by_descriptor = [&]() -> testing_support::Started {
    pid_t pid = fork();
    if (pid == 0) {
      int fd = open((prog + "/qzdoor").c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0 || chdir(work_.c_str()) != 0) _exit(126);
      unsetenv("FOSSIL");
      // argv[0] carries no directory, so the name alone cannot tell the door where its file lies.
      const char* argv[] = {"qzdoor", args[0].c_str(), nullptr};
      fexecve(fd, const_cast<char**>(argv), environ);
      _exit(127);
    }
    return testing_support::Started{pid};
  };
  struct Case {
    const char* what;
    std::function<testing_support::Started()> start;
  } cases[] = {
      {"its full name", [&] { return testing_support::Start(prog + "/qzdoor", args, work_, {"FOSSIL"}, std_fds); }},
      {"a name relative to the directory it starts in",
       [&] { return testing_support::Start("../prog/qzdoor", args, links, {"FOSSIL"}, std_fds); }},
      {"a link in another directory",
       [&] { return testing_support::Start(links + "/qzdoor", args, work_, {"FOSSIL"}, std_fds); }},
      {"its descriptor", by_descriptor},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case logs to the same name, so a log left by the previous case would let this one
    // pass. On the first pass there is nothing to remove, which is no error.
    std::filesystem::remove(prog + "/ERROR001.ERR");
    auto started = c.start();
    // No drop file: exit 4, logged beside the program and nowhere else.
    EXPECT_EQ(testing_support::WaitExit(started, 30000), 4);
    EXPECT_NE(ReadFile(prog + "/ERROR001.ERR").find("Cannot Find Door.Sys"), std::string::npos);
    // Between them these are the link's directory and the working directories of all four cases.
    for (const std::string& elsewhere : {links, work_})
      EXPECT_FALSE(FileExists(elsewhere + "/ERROR001.ERR")) << elsewhere;
  }
}

TEST_F(HostLimits, ADropFileInANodePathOfMoreThan79CharactersIsFound) {
  std::string node = Deep(work_ + "/nodes", 83);
  EXPECT_EQ(LocalVisit(door_, node), 0) << screen_;
  EXPECT_EQ(ReadFile(work_ + "/copy/QZLIST01.TXT"), "one listing");
  EXPECT_FALSE(FileExists(work_ + "/ERROR001.ERR"));
}

TEST_F(HostLimits, ASemaphoreDirectoryOfMoreThan45CharactersIsEntered) {
  std::string sem = Deep(dir_ / "sem", 45);
  EXPECT_EQ(LocalVisit(door_, work_ + "/node", {"RASEM=" + sem}), 0) << screen_;
  EXPECT_EQ(ReadFile(work_ + "/copy/QZLIST01.TXT"), "one listing");
  EXPECT_FALSE(FileExists(work_ + "/ERROR001.ERR"));
}

TEST_F(HostLimits, APathOfMoreThan255CharactersStillFindsTheInterpreter) {
  // Each piece is 32 characters, so the loop stops after 13, at 416. The directories that really
  // hold the interpreter thus come wholly beyond the first 255 characters.
  std::string path;
  while (path.size() < 400) path += "/opt/some-version-manager/shims:";
  path += "/usr/local/bin:/usr/bin:/bin";
  EXPECT_EQ(RemoteVisit({"PATH=" + path}), 0);
  EXPECT_NE(seen_.find("one listing"), std::string::npos);
  EXPECT_GT(StoredYear(), 2020);
}

TEST_F(HostLimits, ALocalCopyOfAPathOfMoreThan255CharactersCopiesIt) {
  // A path of 241 characters or more: with cp, its quotes and the copy
  // directory, the command is longer than 255.
  std::string lists = Deep(work_ + "/deep-lists", 226);
  // With the slash added for Config, the line is at most 255 characters.
  ASSERT_LT(lists.size(), 255u);  // the configuration line holds it
  WriteFile(lists + "/QZLIST01.TXT", "a deep listing");
  ASSERT_GE((lists + "/QZLIST01.TXT").size(), 241u);
  // Only the deep listing is left, so the copied text can have come from nowhere else.
  std::filesystem::remove(work_ + "/lists/QZLIST01.TXT");
  Config(lists + "/");
  EXPECT_EQ(LocalVisit(door_, work_ + "/node"), 0) << screen_;
  EXPECT_EQ(ReadFile(work_ + "/copy/QZLIST01.TXT"), "a deep listing");
  EXPECT_GT(StoredYear(), 2020);
}

TEST_F(HostLimits, ComspecWithItsOwnSwitchesRunsTheCommand) {
  // Taken whole as a file name, "/bin/sh -e" names no program; the listing arrives only if the
  // switch is split from the path.
  EXPECT_EQ(RemoteVisit({"COMSPEC=/bin/sh -e"}), 0);
  EXPECT_NE(seen_.find("one listing"), std::string::npos);
  EXPECT_GT(StoredYear(), 2020);
}

}  // namespace
