// The launcher on Linux with real children: exit codes and signals,
// redirections to real files, only the standard descriptors reaching the
// child, the swap file always gone, and the door's memory read back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "launcher/launcher.h"
#include "launcher/swap_exec.h"
#include "platform/dos_memory.h"
#include "platform/dos_services.h"
#include "platform/exec.h"
#include "platform/host/events/signals.h"
#include "platform/host/host_machine.h"
#include "platform/host/process/child_keeper.h"
#include "platform/host/process/exec.h"
#include "support/test_support.h"

namespace {

using namespace launcher;
using platform::Linear;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

// Each test gets a temporary directory as its current directory and a HostMachine of its own, so
// relative names in commands and redirections resolve inside dir_. TMPDIR points at dir_/swap,
// which is where a leftover swap file would show.
class HostLaunch : public ::testing::Test {
 protected:
  void SetUp() override {
    char buf[4096];
    old_cwd_ = getcwd(buf, sizeof buf) ? buf : "/";
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    std::filesystem::create_directory(dir_ / "swap");
    setenv("TMPDIR", (dir_ / "swap").c_str(), 1);
    // A COMSPEC set by whoever runs the tests must not choose the interpreter, since the commands
    // below are written for a POSIX shell.
    unsetenv("COMSPEC");
    host_ = std::make_unique<platform::host::HostMachine>(0, nullptr);
    // Install gets a bare pointer and host_ stays the owner, so TearDown has to take the machine
    // out before destroying it.
    platform::Install(host_.get());
    StartLauncher();
  }
  // The working directory leaves dir_ here because that member is destroyed only after TearDown.
  void TearDown() override {
    platform::Install(nullptr);
    host_.reset();
    unsetenv("TMPDIR");
    (void)!chdir(old_cwd_.c_str());
  }
  // An empty program name asks for the command interpreter, and all the text after "-c " reaches
  // it as one argument. In the result the high byte tells how the run ended and the low byte holds
  // the exit code, signal or error number.
  uint16_t Sh(const std::string& command, uint16_t methods = kDoorSwapMethods) {
    return SwapExec("", "-c " + command, methods);
  }
  bool SwapDirEmpty() { return std::filesystem::is_empty(dir_ / "swap"); }

