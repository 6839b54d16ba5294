// The real qzdoor on the demo node's configuration, sending listings with
// lrzsz's sz to a caller running rz, on a plain socket and through telnet.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "door/user_file.h"
#include "support/bbs_pumps.h"
#include "support/test_support.h"
#include "support/user_records.h"

extern char** environ;

namespace {

using testing_support::FileExists;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

std::string Binary(int seed) {
  std::string s;
  for (int i = 0; i < 5000; ++i) s.push_back(static_cast<char>((i * seed) & 0xFF));
  return s + std::string(64, '\xFF');
}

// A scratch copy of the demo node; the caller is the demo's remote caller.
class DemoNode : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::copy(testing_support::SourcePath("demo"), dir_.path(), std::filesystem::copy_options::recursive);
    door_ = dir_ / "qzdoor";
    std::filesystem::copy_file(testing_support::BinPath("qzdoor"), door_);
    for (const char* d : {"got", "tmp"}) std::filesystem::create_directory(dir_ / d);
    WriteFile(dir_ / "listings/QZLIST23.TXT", Binary(7));
    WriteFile(dir_ / "listings/QZLIST24.TXT", Binary(13));
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
    fcntl(fds_[1], F_SETFD, FD_CLOEXEC);
  }
  void TearDown() override {
    for (int fd : fds_)
      if (fd >= 0) close(fd);
  }
  bool ReadUntil(const std::string& text) { return testing_support::ReadUntil(fds_[1], text, seen_, mark_); }
  // The caller's end reads what comes until the door ends the line or
  // stays quiet for 20 s.
  void WatchToTheEnd() {
    char buf[4096];
    pollfd p{fds_[1], POLLIN, 0};
    while (poll(&p, 1, 20000) > 0 && read(fds_[1], buf, sizeof buf) > 0) {
    }
  }
  bool Send(const std::string& keys) {
    return write(fds_[1], keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
  }
  void HangUp() {
    close(fds_[1]);
    fds_[1] = -1;
  }
  // rz on the caller's side of the line, through telnet when asked.
  int Receive(bool telnet, bool relayed = false) {
    int status = -1;
    if (!telnet && !relayed) {
      pid_t rz = testing_support::SpawnRz(fds_[1], dir_ / "got");
      if (rz > 0) waitpid(rz, &status, 0);
      return status;
    }
    return testing_support::ReceiveWithRz(fds_[1], dir_ / "got", telnet);
  }
  // The caller's socket is COM1 as fd:N with the port options given.
  testing_support::RunResult Visit(const std::string& options, const std::function<void()>& caller) {
    std::string fossil = "FOSSIL=COM1=fd:" + std::to_string(fds_[0]) + options;
    return RunDoor(door_, {dir_ / "node2"}, {fossil, "TMPDIR=" + dir_ / "tmp"}, caller);
  }
  // The caller's socket is the door's standard input and output, as inetd
  // hands it over; FOSSIL is unset.
  testing_support::RunResult VisitOnStdio(const std::vector<std::string>& env, const std::function<void()>& caller) {
    std::string fd = std::to_string(fds_[0]);
    std::vector<std::string> all = env;
    all.push_back("TMPDIR=" + dir_ / "tmp");
    return RunDoor("/bin/sh",
                   {"-c", "exec \"$0\" \"$1\" <&" + fd + " >&" + fd + " " + fd + ">&-", door_, dir_ / "node2"}, all,
                   caller);
  }
  testing_support::RunResult RunDoor(const std::string& program, const std::vector<std::string>& args,
                                     const std::vector<std::string>& env, const std::function<void()>& caller) {
    // A caller that is done watches the door to its end; one that gave up
    // waiting hangs up, so the door always ends.
    std::thread t([&] {
      caller();
      if (fds_[1] < 0) return;
      WatchToTheEnd();
      shutdown(fds_[1], SHUT_RDWR);
    });
    auto r = testing_support::Run(program, args, dir_.path(), env);
    close(fds_[0]);
    fds_[0] = -1;
    t.join();
    return r;
  }
  door::UserRecord Record(std::size_t index = 0) {
    std::string users = ReadFile(dir_ / "QZUSERS.DAT");
    if (users.size() < (index + 1) * door::kUserRecSize) return {};
    return door::DecodeUserRec(reinterpret_cast<const uint8_t*>(users.data()) + index * door::kUserRecSize);
  }
  bool SwapFileLeft() { return !std::filesystem::is_empty(dir_ / "tmp"); }

  TempDir dir_;
  std::string door_;
  int fds_[2] = {-1, -1};
  std::string seen_;
  std::size_t mark_ = 0;
};

