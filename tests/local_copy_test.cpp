// The local copy on the host: every listed path reaches cp as one quoted
// argument, whatever bytes its name holds.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "door/door_config.h"
#include "door/door_state.h"
#include "door/transfer.h"
#include "kit/debug_log.h"
#include "kit/kit_start.h"
#include "launcher/launcher.h"
#include "platform/host/host_machine.h"
#include "platform/runtime.h"
#include "support/test_support.h"

namespace {

using testing_support::FileExists;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

// Runs LocalCopy on the real host in a temporary directory and checks which files arrive, the exit
// code and the Sent flag. Each test writes listings and a QZDOOR.BEW that names them, then calls
// Copy, which starts the kit and the launcher inside RunProgram before the copy. SetUp makes the
// temporary directory current, because the list is looked up there.
class HostLocalCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    char buf[4096];
    old_cwd_ = getcwd(buf, sizeof buf) ? buf : "/";
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    std::filesystem::create_directory(dir_ / "lists");
    std::filesystem::create_directory(dir_ / "copy");
    machine_ = std::make_unique<platform::host::HostMachine>(0, nullptr);
    platform::Install(machine_.get());
  }
  void TearDown() override {
    // The global pointer is cleared before the machine it points to is destroyed, and the old
    // directory is restored before dir_ goes away.
    platform::Install(nullptr);
    machine_.reset();
    (void)!chdir(old_cwd_.c_str());
  }
  int Copy(const std::string& copy_dir, bool sent = true) {
    // The lambda passed to RunProgram captures nothing, so the arguments reach it through statics.
    static std::string dir;
    static bool want_sent;
    dir = copy_dir;
    want_sent = sent;
    return platform::RunProgram([] {
      kit::StartDebugLog();
      kit::StartKit();
      launcher::StartLauncher();
      door::DoorConfig.CopyDir = dir;
      door::LocalCopy();
      // Not reached when LocalCopy ends the program early, so sent matters only for runs that
      // return normally.
      EXPECT_EQ(door::Sent, want_sent);
    });
  }
  TempDir dir_;
  std::string old_cwd_;
  std::unique_ptr<platform::host::HostMachine> machine_;
};

TEST_F(HostLocalCopy, NamesThatLookLikeShellAreCopiedAsFiles) {
  const std::string names[] = {"a;touch pwned",   "x>y",          "in<put",          "p|q",
                               "it's \"quoted\"", "with  blanks", "$(touch pwned2)", "`touch pwned3`"};
  std::string list;
  for (const auto& n : names) {
    WriteFile(dir_ / ("lists/" + n), "content of " + n);
    list += dir_ / ("lists/" + n) + "\n";
  }
  WriteFile(dir_ / "QZDOOR.BEW", list);
  EXPECT_EQ(Copy(dir_ / "copy/"), 0);
  for (const auto& n : names) EXPECT_EQ(ReadFile(dir_ / ("copy/" + n)), "content of " + n) << n;
  // These files would appear if a shell had interpreted one of the names, for instance touch pwned
  // after the semicolon.
  for (const char* p : {"pwned", "pwned2", "pwned3", "copy/pwned"}) EXPECT_FALSE(FileExists(dir_ / p)) << p;
}

TEST_F(HostLocalCopy, EmptyCopyDirectoryCopiesHere) {
  WriteFile(dir_ / "lists/QZLIST01.TXT", "one");
  WriteFile(dir_ / "QZDOOR.BEW", dir_ / "lists/QZLIST01.TXT\n");
  EXPECT_EQ(Copy(""), 0);
  EXPECT_EQ(ReadFile(dir_ / "QZLIST01.TXT"), "one");
}

// Without QZDOOR.BEW the program ends inside LocalCopy with 2, the DOS code for file not found.
TEST_F(HostLocalCopy, MissingListEndsWithFileNotFound) { EXPECT_EQ(Copy(dir_ / "copy"), 2); }

TEST_F(HostLocalCopy, MissingCopyDirectoryFailsTheCopyNotTheDoor) {
  WriteFile(dir_ / "lists/QZLIST01.TXT", "one");
  WriteFile(dir_ / "lists/QZLIST02.TXT", "two");
  WriteFile(dir_ / "QZDOOR.BEW", dir_ / "lists/QZLIST01.TXT\n" + dir_ / "lists/QZLIST02.TXT\n");
  // cp fails: nothing counts as sent, and the door goes on to its end.
  EXPECT_EQ(Copy(dir_ / "nowhere/deeper", false), 0);
}

TEST_F(HostLocalCopy, OneFailedCopyOfSeveralIsNoDownload) {
  WriteFile(dir_ / "lists/QZLIST01.TXT", "one");
  // GONE.TXT is never created. Its failure keeps Sent false for the whole run, although the first
  // file was copied and stays.
  WriteFile(dir_ / "QZDOOR.BEW", dir_ / "lists/QZLIST01.TXT\n" + dir_ / "lists/GONE.TXT\n");
  EXPECT_EQ(Copy(dir_ / "copy", false), 0);
  EXPECT_EQ(ReadFile(dir_ / "copy/QZLIST01.TXT"), "one");
}

}  // namespace
