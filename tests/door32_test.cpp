// The drop file as Linux BBSes hand it: a path naming the file itself,
// DOOR32.SYS with the caller's descriptor, and node switches that are not
// taken for absolute paths. Run in this process on the host machine, with
// real descriptors; the sim keeps the DOS rules.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "kit/debug_log.h"
#include "kit/door32.h"
#include "kit/drop_file.h"
#include "kit/fossil.h"
#include "kit/kit_start.h"
#include "kit/output.h"
#include "kit/state.h"
#include "platform/host/host_machine.h"
#include "platform/host/line/fossil_driver.h"
#include "platform/runtime.h"
#include "platform/sim/sim_machine.h"
#include "support/drop_files.h"
#include "support/test_support.h"

namespace {

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

std::string Door32(const std::string& type, const std::string& handle, const std::string& node = "3",
                   const std::string& emulation = "1") {
  return type + "\r\n" + handle + "\r\n38400\r\nSome BBS 1.0\r\n7\r\nJOHN SMITH\r\njsmith\r\n50\r\n45\r\n" + emulation +
         "\r\n" + node + "\r\n";
}

// The kit started on a host machine with the given parameters and port
// table, in a scratch directory that is also the program's directory.
class HostDrop : public ::testing::Test {
 protected:
  void SetUp() override {
    char buf[4096];
    old_cwd_ = getcwd(buf, sizeof buf) ? buf : "/";
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    std::filesystem::create_directory(dir_ / "node7");
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, line_), 0);
  }
  void TearDown() override {
    platform::Install(nullptr);
    machine_.reset();
    unsetenv("FOSSIL");
    unsetenv("QZDOOR_UTF8");
    unsetenv("QZDOOR_DOOR32_TELNET");
    for (int fd : line_)
      if (fd >= 0) close(fd);
    (void)!chdir(old_cwd_.c_str());
  }
  // Runs start-up and GetDorinfo; returns the exit code, -1 when it
  // returned. The debug log is on from GetDorinfo on.
  int Start(std::vector<std::string> args, std::optional<std::string> fossil = std::nullopt) {
    if (fossil)
      setenv("FOSSIL", fossil->c_str(), 1);
    else
      unsetenv("FOSSIL");
    for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
      if (e.path().extension() == ".XVD") std::filesystem::remove(e.path());
    args.insert(args.begin(), "qzdoor");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    machine_ = std::make_unique<platform::host::HostMachine>(static_cast<int>(argv.size()), argv.data());
    if (!log_socket_.empty()) machine_->UseSystemLogSocket(log_socket_);
    platform::Install(machine_.get());
    int code = platform::RunProgram([&] {
      kit::StartDebugLog();
      kit::StartKit();
      kit::ProgDir = kit::LogDir = dir_.path() + "/";
      kit::DebugOn = true;
      kit::GetDorinfo(kit::ParamStr(1));
      platform::Halt(-1);
    });
    return code == 0xFF ? -1 : code;
  }
  // The lines before DOOR32.SYS names the node go to node 001's log.
  std::string DebugLog() {
    std::string node = kit::NodeText.str();
    return ReadFile(dir_ / "DEBUG001.XVD") + (node == "001" ? "" : ReadFile(dir_ / ("DEBUG" + node + ".XVD")));
  }
  bool Logged(const std::string& line) { return DebugLog().find("   " + line + "\n") != std::string::npos; }
  std::string Fd() const { return std::to_string(line_[0]); }
  // What the caller's end of the socket pair receives within a while.
  std::string CallerReads(const std::string& until) {
    std::string got;
    char buf[4096];
    while (got.find(until) == std::string::npos) {
      pollfd p{line_[1], POLLIN, 0};
      if (poll(&p, 1, 10000) <= 0) break;
      ssize_t n = read(line_[1], buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }

  TempDir dir_;
  std::string log_socket_;  // the system log's socket instead of /dev/log, when set
  std::string old_cwd_;
  int line_[2] = {-1, -1};
  std::unique_ptr<platform::host::HostMachine> machine_;
};

TEST_F(HostDrop, FirstParameterMayNameTheDropFile) {
  struct Case {
    const char* what;
    const char* file;     // written below node7
    const char* content;  // "" : the DOOR32.SYS of this test's socket
    const char* param;    // below the scratch directory
    int code;
    bool door32;
  };
  const Case cases[] = {
      {"door.sys named in lower case", "door.sys", "GAP", "node7/door.sys", -1, false},
      {"DOOR.SYS named under another case", "DOOR.SYS", "GAP", "node7/Door.Sys", -1, false},
      {"a drop file of another name", "drop.txt", "GAP", "node7/drop.txt", -1, false},
      {"DOOR32.SYS named", "DOOR32.SYS", "", "node7/DOOR32.SYS", -1, true},
      {"door32.sys found in its directory", "door32.sys", "", "node7", -1, true},
      {"a directory as before", "DOOR.SYS", "GAP", "node7", -1, false},
      {"a file in a directory that is missing", "DOOR.SYS", "GAP", "gone/door.sys", 6, false},
      {"nothing in the directory", nullptr, nullptr, "node7", 4, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dir_ / "node7");
    std::filesystem::create_directory(dir_ / "node7");
    if (c.file)
      WriteFile(dir_ / ("node7/" + std::string(c.file)),
                *c.content ? testing_support::GapDropFile({.port = "COM0:"}) : Door32("2", Fd()));
    EXPECT_EQ(Start({dir_ / c.param}), c.code);
    if (c.code != -1) continue;
    EXPECT_EQ(kit::DoorInfo.UserName.str(), c.door32 ? "John Smith" : "John Doe");
    EXPECT_TRUE(Logged(c.door32 ? "Door32.Sys is a Door32 Style" : "Door.Sys is a GAP/PCBoard Style")) << DebugLog();
  }
}

TEST_F(HostDrop, DoorSysWinsOverDoor32SysBesideIt) {
  WriteFile(dir_ / "node7/DOOR.SYS", testing_support::GapDropFile({.port = "COM0:"}));
  WriteFile(dir_ / "node7/DOOR32.SYS", Door32("2", Fd()));
  EXPECT_EQ(Start({dir_ / "node7"}), -1);
  EXPECT_EQ(kit::DoorInfo.UserName.str(), "John Doe");
  EXPECT_TRUE(kit::DoorInfo.LocalMode);
}

TEST_F(HostDrop, Door32FillsTheCallerRecordAndTheLine) {
  WriteFile(dir_ / "node7/DOOR32.SYS", Door32("2", Fd()));
  ASSERT_EQ(Start({dir_ / "node7/DOOR32.SYS"}), -1);
  const auto& d = kit::DoorInfo;
  EXPECT_EQ(d.UserName.str(), "John Smith");
  EXPECT_EQ(d.FirstName.str(), "John");
  EXPECT_EQ(d.Location.str(), "Unknown");
  EXPECT_EQ(d.BaudText.str(), "38400 BAUD,N,8,1");
  EXPECT_EQ(d.Security, 50);
  EXPECT_EQ(d.TimeLeft, 45);
  EXPECT_EQ(d.Graphics, 1);
  EXPECT_FALSE(d.LocalMode);
  EXPECT_EQ(d.ComPort, 0);
  EXPECT_EQ(kit::NodeText.str(), "003");
  const std::vector<std::string> lines = {
      "Door32.Sys is a Door32 Style", "Comm Type : |2|", "Handle : |" + Fd() + "|",           "Err  : 0", "Node : 003",
      "Succesfully read Door32.Sys",  "Comm Port : 1",   "GetDorinfo completed successfully!"};
  std::string log = DebugLog();
  std::size_t at = 0;
  for (const auto& line : lines) {
    std::size_t found = log.find("   " + line + "\n", at);
    ASSERT_NE(found, std::string::npos) << line << "\n" << log;
    at = found;
  }
  // The descriptor is COM1's line, with telnet on it.
  int code = platform::RunProgram([] {
    ASSERT_TRUE(kit::InitFossil());
    kit::SendString("hello \xFF caller");
  });
  EXPECT_EQ(code, 0);
  EXPECT_NE(CallerReads("caller").find("hello \xFF\xFF caller"), std::string::npos);
}

// QZDOOR_UTF8 reaches the line DOOR32.SYS names, telnet outermost.
TEST_F(HostDrop, Door32TelnetLineSpeaksUtf8WhenTheEnvironmentAsks) {
  WriteFile(dir_ / "node7/DOOR32.SYS", Door32("2", Fd()));
  setenv("QZDOOR_UTF8", "1", 1);
  ASSERT_EQ(Start({dir_ / "node7"}), -1);
  int code = platform::RunProgram([] {
    ASSERT_TRUE(kit::InitFossil());
    kit::SendString("\xC9\xCD\xBB \xFF caller\x0C");
  });
  EXPECT_EQ(code, 0);
  std::string got = CallerReads("\x1B[2J");
  EXPECT_EQ(got.substr(0, 3), "\xFF\xFB\x01");  // telnet negotiates first
  EXPECT_NE(got.find("╔═╗ \u00A0 caller\x1B[H\x1B[2J"), std::string::npos);
}

TEST_F(HostDrop, Door32SerialDescriptorHasNoTelnet) {
  WriteFile(dir_ / "node7/DOOR32.SYS", Door32("1", Fd(), "12", "0"));
  ASSERT_EQ(Start({dir_ / "node7"}), -1);
  EXPECT_EQ(kit::DoorInfo.Graphics, 0);
  EXPECT_EQ(kit::NodeText.str(), "012");
  int code = platform::RunProgram([] {
    ASSERT_TRUE(kit::InitFossil());
    kit::SendString("plain \xFF byte");
  });
  EXPECT_EQ(code, 0);
  EXPECT_NE(CallerReads("byte").find("plain \xFF byte"), std::string::npos);
}

TEST_F(HostDrop, Door32LocalAndTheNodeSwitch) {
  WriteFile(dir_ / "node7/DOOR32.SYS", Door32("0", "0", "4"));
  ASSERT_EQ(Start({dir_ / "node7", "/N9"}), -1);
  EXPECT_TRUE(kit::DoorInfo.LocalMode);
  EXPECT_EQ(kit::NodeText.str(), "009");  // the command line wins over line 11
  EXPECT_TRUE(Logged("Local Mode"));
  EXPECT_TRUE(Logged("Comm Port : LOCAL (0)"));
}

// A BBS that relays the caller through a pty it runs the door on (Mystic's
// handle 0) has taken telnet off the line itself.
TEST_F(HostDrop, Door32HandleThatIsAPtyIsATerminalLine) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  fcntl(master, F_SETFD, FD_CLOEXEC);
  WriteFile(dir_ / "node7/DOOR32.SYS", Door32("2", std::to_string(slave)));
  ASSERT_EQ(Start({dir_ / "node7"}), -1);
  EXPECT_TRUE(Logged("Handle is a terminal : no telnet on it")) << DebugLog();
  int code = platform::RunProgram([] {
    ASSERT_TRUE(kit::InitFossil());
    kit::SendString("on the pty \xFF byte");
  });
  EXPECT_EQ(code, 0);
  std::string got;
  char buf[4096];
  for (pollfd p{master, POLLIN, 0}; got.find("byte") == std::string::npos && poll(&p, 1, 10000) > 0;) {
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(got, "on the pty \xFF byte");  // no negotiation, no doubling
  platform::Install(nullptr);
  machine_.reset();
  close(slave);
  close(master);
}

TEST_F(HostDrop, Door32TelnetSocketIsPlainWhenTheEnvironmentSaysSo) {
  for (const char* off : {"off", "0", "OFF"}) {
    SCOPED_TRACE(off);
    setenv("QZDOOR_DOOR32_TELNET", off, 1);
    WriteFile(dir_ / "node7/DOOR32.SYS", Door32("2", Fd()));
    ASSERT_EQ(Start({dir_ / "node7"}), -1);
    EXPECT_TRUE(Logged("QZDOOR_DOOR32_TELNET is off : no telnet on the socket")) << DebugLog();
    int code = platform::RunProgram([] {
      ASSERT_TRUE(kit::InitFossil());
      kit::SendString("plain \xFF socket");
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(CallerReads("socket"), "plain \xFF socket");
    platform::Install(nullptr);
    machine_.reset();
  }
  // Anything else keeps the telnet DOOR32.SYS comm type 2 stands for.
  setenv("QZDOOR_DOOR32_TELNET", "on", 1);
  ASSERT_EQ(Start({dir_ / "node7"}), -1);
  EXPECT_FALSE(Logged("QZDOOR_DOOR32_TELNET is off : no telnet on the socket"));
}

// The real system log of the host: a datagram to its socket, once, when a
// local DOOR32.SYS meets a socket on standard input; none for /dev/null.
TEST_F(HostDrop, LocalDoor32WithASocketOnStandardInputWarnsInTheSystemLog) {
  log_socket_ = dir_ / "log";
  int log = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(log_socket_.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, log_socket_.c_str(), log_socket_.size() + 1);
  ASSERT_EQ(bind(log, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  int saved_stdin = dup(0);
  WriteFile(dir_ / "node7/DOOR32.SYS", Door32("0", "-1", "4"));
  auto next = [log] {
    pollfd p{log, POLLIN, 0};
    char buf[2048];
    ssize_t n = poll(&p, 1, 500) > 0 ? recv(log, buf, sizeof buf, 0) : -1;
    return n < 0 ? std::string("<nothing>") : std::string(buf, static_cast<std::size_t>(n));
  };
  for (bool socket_in : {true, false}) {
    SCOPED_TRACE(socket_in);
    int in = socket_in ? line_[0] : open("/dev/null", O_RDONLY | O_CLOEXEC);
    dup2(in, 0);
    if (!socket_in) close(in);
    int code = Start({dir_ / "node7"});
    dup2(saved_stdin, 0);
    EXPECT_EQ(code, -1);
    EXPECT_TRUE(kit::DoorInfo.LocalMode);
    std::string packet = next();
    if (socket_in)
      EXPECT_NE(packet.find("qzdoor[" + std::to_string(getpid()) +
                            "]: node 004: DOOR32.SYS says the visit is local (comm type 0) but standard input is a "
                            "caller's line: have the BBS write DOOR.SYS instead"),
                std::string::npos)
          << packet;
    else
      EXPECT_EQ(packet, "<nothing>");
    EXPECT_EQ(next(), "<nothing>");  // once
    platform::Install(nullptr);
    machine_.reset();
  }
  close(saved_stdin);
  close(log);
}

TEST_F(HostDrop, PortTableNamingComOneWins) {
  WriteFile(dir_ / "node7/DOOR32.SYS", Door32("2", "99"));
  ASSERT_EQ(Start({dir_ / "node7"}, "COM1=fd:" + Fd()), -1);
  EXPECT_TRUE(Logged("FOSSIL names COM1 : handle not used")) << DebugLog();
  int code = platform::RunProgram([] {
    ASSERT_TRUE(kit::InitFossil());
    kit::SendString("from the table \xFF");
  });
  EXPECT_EQ(code, 0);
  EXPECT_NE(CallerReads("table").find("from the table \xFF"), std::string::npos);  // no telnet: the table said so
}

TEST_F(HostDrop, BadDoor32IsReadWithoutACrash) {
  struct Case {
    const char* what;
    std::string content;
    const char* logged;
    const char* node;
    bool driver;  // InitFossil answers; the port table names COM9 only
  };
  const Case cases[] = {
      {"a handle that is not open", Door32("2", "987"), "Handle is not an open descriptor : 987", "003", false},
      {"a handle that is no number", Door32("2", "sock"), "Handle is no descriptor : |sock|", "003", false},
      {"a negative handle", Door32("2", "-4"), "Handle is no descriptor : |-4|", "003", false},
      {"an unknown comm type", Door32("7", Fd()), "Unknown Comm Type : |7|", "003", false},
      {"two lines", "2\r\n" + Fd() + "\r\n", "Door32.Sys has only 2 of 11 lines", "001", true},
      {"an empty file", "", "Door32.Sys has only 0 of 11 lines", "001", false},
      {"a node that is no number", Door32("0", "0", "x1"), "Node is no number : |x1|", "001", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(dir_ / "node7/DOOR32.SYS", c.content);
    ASSERT_EQ(Start({dir_ / "node7"}, "COM9=fd:" + Fd()), -1);
    EXPECT_TRUE(Logged(c.logged)) << DebugLog();
    EXPECT_EQ(kit::NodeText.str(), c.node);
    bool found = false;
    EXPECT_EQ(platform::RunProgram([&] { found = kit::InitFossil(); }), 0);
    EXPECT_EQ(found, c.driver);
    platform::Install(nullptr);
    machine_.reset();
  }
}

TEST_F(HostDrop, AbsolutePathsAreNoNodeSwitch) {
  struct Case {
    const char* param;
    bool host_switch, dos_switch;
  };
  const Case cases[] = {
      {"/nfs/bbs/node1", false, true}, {"/N2", true, true},     {"/n12", true, true}, {"/N", false, true},
      {"/N2x", false, true},           {"/node1", false, true}, {"N2", false, false},
  };
  machine_ = std::make_unique<platform::host::HostMachine>(0, nullptr);
  platform::Install(machine_.get());
  for (const auto& c : cases) EXPECT_EQ(kit::IsNodeSwitch(c.param), c.host_switch) << c.param;
  platform::sim::ScopedSimMachine sim;
  for (const auto& c : cases) EXPECT_EQ(kit::IsNodeSwitch(c.param), c.dos_switch) << c.param;
}

TEST_F(HostDrop, DropDirectoryBeginningWithSlashN) {
  // A directory whose path begins with "/n", as on a share mounted at /nfs.
  std::string top = "/nqz-" + std::to_string(getpid());
  if (mkdir(top.c_str(), 0755) != 0) GTEST_SKIP() << "cannot make " << top << " here";
  WriteFile(top + "/DOOR.SYS", testing_support::GapDropFile({.port = "COM0:"}));
  int code = Start({top});
  std::filesystem::remove_all(top);
  EXPECT_EQ(code, -1);
  EXPECT_EQ(kit::NodeText.str(), "001");
  EXPECT_EQ(kit::DoorInfo.UserName.str(), "John Doe");
}

// Comm type 0 while the caller seems to be on standard input: one warning
// in the system log, naming the drop file to choose; the visit stays local.
TEST(SimDrop, LocalDoor32WithACallerOnStandardInputIsWarnedOfOnce) {
  for (bool caller : {false, true}) {
    SCOPED_TRACE(caller);
    platform::sim::ScopedSimMachine sim;
    sim->sim_caller_line().stdin_is_callers_line = caller;
    std::array<std::string, 32> lines{};
    const char* file[] = {"", "0", "-1", "38400", "Synchronet BBS", "1", "JOHN SMITH", "jsmith", "50", "45", "1", "4"};
    for (int i = 1; i <= kit::kDoor32Lines; ++i) lines[static_cast<std::size_t>(i)] = file[i];
    kit::StartDebugLog();
    EXPECT_EQ(platform::RunProgram([&] {
                kit::ResetDoorInfo();
                kit::ReadDoor32(lines, kit::kDoor32Lines);
              }),
              0);
    EXPECT_TRUE(kit::DoorInfo.LocalMode);
    const auto& entries = sim->sim_system_log().entries;
    ASSERT_EQ(entries.size(), caller ? 1u : 0u);
    if (!caller) continue;
    EXPECT_EQ(entries[0].level, platform::LogLevel::kWarning);
    EXPECT_EQ(entries[0].message,
              "node 004: DOOR32.SYS says the visit is local (comm type 0) but standard input is a caller's line: "
              "have the BBS write DOOR.SYS instead");
  }
}

// What a BBS's launch looks like from the door: a socket on fd 0; a pty the
// door's session was made on (forkpty, then exec); and the sysop's own pty,
// on which a shell runs the door as a job of its own.
TEST(HostStandardInput, SocketsAndPtysABbsOpenedAreCallersLines) {
  auto in_child = [](const std::function<void(int)>& arrange) {
    pid_t pid = fork();
    if (pid == 0) {
      arrange(0);
      _exit(platform::host::StandardInputIsACallersLine() ? 1 : 0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 1;
  };
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  EXPECT_TRUE(in_child([&](int) { dup2(sv[0], 0); }));
  int null_fd = open("/dev/null", O_RDONLY);
  EXPECT_FALSE(in_child([&](int) { dup2(null_fd, 0); }));
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  std::string name = ttyname(slave);
  // forkpty's child: a session on the pty, the door its first process group.
  EXPECT_TRUE(in_child([&](int) {
    setsid();
    int tty = open(name.c_str(), O_RDWR);
    dup2(tty, 0);
  }));
  // A job-control shell's job: a process group of its own in the pty's foreground.
  EXPECT_FALSE(in_child([&](int) {
    setsid();
    int tty = open(name.c_str(), O_RDWR);
    dup2(tty, 0);
    pid_t job = fork();
    if (job != 0) {
      int st = 0;
      waitpid(job, &st, 0);
      _exit(WIFEXITED(st) ? WEXITSTATUS(st) : 2);
    }
    signal(SIGTTOU, SIG_IGN);
    setpgid(0, 0);
    tcsetpgrp(0, getpgrp());
  }));
  // A pty that is not the door's terminal at all.
  EXPECT_TRUE(in_child([&](int) {
    setsid();
    dup2(slave, 0);
  }));
  for (int fd : {sv[0], sv[1], null_fd, master, slave}) close(fd);
}

TEST(SimDrop, APathNamingAFileKeepsTheDosRule) {
  platform::sim::ScopedSimMachine sim;
  sim->fs().PutFile("C:\\BBS\\DOOR.SYS", testing_support::GapDropFile({.port = "COM0:"}));
  kit::StartDebugLog();
  int code = platform::RunProgram([] {
    kit::ResetDoorInfo();
    kit::GetDorinfo("C:\\BBS\\DOOR.SYS");
  });
  EXPECT_EQ(code, 6);
  sim->fs().PutFile("C:\\BBS\\DOOR32.SYS", Door32("2", "5"));
  sim->fs().Delete("C:\\BBS\\DOOR.SYS");
  EXPECT_EQ(platform::RunProgram([] { kit::GetDorinfo("C:\\BBS"); }), 4);
  EXPECT_TRUE(sim->sim_caller_line().offers.empty());
}

}  // namespace