// The port options of the caller's line.
class Transfer : public DemoNode, public ::testing::WithParamInterface<const char*> {
 protected:
  bool telnet() const { return std::string(GetParam()).find("telnet") != std::string::npos; }
  bool utf8() const { return std::string(GetParam()).find("utf8") != std::string::npos; }
};

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_P(Transfer, ReturningCallerPicksZmodemAndGetsEveryListing) {
  WriteFile(dir_ / "QZUSERS.DAT", testing_support::UserRecordBytes("Remote Caller", '?'));
  int rz_status = -1;
  auto r = Visit(GetParam(), [&] {
    if (!ReadUntil("Download them? ") || !Send("Y")) return;
    if (!ReadUntil("Please choose a protocol") || !ReadUntil("modem")) return;
    // A UTF-8 terminal's y-diaeresis is one key, no protocol: one more menu.
    if (utf8() && !(Send("\xC3\xBF") && ReadUntil("Please choose a protocol") && ReadUntil("modem"))) return;
    if (!Send("z")) return;
    rz_status = Receive(telnet());
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(WIFEXITED(rz_status) && WEXITSTATUS(rz_status) == 0) << rz_status;
  EXPECT_NE(seen_.find("You have 9 updated listing files."), std::string::npos);
  EXPECT_EQ(Count(seen_, "Please choose a protocol"), utf8() ? 2u : 1u);
  for (const auto& e : std::filesystem::directory_iterator(dir_ / "listings"))
    EXPECT_EQ(ReadFile(dir_ / ("got/" + e.path().filename().string())), ReadFile(e.path())) << e.path();
  door::UserRecord after = Record();
  EXPECT_EQ(after.Name.str(), "Remote Caller");
  EXPECT_GT(after.LastDownload.Year, 2000);
  EXPECT_EQ(after.Protocol, '?');
  EXPECT_FALSE(SwapFileLeft());
}

INSTANTIATE_TEST_SUITE_P(Lines, Transfer, ::testing::Values("", "+telnet", "+utf8+telnet"),
                         [](const ::testing::TestParamInfo<const char*>& i) {
                           std::string options = i.param;
                           return options.empty() ? "Plain" : options == "+telnet" ? "Telnet" : "Utf8Telnet";
                         });

TEST_F(DemoNode, HangUpDuringTheMenuStoresNothing) {
  std::string before = testing_support::UserRecordBytes("Remote Caller", '?');
  WriteFile(dir_ / "QZUSERS.DAT", before);
  auto r = Visit("", [&] {
    if (ReadUntil("Download them? ") && Send("Y") && ReadUntil("Please choose a protocol")) HangUp();
  });
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(ReadFile(dir_ / "ERROR001.ERR").find("Carrier Lost"), std::string::npos);
  EXPECT_EQ(ReadFile(dir_ / "QZUSERS.DAT"), before);
}

TEST_F(DemoNode, HangUpDuringTheTransferStoresNothing) {
  std::string before = testing_support::UserRecordBytes("Remote Caller", 'Z');
  WriteFile(dir_ / "QZUSERS.DAT", before);
  auto r = Visit("", [&] {
    // sz opens with a ZRQINIT header: hang up there.
    if (ReadUntil("Download them? ") && Send("Y") &&
        ReadUntil("**\x18"
                  "B00"))
      HangUp();
  });
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(ReadFile(dir_ / "ERROR001.ERR").find("Carrier Lost"), std::string::npos);
  EXPECT_EQ(ReadFile(dir_ / "QZUSERS.DAT"), before);
  EXPECT_FALSE(SwapFileLeft());
}

TEST_F(DemoNode, ACancelledTransferStoresNothing) {
  std::string before = testing_support::UserRecordBytes("Remote Caller", 'Z');
  WriteFile(dir_ / "QZUSERS.DAT", before);
  auto r = Visit("", [&] {
    // The caller's program gives up at sz's first header: CAN bytes.
    if (ReadUntil("Download them? ") && Send("Y") &&
        ReadUntil("**\x18"
                  "B00"))
      Send(std::string(10, '\x18') + std::string(10, '\b'));
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;  // the visit itself went normally
  EXPECT_EQ(ReadFile(dir_ / "QZUSERS.DAT"), before);
  EXPECT_FALSE(FileExists(dir_ / "ERROR001.LOG"));  // the program did start
  EXPECT_FALSE(SwapFileLeft());
}

// The entry names the program that is missing, whether sh could not find
// the template's first word or a program that word starts (xargs) could
// not find its own: not the whole template.
struct MissingProgramCase {
  const char* name;
  const char* templ;
  const char* named;
};

class MissingProgram : public DemoNode, public ::testing::WithParamInterface<MissingProgramCase> {};

TEST_P(MissingProgram, StoresNothingAndIsLoggedByName) {
  std::string cfg = ReadFile(dir_ / "QZDOOR.CFG");
  std::size_t z = cfg.find("xargs -d '\\n' -a QZDOOR.BEW sz -b");
  ASSERT_NE(z, std::string::npos);
  cfg.replace(z, std::string("xargs -d '\\n' -a QZDOOR.BEW sz -b").size(), GetParam().templ);
  WriteFile(dir_ / "QZDOOR.CFG", cfg);
  std::string before = testing_support::UserRecordBytes("Remote Caller", 'Z');
  WriteFile(dir_ / "QZUSERS.DAT", before);
  auto r = Visit("", [&] {
    if (ReadUntil("Download them? ")) Send("Y");
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(ReadFile(dir_ / "QZUSERS.DAT"), before);
  // 127: nothing by that name.
  std::string entry = std::string("   Command could not be started (007F): ") + GetParam().named + "\n\n";
  EXPECT_NE(ReadFile(dir_ / "ERROR001.LOG").find(entry), std::string::npos) << ReadFile(dir_ / "ERROR001.LOG");
  EXPECT_NE(r.err.find(std::string("node 001: Command could not be started (007F): ") + GetParam().named + "\n"),
            std::string::npos)
      << r.err;
  // Its complaint went to the door, not to the caller's line.
  EXPECT_EQ(seen_.find("not found"), std::string::npos);
  EXPECT_EQ(seen_.find("No such file"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Templates, MissingProgram,
    ::testing::Values(MissingProgramCase{"FirstWord", "qz-no-such-protocol *P", "qz-no-such-protocol"},
                      MissingProgramCase{"StartedByXargs", "xargs -d '\\n' -a QZDOOR.BEW qz-no-sz -b", "qz-no-sz"},
                      MissingProgramCase{"AfterEnv", "env LANG=C qz-no-sx *P", "qz-no-sx"}),
    [](const ::testing::TestParamInfo<MissingProgramCase>& i) { return std::string(i.param.name); });

// openbsd-inetd starts its servers with no environment at all, inetutils
// telnetd passes only TERM and PWD: without PATH the door still finds sh,
// and the template's programs, where sh and execvp find them, and its
// debug log says so. The caller's socket is standard I/O with telnet, as
// the inetd recipe has it.
class BareEnvironment : public DemoNode, public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(BareEnvironment, ZmodemStillStarts) {
  WriteFile(dir_ / "QZUSERS.DAT", testing_support::UserRecordBytes("Remote Caller", 'Z'));
  std::string fd = std::to_string(fds_[0]);
  std::string settings;
  for (const auto& e : GetParam()) settings += " " + e;
  int rz_status = -1;
  auto r = RunDoor("/bin/sh",
                   {"-c",
                    "exec /usr/bin/env -i" + settings + " FOSSIL=COM1=stdio+telnet \"$0\" \"$1\" /N2 /DEBUG <&" + fd +
                        " >&" + fd + " " + fd + ">&-",
                    door_, dir_ / "node2"},
                   {}, [&] {
                     if (ReadUntil("Download them? ") && Send("Y")) rz_status = Receive(true);
                   });
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(WIFEXITED(rz_status) && WEXITSTATUS(rz_status) == 0) << rz_status;
  for (const auto& e : std::filesystem::directory_iterator(dir_ / "listings"))
    EXPECT_EQ(ReadFile(dir_ / ("got/" + e.path().filename().string())), ReadFile(e.path())) << e.path();
  EXPECT_GT(Record().LastDownload.Year, 2000);
  std::string debug = ReadFile(dir_ / "DEBUG002.XVD");
  EXPECT_NE(debug.find("PATH is not set; searching the system's default path /"), std::string::npos) << debug;
  EXPECT_FALSE(FileExists(dir_ / "ERROR002.LOG")) << ReadFile(dir_ / "ERROR002.LOG");
}

INSTANTIATE_TEST_SUITE_P(Servers, BareEnvironment,
                         ::testing::Values(std::vector<std::string>{}, std::vector<std::string>{"TERM=xterm", "PWD=/"}),
                         [](const ::testing::TestParamInfo<std::vector<std::string>>& i) {
                           return std::string(i.param.empty() ? "Inetd" : "Telnetd");
                         });

TEST_F(DemoNode, FirstTimeCallerIsWelcomedAndOfferedTheDemonstration) {
  auto r = Visit("", [&] {
    // The welcome file waits for Enter once.
    if (ReadUntil("RETURN") && Send("\r") && ReadUntil("Download the demonstration version of VELDRIN now?") &&
        Send("N") && ReadUntil("Download them? "))
      Send("N");
  });
  EXPECT_EQ(r.exit_code, 0) << r.err << seen_;
  door::UserRecord rec = Record();
  EXPECT_EQ(rec.Name.str(), "Remote Caller");
  EXPECT_EQ(rec.LastDownload, (door::DateTime{1995, 1, 1, 0, 0, 0}));
  EXPECT_EQ(rec.Protocol, '?');
  EXPECT_EQ(ReadFile(dir_ / "QZUSERS.DAT").size(), door::kUserRecSize);
}

// Whether text is UTF-8 throughout, without a byte out of place.
bool IsUtf8(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    std::size_t more = c < 0x80                 ? 0
                       : c >= 0xC2 && c <= 0xDF ? 1
                       : c >= 0xE0 && c <= 0xEF ? 2
                       : c >= 0xF0 && c <= 0xF4 ? 3
                                                : 9;
    if (more == 9 || (more > 0 && i + more >= text.size())) return false;
    for (std::size_t k = 1; k <= more; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    i += more + 1;
  }
  return true;
}

// A first-time caller on a standard-I/O line with QZDOOR_UTF8: the welcome
// file's box drawing arrives as UTF-8, the clears as clear and home.
TEST_F(DemoNode, Utf8CallerOnStandardIoIsWelcomedInUtf8) {
  auto r = VisitOnStdio({"QZDOOR_UTF8=1"}, [&] {
    if (ReadUntil("RETURN") && Send("\r") && ReadUntil("Download the demonstration version of VELDRIN now?") &&
        Send("N") && ReadUntil("Download them? "))
      Send("N");
  });
  EXPECT_EQ(r.exit_code, 0) << r.err << seen_;
  EXPECT_NE(seen_.find("\x1B[0;1;34;40m╔════"), std::string::npos);
  EXPECT_NE(seen_.find("\x1B[H\x1B[2J"), std::string::npos);
  EXPECT_EQ(seen_.find('\x0C'), std::string::npos);
  EXPECT_TRUE(IsUtf8(seen_));
  EXPECT_EQ(Record().Name.str(), "Remote Caller");
}

// ---- the three ways Linux BBSes hand a native door its caller ----

enum class Handover {
  kPty,        // standard I/O on a pty: fds 0, 1 and 2 one description, cooked modes, telnet removed by the BBS
  kInetd,      // one socket on fds 0 and 1, telnet in the stream
  kInherited,  // a socket passed as fd:N, telnet in the stream
};

const char* SetUpName(Handover s) {
  return s == Handover::kPty ? "Pty" : s == Handover::kInetd ? "Inetd" : "Inherited";
}

long NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The demo node, started as a BBS of one set-up starts it.
class Field : public DemoNode {
 protected:
  void Open(Handover s) {
    setup_ = s;
    if (s != Handover::kPty) return;
    for (int& fd : fds_) {
      close(fd);
      fd = -1;
    }
    int master = -1, slave = -1;
    // openpty's default modes are a terminal's cooked ones: echo, line editing.
    ASSERT_TRUE(testing_support::OpenPty(master, slave));
    fds_[0] = slave;
    fds_[1] = master;
  }
  bool Telnet() const { return setup_ != Handover::kPty; }
  void Launch() {
    std::vector<std::string> env = {"TMPDIR=" + dir_ / "tmp"};
    int err = ::open((dir_ / "door.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    std::vector<int> keep;
    bool ctty = false;
    int std_fds[3] = {fds_[0], fds_[0], fds_[0]};
    switch (setup_) {
      case Handover::kPty:
        env.push_back("FOSSIL");  // unset: every port is standard I/O
        ctty = true;
        break;
      case Handover::kInetd:
        env.push_back("FOSSIL=COM1=stdio+telnet");
        std_fds[2] = err;
        break;
      case Handover::kInherited:
        env.push_back("FOSSIL=COM1=fd:" + std::to_string(fds_[0]) + "+telnet");
        std_fds[0] = std_fds[1] = null_fd;
        std_fds[2] = err;
        keep.push_back(fds_[0]);
        break;
    }
    door_pid_ = testing_support::Start(door_, {dir_ / "node2"}, dir_.path(), env, std_fds, keep, ctty);
    ::close(err);
    ::close(null_fd);
    // Only the door holds its end of the line now, and a probe of the
    // description it was given.
    probe_ = fcntl(fds_[0], F_DUPFD_CLOEXEC, 10);
    ::close(fds_[0]);
    fds_[0] = -1;
  }
  // The door's run with caller() on the other end; its exit code.
  int Run(const std::function<void()>& caller) {
    Launch();
    std::thread t([&] {
      caller();
      if (fds_[1] >= 0) WatchToTheEnd();
    });
    // The description the door shares with the BBS (and on a pty with its
    // own fd 2) is never left non-blocking, for the door or for its child.
    std::atomic<bool> done{false};
    std::thread sampler([&] {
      while (!done) {
        if (probe_ >= 0 && (fcntl(probe_, F_GETFL) & O_NONBLOCK)) nonblocking_seen_ = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    int code = testing_support::WaitExit(door_pid_, 60000);
    exited_ms_ = NowMs();
    done = true;
    sampler.join();
    if (probe_ >= 0) ::close(probe_);
    probe_ = -1;
    if (fds_[1] >= 0) shutdown(fds_[1], SHUT_RDWR);
    t.join();
    return code;
  }
  void Signal(int sig) {
    signalled_ms_ = NowMs();
    kill(door_pid_.pid, sig);
  }
  // What the listings are: the demo's, two with FFh in them, one of FFh only.
  void MoreListings() { WriteFile(dir_ / "listings/QZLIST25.TXT", std::string(3000, '\xFF')); }
  bool ChildrenLeft() {
    // The keeper has ended the group before the door's exit; a moment for
    // the last of them to be reaped by init.
    for (int i = 0; i < 400; ++i) {
      if (testing_support::ProcessesIn(dir_.path()).empty()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  Handover setup_ = Handover::kInherited;
  testing_support::Started door_pid_;
  long signalled_ms_ = 0, exited_ms_ = 0;
  int probe_ = -1;
  std::atomic<bool> nonblocking_seen_{false};
};

class FieldDownload : public Field, public ::testing::WithParamInterface<Handover> {};

TEST_P(FieldDownload, ZmodemDeliversEveryListingByteForByte) {
  Open(GetParam());
  MoreListings();
  WriteFile(dir_ / "QZUSERS.DAT", testing_support::UserRecordBytes("Remote Caller", '?'));
  int rz_status = -1;
  int code = Run([&] {
    if (!ReadUntil("Download them? ") || !Send("Y")) return;
    if (!ReadUntil("Please choose a protocol") || !ReadUntil("modem") || !Send("z")) return;
    rz_status = Receive(Telnet(), true);
  });
  EXPECT_EQ(code, 0) << ReadFile(dir_ / "door.err");
  EXPECT_TRUE(WIFEXITED(rz_status) && WEXITSTATUS(rz_status) == 0) << rz_status;
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir_ / "listings")) {
    ++files;
    EXPECT_EQ(ReadFile(dir_ / ("got/" + e.path().filename().string())), ReadFile(e.path())) << e.path();
  }
  EXPECT_EQ(files, 10);
  EXPECT_FALSE(nonblocking_seen_);
  EXPECT_GT(Record().LastDownload.Year, 2000);
  EXPECT_FALSE(SwapFileLeft());
  EXPECT_FALSE(ChildrenLeft());
}

INSTANTIATE_TEST_SUITE_P(SetUps, FieldDownload,
                         ::testing::Values(Handover::kPty, Handover::kInetd, Handover::kInherited),
                         [](const auto& info) { return std::string(SetUpName(info.param)); });

enum class HangUpBy { kClose, kSighup, kSigterm };
enum class Stage { kQuestion, kMenu, kTransfer };

struct HangUpCase {
  Handover setup;
  HangUpBy by;
  Stage stage;
};

std::string HangUpName(const HangUpCase& c) {
  const char* by = c.by == HangUpBy::kClose ? "Close" : c.by == HangUpBy::kSighup ? "Sighup" : "Sigterm";
  const char* at = c.stage == Stage::kQuestion ? "AtTheQuestion"
                   : c.stage == Stage::kMenu   ? "InTheMenu"
                                               : "InTheTransfer";
  return std::string(SetUpName(c.setup)) + by + at;
}

class FieldHangUp : public Field, public ::testing::WithParamInterface<HangUpCase> {};

TEST_P(FieldHangUp, EndsAsCarrierLostAndStoresNothing) {
  const HangUpCase& c = GetParam();
  Open(c.setup);
  // A stored protocol goes straight to the transfer; '?' shows the menu.
  std::string before = testing_support::UserRecordBytes("Remote Caller", c.stage == Stage::kTransfer ? 'Z' : '?');
  WriteFile(dir_ / "QZUSERS.DAT", before);
  bool reached = false;
  int code = Run([&] {
    if (!ReadUntil("Download them? ")) return;
    if (c.stage != Stage::kQuestion && !Send("Y")) return;
    if (c.stage == Stage::kMenu && !(ReadUntil("Please choose a protocol") && ReadUntil("modem"))) return;
    // sz opens with a ZRQINIT header.
    if (c.stage == Stage::kTransfer && !ReadUntil("**\x18"
                                                  "B00"))
      return;
    reached = true;
    if (c.by == HangUpBy::kClose)
      HangUp();
    else
      Signal(c.by == HangUpBy::kSighup ? SIGHUP : SIGTERM);
  });
  ASSERT_TRUE(reached) << seen_;
  EXPECT_EQ(code, 1) << ReadFile(dir_ / "door.err");
  EXPECT_NE(ReadFile(dir_ / "ERROR001.ERR").find("Carrier Lost"), std::string::npos);
  EXPECT_EQ(ReadFile(dir_ / "QZUSERS.DAT"), before);
  EXPECT_FALSE(SwapFileLeft());
  EXPECT_FALSE(ChildrenLeft());
  if (c.by != HangUpBy::kClose) {
    long ms = exited_ms_ - signalled_ms_;
    std::printf("[ figure ] %s: signal to exit %ld ms\n", HangUpName(c).c_str(), ms);
    EXPECT_LT(ms, 2000);
  }
}

std::vector<HangUpCase> AllHangUps() {
  std::vector<HangUpCase> all;
  for (Handover s : {Handover::kPty, Handover::kInetd, Handover::kInherited})
    for (HangUpBy by : {HangUpBy::kClose, HangUpBy::kSighup, HangUpBy::kSigterm})
      for (Stage at : {Stage::kQuestion, Stage::kMenu, Stage::kTransfer}) all.push_back({s, by, at});
  return all;
}

INSTANTIATE_TEST_SUITE_P(SetUps, FieldHangUp, ::testing::ValuesIn(AllHangUps()),
                         [](const auto& info) { return HangUpName(info.param); });

TEST_F(Field, EvenASigkillOfTheDoorEndsItsChild) {
  Open(Handover::kInherited);
  WriteFile(dir_ / "QZUSERS.DAT", testing_support::UserRecordBytes("Remote Caller", 'Z'));
  bool reached = false;
  int code = Run([&] {
    if (!ReadUntil("Download them? ") || !Send("Y") ||
        !ReadUntil("**\x18"
                   "B00"))
      return;
    reached = true;
    // The door, the keeper and the protocol program (through sh and xargs).
    EXPECT_GE(testing_support::ProcessesIn(dir_.path()).size(), 3u);
    Signal(SIGKILL);
  });
  ASSERT_TRUE(reached) << seen_;
  EXPECT_EQ(code, 128 + SIGKILL);
  // No exit path ran: the keeper of the child's group saw the door die.
  EXPECT_FALSE(ChildrenLeft());
}

// The door's death must reach the keeper whichever of the door's threads
// ends last: a protocol program that holds off SIGTERM behind an
// interpreter that does not, the door killed the moment the program runs.
// Run many times, as the order of the dying threads varies.
TEST_F(Field, ASigkilledDoorLeavesNothingOfItsChildGroupRunAfterRun) {
  constexpr int kRuns = 60;
  WriteFile(dir_ / "hold.sh", "trap '' TERM HUP\necho $$ > started.tmp\nmv started.tmp started\nexec sleep 60\n");
  std::string cfg = ReadFile(dir_ / "QZDOOR.CFG");
  std::size_t z = cfg.find("xargs -d '\\n' -a QZDOOR.BEW sz -b");
  ASSERT_NE(z, std::string::npos);
  cfg.replace(z, std::string("xargs -d '\\n' -a QZDOOR.BEW sz -b").size(), "sh hold.sh; true");
  WriteFile(dir_ / "QZDOOR.CFG", cfg);
  int left_over = 0;
  for (int run = 0; run < kRuns; ++run) {
    WriteFile(dir_ / "QZUSERS.DAT", testing_support::UserRecordBytes("Remote Caller", 'Z'));
    std::filesystem::remove(dir_ / "started");
    for (int& fd : fds_)
      if (fd >= 0) close(fd);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
    fcntl(fds_[1], F_SETFD, FD_CLOEXEC);
    seen_.clear();
    mark_ = 0;
    Launch();
    ASSERT_TRUE(ReadUntil("Download them? ") && Send("Y")) << "run " << run << ": " << seen_;
    bool started = false;
    for (int i = 0; i < 2000 && !started; ++i) {
      started = FileExists(dir_ / "started");
      if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(started) << "run " << run << ": " << ReadFile(dir_ / "door.err");
    Signal(SIGKILL);
    EXPECT_EQ(testing_support::WaitExit(door_pid_, 10000), 128 + SIGKILL);
    if (probe_ >= 0) close(probe_);
    probe_ = -1;
    if (ChildrenLeft()) {
      ++left_over;
      for (int pid : testing_support::ProcessesIn(dir_.path())) kill(pid, SIGKILL);
    }
  }
  EXPECT_EQ(left_over, 0) << "of " << kRuns << " runs";
}

}  // namespace