  TempDir dir_;
  std::string old_cwd_;
  std::unique_ptr<platform::host::HostMachine> host_;
};

// The high byte is 0 for a normal exit, 1 for SIGINT and 2 for SIGTERM. An exit status keeps eight
// bits, so exit 300 comes back as 44. $$ is the shell's own pid, so the shell itself dies of the
// signal: SIGTERM gives 0x0200 | 15 = 0x020F.
TEST_F(HostLaunch, ExitCodesAndSignals) {
  struct {
    const char* command;
    uint16_t result;
  } cases[] = {
      {"exit 0", 0x0000},
      {"exit 3", 0x0003},
      {"exit 300", 300 & 0xFF},
      {"kill -INT $$", 0x0100 | 2},
      {"kill -TERM $$", 0x0200 | 15},
  };
  for (auto& c : cases) {
    // One medium flag at a time, so that every command goes through each medium instead of the one
    // picked from the full mask.
    for (uint16_t methods : {swap_flag::kEms, swap_flag::kXms, swap_flag::kFile}) {
      EXPECT_EQ(Sh(c.command, methods), c.result) << c.command << " medium " << methods;
      EXPECT_TRUE(SwapDirEmpty());
    }
  }
}

// A name with a slash is taken as a path, while a bare name is looked up on PATH, which is how
// true and false are found. 0x0200 with a zero low byte means that no program was started.
TEST_F(HostLaunch, ProgramsByPathAndByPathSearch) {
  WriteFile(dir_ / "tool", "#!/bin/sh\nexit 9\n");
  chmod((dir_ / "tool").c_str(), 0755);
  // Were this file run after all, the result would be 1 and not 0x0200.
  WriteFile(dir_ / "plain", "exit 1\n");
  EXPECT_EQ(SwapExec(dir_ / "tool", "", kDoorSwapMethods), 9);
  EXPECT_EQ(SwapExec("./tool", "", kDoorSwapMethods), 9);
  EXPECT_EQ(SwapExec("tool", "", kDoorSwapMethods), 0x0200);          // a bare name is not run from here
  EXPECT_EQ(SwapExec(dir_ / "plain", "", kDoorSwapMethods), 0x0200);  // no execute bit
  EXPECT_EQ(SwapExec("true", "", kDoorSwapMethods), 0);
  EXPECT_EQ(SwapExec("false", "", kDoorSwapMethods), 1);
}

TEST_F(HostLaunch, RedirectionsToRealFiles) {
  WriteFile(dir_ / "in.txt", "from the file\n");
  WriteFile(dir_ / "log.txt", "old\n");
  EXPECT_EQ(Sh("cat <in.txt >out.txt"), 0);
  EXPECT_EQ(ReadFile(dir_ / "out.txt"), "from the file\n");
  EXPECT_EQ(Sh("echo again >>out.txt"), 0);
  EXPECT_EQ(ReadFile(dir_ / "out.txt"), "from the file\nagain\n");
  // ls exits with 2 for a named operand it cannot reach; >& sends standard error, not standard
  // output, to the file.
  EXPECT_EQ(Sh("ls /no/such/dir >&err.txt"), 2);
  EXPECT_NE(ReadFile(dir_ / "err.txt").find("/no/such/dir"), std::string::npos);
  EXPECT_EQ(Sh("ls /no/such/dir >&>log.txt"), 2);
  // rfind from position 0 tests for a prefix: >&> appends, so the old line must still come first.
  EXPECT_EQ(ReadFile(dir_ / "log.txt").rfind("old\n", 0), 0u);
  EXPECT_NE(ReadFile(dir_ / "log.txt").find("/no/such/dir"), std::string::npos);
  // Not an exit code of cat but the launcher's own answer: high byte 6, with DOS error 2, file not
  // found, in the low byte.
  EXPECT_EQ(Sh("cat <missing.txt"), 0x0602);
  EXPECT_TRUE(SwapDirEmpty());
}

TEST_F(HostLaunch, OnlyStandardDescriptorsReachTheChild) {
  int leaked = ::open("/dev/null", O_RDONLY);  // no close-on-exec
  ASSERT_GE(leaked, 0);
  uint16_t h = 0;
  // Opening a directory is refused, and the refusal must not leave a descriptor behind for the
  // child to inherit.
  ASSERT_EQ(platform::M().files().Open(dir_ / "swap", 0, h), platform::dos_error::kAccessDenied);
  // The shell expands * itself and needs a descriptor to read the directory, which then appears in
  // the listing. The bound below is therefore 4 and not 2.
  EXPECT_EQ(Sh("cd /proc/self/fd && echo * >" + (dir_ / "fds.txt")), 0);
  ::close(leaked);
  std::string fds = ReadFile(dir_ / "fds.txt");
  ASSERT_FALSE(fds.empty());
  // Splits at blanks and newlines, skipping empty pieces. std::stoi throws on anything but a
  // number, so a * left unexpanded fails the test too.
  for (std::size_t i = 0; i < fds.size();) {
    std::size_t j = fds.find_first_of(" \n", i);
    if (j == std::string::npos) j = fds.size();
    if (j > i) {
      EXPECT_LE(std::stoi(fds.substr(i, j - i)), 4) << fds;
    }
    i = j + 1;
  }
}

TEST_F(HostLaunch, DoorMemoryReadBackByteForByte) {
  platform::Memory& mem = platform::M().memory();
  uint16_t psp = platform::M().dos().program_psp();
  platform::Registers r;
  // INT 21h function 48h allocates BX paragraphs, here 0x300 * 16 = 12288 bytes, and returns the
  // segment in AX or sets carry on failure.
  r.ax = 0x4800;
  r.bx = 0x300;
  platform::M().Intr(0x21, r);
  ASSERT_FALSE(r.carry());
  uint16_t block = r.ax;
  uint32_t from = Linear(psp, 0), to = Linear(static_cast<uint16_t>(block + 0x300), 0);
  // A fixed seed gives the same bytes on every run, so a failure can be repeated.
  srand(7);
  // The fill starts at offset 0x5C of the PSP and leaves the fields before it alone. It also skips
  // the paragraph at block - 1, where DOS keeps the control block of the allocation; random bytes
  // there would break the memory chain.
  for (uint32_t a = Linear(psp, 0x5C); a < to; ++a)
    if (a < Linear(static_cast<uint16_t>(block - 1), 0) || a >= Linear(block, 0))
      *mem.At(a) = static_cast<uint8_t>(rand());
  std::vector<uint8_t> before(mem.At(from), mem.At(to));
  for (uint16_t methods : {swap_flag::kEms, swap_flag::kXms, swap_flag::kFile}) {
    EXPECT_EQ(Sh("exit 0", methods), 0);
    EXPECT_EQ(Sh("exit 5", methods), 5);
    EXPECT_EQ(SwapExec("/no/such/program", "", methods), 0x0202);  // no such directory
    // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both memory images on a mismatch.
    // The failed start just above must leave memory intact as well.
    EXPECT_TRUE(std::vector<uint8_t>(mem.At(from), mem.At(to)) == before) << "medium " << methods;
    EXPECT_TRUE(SwapDirEmpty());
  }
}

// With kFile as the only medium, the swap file exists while ls runs, so its mode shows in the
// listing. The listing goes outside the swap directory, which must be empty afterwards.
TEST_F(HostLaunch, SwapFileIsPrivateWhileTheChildRuns) {
  std::string listing = dir_ / "listing.txt";
  EXPECT_EQ(Sh("ls -l " + (dir_ / "swap") + " >" + listing, swap_flag::kFile), 0);
  std::string text = ReadFile(listing);
  EXPECT_NE(text.find("-rw------- "), std::string::npos) << text;
  EXPECT_TRUE(SwapDirEmpty());
}

// The third argument names the option after which the rest of the tail is one argument. Just one
// blank after it is dropped, so a second blank and the trailing one survive. Words before it, or a
// tail without it, are split at blanks and tabs.
TEST_F(HostLaunch, TailArgumentsKeepTheCommandAsWritten) {
  using platform::host::TailArguments;
  EXPECT_EQ(TailArguments("/bin/sh", "-c  echo 'a  b' ", "-c"),
            (std::vector<std::string>{"/bin/sh", "-c", " echo 'a  b' "}));
  EXPECT_EQ(TailArguments("/bin/sh", "--norc -c x", "-c"), (std::vector<std::string>{"/bin/sh", "--norc", "-c", "x"}));
  EXPECT_EQ(TailArguments("/bin/x", "  a\tb ", "-c"), (std::vector<std::string>{"/bin/x", "a", "b"}));
}

// ---- a child never outlives its reason to run ----

std::vector<std::string> g_error_lines;
// Stores a copy, since the view need not stay valid after the call.
void KeepErrorLine(std::string_view line) { g_error_lines.emplace_back(line); }

long ElapsedMs(std::chrono::steady_clock::time_point since) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count());
}

// child_watch and the end-signal state are global. Both are reset after each test, or a used-up
// budget or a SIGTERM already noted would end the next test's child.
class HostChildWatch : public HostLaunch {
 protected:
  void TearDown() override {
    platform::child_watch = {};
    platform::host::ResetEndSignalsForTests();
    HostLaunch::TearDown();
  }
  std::string Script(const std::string& name, const std::string& body) {
    WriteFile(dir_ / name, "#!/bin/sh\n" + body + "\n");
    chmod((dir_ / name).c_str(), 0755);
    return dir_ / name;
  }
  // A child that takes no notice of SIGTERM, run while the BBS sends it
  // sigterms of them 300 ms apart; the swap's result and how long it took.
  uint16_t RunStubborn(int sigterms, long& ms) {
    // A signal ignored through trap '' stays ignored across exec, so the sleep started by the
    // script ignores SIGTERM too.
    std::string prog = Script("stubborn.sh", "trap '' TERM; sleep 30; exit 0");
    // SwapExec blocks until the child ends, so the signals have to come from a second thread. They
    // go to this process, not to the child.
    std::thread bbs([sigterms] {
      for (int i = 0; i < sigterms; ++i) {
        usleep(300 * 1000);
        kill(getpid(), SIGTERM);
      }
    });
    auto began = std::chrono::steady_clock::now();
    uint16_t result = SwapExec(prog, "", kDoorSwapMethods);
    ms = ElapsedMs(began);
    bbs.join();
    return result;
  }
};

// The escape byte arrives as a dot, so the child cannot send control sequences to the screen, and
// the last line is delivered although no newline ends it.
TEST_F(HostChildWatch, StandardErrorGoesToTheDoorNeverToATerminal) {
  g_error_lines.clear();
  platform::child_watch.error_line = KeepErrorLine;
  std::string prog = Script("err.sh", "printf 'one\\033[2J\\ntwo' >&2; exit 4");
  EXPECT_EQ(SwapExec(prog, "", kDoorSwapMethods), 4);
  EXPECT_EQ(g_error_lines, (std::vector<std::string>{"one.[2J", "two"}));
}

TEST_F(HostChildWatch, AChildAlwaysGetsDescriptorsZeroOneAndTwo) {
  std::string prog = Script("fds.sh", "for n in 0 1 2; do [ -e /proc/$$/fd/$n ] || exit 7; done; exit 0");
  int saved[3];
  // The copies are numbered from 10 up, clear of the three being closed, and are close-on-exec so
  // that the child does not get them.
  for (int fd = 0; fd < 3; ++fd) saved[fd] = fcntl(fd, F_DUPFD_CLOEXEC, 10);
  for (int fd = 0; fd < 3; ++fd) ::close(fd);
  // With 0 to 2 free, descriptors opened during the launch can land on those numbers. The result
  // is checked only once the originals are back, as a failure message needs them.
  uint16_t result = SwapExec(prog, "", kDoorSwapMethods);
  for (int fd = 0; fd < 3; ++fd) dup2(saved[fd], fd);
  for (int fd : saved) ::close(fd);
  EXPECT_EQ(result, 0);
}

TEST_F(HostChildWatch, TheTimeLimitEndsTheWholeGroup) {
  std::string pids = dir_ / "pids";
  // Left behind in the group: one that SIGTERM ends, and one that holds it
  // off (as a protocol program stuck in its own handler does) and outlives
  // the child it came from.
  for (std::string grandchild_cmd : {"sleep 30", "(trap '' TERM; sleep 30)"}) {
    SCOPED_TRACE(grandchild_cmd);
    // The first round leaves ended_for_time set and no time on the budget.
    platform::child_watch = {};
    platform::child_watch.time_left_ms = 1000;
    std::string prog = Script("long.sh", grandchild_cmd + " & echo $! >" + pids + "; sleep 30");
    auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(SwapExec(prog, "", kDoorSwapMethods), 0x0200 | SIGTERM);
    long ms = ElapsedMs(began);
    EXPECT_TRUE(platform::child_watch.ended_for_time);
    EXPECT_EQ(platform::child_watch.time_left_ms, 0);
    std::printf("[ figure ] time limit of 1 s: child ended after %ld ms\n", ms);
    EXPECT_LT(ms, 5000);
    // atoi gives 0 for an empty file, and without the check a missing /proc/0 would pass for an
    // ended process.
    int grandchild = std::atoi(ReadFile(pids).c_str());
    ASSERT_GT(grandchild, 0);
    // Ended: gone, or a zombie waiting for init to reap it.
    auto ended = [grandchild] {
      // The state letter follows the command name, which stands in parentheses and may contain
      // some itself, hence the search for the last one.
      std::string stat = ReadFile("/proc/" + std::to_string(grandchild) + "/stat");
      std::size_t paren = stat.rfind(')');
      return stat.empty() || (paren != std::string::npos && stat.compare(paren, 3, ") Z") == 0);
    };
    bool gone = false;
    // Polls for up to 400 * 5 ms = 2 s, as the grandchild may disappear a little after SwapExec
    // returns.
    for (int i = 0; i < 400 && !gone; ++i) {
      gone = ended();
      if (!gone) usleep(5000);
    }
    EXPECT_TRUE(gone);
    EXPECT_TRUE(SwapDirEmpty());
  }
}

// Children started one after another on one budget share it: what each
// ran is taken off, and the one running when it is used up is ended.
TEST_F(HostChildWatch, ChildrenOnOneBudgetShareIt) {
  std::string prog = Script("nap.sh", "sleep 0.3; exit 0");
  // Two naps of 300 ms leave at most 200 of the 800 ms, too little for the third, which is ended
  // partway.
  platform::child_watch.time_left_ms = 800;
  auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(SwapExec(prog, "", kDoorSwapMethods), 0);
  EXPECT_EQ(SwapExec(prog, "", kDoorSwapMethods), 0);
  EXPECT_FALSE(platform::child_watch.ended_for_time);
  EXPECT_LT(platform::child_watch.time_left_ms, 800 - 2 * 300 + 50);
  EXPECT_EQ(SwapExec(prog, "", kDoorSwapMethods), 0x0200 | SIGTERM);
  EXPECT_TRUE(platform::child_watch.ended_for_time);
  EXPECT_EQ(platform::child_watch.time_left_ms, 0);
  long ms = ElapsedMs(began);
  EXPECT_GE(ms, 800);
  EXPECT_LT(ms, 800 + 2000);
}

TEST_F(HostChildWatch, SigtermIsPassedOnAndASecondOneKillsAtOnce) {
  long ms = 0;
  // The signals come at about 300 and 600 ms. The first is passed on and ignored; the second
  // brings SIGKILL, so the result is 0x0200 | 9 = 0x0209.
  EXPECT_EQ(RunStubborn(2, ms), 0x0200 | SIGKILL);
  EXPECT_LT(ms, platform::host::ChildWatch::kKillAfterMs);  // the second SIGTERM did not wait
  EXPECT_TRUE(platform::host::EndRequested());
  EXPECT_TRUE(SwapDirEmpty());
}

TEST_F(HostChildWatch, AChildIgnoringSigtermIsKilledAfterAFewSeconds) {
  long ms = 0;
  EXPECT_EQ(RunStubborn(1, ms), 0x0200 | SIGKILL);
  // Time is counted from the launch, so the 300 ms before the signal come on top of the waiting
  // period; the 3000 ms below leave room for them.
  EXPECT_GE(ms, platform::host::ChildWatch::kKillAfterMs);
  EXPECT_LT(ms, platform::host::ChildWatch::kKillAfterMs + 3000);
}

}  // namespace
