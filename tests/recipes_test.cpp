// The set-up recipes of the sysop guide, run as each BBS's public source
// runs a native door: the drop file it writes (its line ends too), the
// command line with its placeholders filled in (split as that BBS splits
// it, or run through its shell), the working directory, the environment,
// the descriptors and pty modes it hands over, and its byte pump between
// the door and the telnet caller (tests/support/bbs_pumps.h). systemd's
// and inetd's lines are read from the files in contrib/. A recipe that
// claims binary ZMODEM downloads a listing holding every byte value with
// lrzsz's sz at the door and rz behind the caller's telnet client; the
// others answer the offer with N.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/ttydefaults.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include "door/user_file.h"
#include "support/bbs_pumps.h"
#include "support/drop_files.h"
#include "support/test_support.h"
#include "support/user_records.h"

extern char** environ;

namespace {

using testing_support::BbsPump;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

// How the BBS hands the door its caller.
enum class Line {
  kPty,          // a pty it opened, the door's session and terminal, on fds 0 to 2
  kSocketStdio,  // a socket on fds 0 and 1 (inetd, systemd Accept=yes)
  kInherited,    // a socket on a descriptor of its own; stdio is /dev/null
  kConnectBack,  // the door connects to a port the BBS listens on; stdio a pty nobody shows
};

// The modes a BBS's pty starts in, before the door sets its own.
enum class PtyModes {
  kKernel,   // openpty()/forkpty() without termios: the kernel's defaults (Magicka, Mystic)
  kTtydef,   // TTYDEF_* from sys/ttydefaults.h (Synchronet, WWIV)
  kNodePty,  // node-pty's defaults (ENiGMA½)
};

constexpr int kInheritedFd = 7;

// Every byte value, and the runs ZMODEM escapes or a pump rewrites.
std::string EveryByte() {
  std::string s;
  for (int round = 0; round < 4; ++round)
    for (int b = 0; b < 256; ++b) s.push_back(static_cast<char>(round % 2 ? 255 - b : b));
  return s + "\r\n\n\r\xFF\xFF\xFF\x18\x18\x11\x13\x10\x90\x00\x00";
}

std::string Gap(const std::string& name) {
  return testing_support::GapDropFile(
      {.port = "COM1:", .rate = "38400", .name = name, .security = "20", .minutes = "60", .graphics = "GR"});
}

// As a native-door BBS writes a text file on Linux: LF line ends.
std::string LfOnly(std::string s) {
  std::string out;
  for (char c : s)
    if (c != '\r') out.push_back(c);
  return out;
}

std::string Ra200(const std::string& name) {
  std::string s;
  for (int i = 1; i <= 31; ++i)
    s += (i == 1    ? "COM1"
          : i == 2  ? "38400"
          : i == 10 ? name
          : i == 15 ? "20"
          : i == 19 ? "60"
          : i == 20 ? "GR"
                    : "") +
         std::string("\r\n");
  return s;
}

std::string Door32(const std::string& type, const std::string& handle, const std::string& bbs, const std::string& node,
                   const std::string& name) {
  return LfOnly(type + "\r\n" + handle + "\r\n38400\r\n" + bbs + "\r\n1\r\n" + name + "\r\n" + name +
                "\r\n20\r\n60\r\n1\r\n" + node + "\r\n");
}

std::string Replace(std::string s, const std::map<std::string, std::string>& with) {
  for (const auto& [from, to] : with)
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
      s.replace(at, from.size(), to);
  return s;
}

std::vector<std::string> Words(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> w;
  for (std::string x; in >> x;) w.push_back(x);
  return w;
}

struct Recipe {
  const char* name;
  Line line;
  std::optional<BbsPump> pump;  // the BBS's pump between the door and the caller; none: the caller is on the line
  PtyModes modes = PtyModes::kKernel;
  bool caller_telnet = true;     // the caller's client speaks telnet (every BBS caller does)
  bool door_negotiates = false;  // the door's own telnet reaches the caller (direct lines only)
  std::string drop_file;         // below the scratch directory; "" for none
  std::string drop_content;      // "{fd}" stands for the inherited descriptor
  std::vector<std::string> command;
  std::vector<std::string> env;
  std::string cwd;                  // below the scratch directory; "" : the door's directory, "/" the root
  std::string node;                 // the node the door runs as
  const char* zmodem = nullptr;     // the Z template when the recipe claims binary ZMODEM
  bool bbs_socket_in_door = false;  // the BBS's own end of the caller's socket stays open in the door (Magicka)
  bool empty_env = false;           // none of the test's environment (inetd gives its children none)
};

termios Modes(PtyModes m) {
  termios t{};
  if (m == PtyModes::kTtydef) {
    t.c_iflag = TTYDEF_IFLAG;
    t.c_oflag = TTYDEF_OFLAG;
    t.c_lflag = TTYDEF_LFLAG;
    t.c_cflag = TTYDEF_CFLAG;
    for (auto& c : t.c_cc) c = _POSIX_VDISABLE;
    t.c_cc[VEOF] = CEOF;
    t.c_cc[VERASE] = CERASE;
    t.c_cc[VKILL] = CKILL;
    t.c_cc[VINTR] = CINTR;
    t.c_cc[VQUIT] = CQUIT;
    t.c_cc[VSUSP] = CSUSP;
    t.c_cc[VSTART] = CSTART;
    t.c_cc[VSTOP] = CSTOP;
    t.c_cc[VMIN] = CMIN;
    t.c_cc[VTIME] = CTIME;
    cfsetspeed(&t, B19200);
  } else {  // node-pty's pty.cc
    t.c_iflag = ICRNL | IXON | IXANY | IMAXBEL | BRKINT | IUTF8;
    t.c_oflag = OPOST | ONLCR;
    t.c_cflag = CREAD | CS8 | HUPCL;
    t.c_lflag = ICANON | ISIG | IEXTEN | ECHO | ECHOE | ECHOK | ECHOKE | ECHOCTL;
    t.c_cc[VEOF] = 4;
    t.c_cc[VERASE] = 0x7F;
    t.c_cc[VINTR] = 3;
    t.c_cc[VKILL] = 0x15;
    t.c_cc[VQUIT] = 0x1C;
    t.c_cc[VSUSP] = 0x1A;
    t.c_cc[VSTART] = 0x11;
    t.c_cc[VSTOP] = 0x13;
    t.c_cc[VMIN] = 1;
    cfsetspeed(&t, B38400);
  }
  return t;
}

// The door's node: the demo node with the caller known, so the visit goes
// straight to the offer of the listings, one of them holding every byte.
class Recipes : public ::testing::Test {
 protected:
  void SetUp() override {
    door_dir_ = dir_ / "doors/qzdoor";
    std::filesystem::create_directories(door_dir_);
    std::filesystem::copy(testing_support::SourcePath("demo"), door_dir_, std::filesystem::copy_options::recursive);
    WriteFile(door_dir_ + "/listings/QZLIST23.TXT", EveryByte());
    std::filesystem::create_directory(dir_ / "bin");
    door_ = dir_ / "bin/qzdoor";
    std::filesystem::copy_file(testing_support::BinPath("qzdoor"), door_);
    WriteFile(door_dir_ + "/QZUSERS.DAT", testing_support::UserRecordBytes("John Smith", '?'));
  }

  // The Z template of QZDOOR.CFG (its line 6).
  void SetZmodemTemplate(const std::string& z) {
    std::istringstream in(ReadFile(door_dir_ + "/QZDOOR.CFG"));
    std::string out;
    int n = 0;
    for (std::string line; std::getline(in, line);) out += (++n == 6 ? z : line) + "\n";
    WriteFile(door_dir_ + "/QZDOOR.CFG", out);
  }

  // Starts the command with the line the recipe names and the BBS's pump
  // in front; returns the caller's end of the connection.
  pid_t Start(const Recipe& r, int& caller) {
    int door_end = -1, listener = -1, bbs_end = -1, master = -1, slave = -1;
    std::string port;
    // The caller's telnet connection, its far end the BBS's (or the door's
    // when no pump stands between).
    int conn[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, conn) != 0) return -1;
    caller = conn[0];
    bbs_end = conn[1];
    switch (r.line) {
      case Line::kPty:
      case Line::kConnectBack: {
        termios modes = Modes(r.modes);
        if (openpty(&master, &slave, nullptr, r.modes == PtyModes::kKernel ? nullptr : &modes, nullptr) != 0) return -1;
        fcntl(master, F_SETFD, FD_CLOEXEC);
        fcntl(slave, F_SETFD, FD_CLOEXEC);
        break;
      }
      case Line::kSocketStdio:
      case Line::kInherited:
        if (r.pump) {
          int sv[2];
          if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return -1;
          fcntl(sv[1], F_SETFD, FD_CLOEXEC);
          door_end = sv[0];
          door_side_ = sv[1];
        } else {
          door_end = bbs_end;  // the caller's own connection
        }
        break;
    }
    if (r.line == Line::kConnectBack) {
      sockaddr_in a{};
      listener = testing_support::LoopbackSocket(1, a);
      if (listener < 0) return -1;
      port = std::to_string(ntohs(a.sin_port));
    }
    std::map<std::string, std::string> with = {{"{fd}", std::to_string(kInheritedFd)}, {"{port}", port}};
    if (!r.drop_file.empty()) {
      std::filesystem::create_directories(std::filesystem::path(dir_ / r.drop_file).parent_path());
      WriteFile(dir_ / r.drop_file, Replace(r.drop_content, with));
    }
    // Everything the child needs is made before fork.
    std::vector<std::string> args, env;
    for (const auto& a : r.command) args.push_back(Replace(a, with));
    for (char** e = environ; *e && !r.empty_env; ++e) {
      std::string v(*e);
      if (v.rfind("FOSSIL=", 0) != 0 && v.rfind("QZDOOR_", 0) != 0 && v.rfind("XV_DEBUG=", 0) != 0) env.push_back(v);
    }
    for (const auto& e : r.env) env.push_back(Replace(e, with));
    env.push_back("XV_DEBUG=on");  // the debug log's name shows the node
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string cwd = r.cwd.empty() ? door_dir_ : r.cwd == "/" ? "/" : dir_ / r.cwd;
    int inherited = r.line == Line::kInherited ? door_end : r.bbs_socket_in_door ? bbs_end : -1;
    pid_t pid = fork();
    if (pid == 0) {
      setsid();  // the door must not find the test's terminal
      // Out of the way first: any of them may sit where another must go.
      int keep = inherited >= 0 ? fcntl(inherited, F_DUPFD, 100) : -1;
      int tty = slave >= 0 ? fcntl(slave, F_DUPFD, 100) : -1;
      int null_fd = fcntl(open("/dev/null", O_RDWR), F_DUPFD, 100);
      switch (r.line) {
        case Line::kPty:
        case Line::kConnectBack:
          // As login_tty() after forkpty(): the pty is the door's terminal.
          ioctl(tty, TIOCSCTTY, 0);
          for (int fd = 0; fd < 3; ++fd) dup2(tty, fd);
          break;
        case Line::kSocketStdio: {
          int line = fcntl(door_end, F_DUPFD, 100);
          dup2(line, 0);
          dup2(line, 1);
          dup2(null_fd, 2);
          break;
        }
        case Line::kInherited:
          for (int fd = 0; fd < 3; ++fd) dup2(null_fd, fd);
          break;
      }
      if (keep >= 0) dup2(keep, kInheritedFd);
      if (chdir(cwd.c_str()) != 0) _exit(126);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    if (door_end >= 0 && door_end != bbs_end) close(door_end);
    if (slave >= 0) close(slave);
    if (r.line == Line::kConnectBack) {
      pollfd p{listener, POLLIN, 0};
      door_side_ = poll(&p, 1, 20000) > 0 ? accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
      close(listener);
      // node-pty reads the pty it runs the door on, and nothing shows it.
      drain_ = std::thread([master] {
        char buf[4096];
        while (read(master, buf, sizeof buf) > 0) {
        }
      });
      master_ = master;
    } else if (master >= 0) {
      door_side_ = master;
    }
    if (r.pump) {
      pump_ = std::make_unique<testing_support::Pump>(*r.pump, door_side_, bbs_end);
    } else if (r.line == Line::kPty) {
      // A terminal program on the pty itself: the caller is the master.
      close(caller);
      close(bbs_end);
      caller = master;
      bbs_end = -1;
      door_side_ = -1;
    }
    if (bbs_end >= 0 && !r.pump) close(bbs_end);
    bbs_end_ = r.pump ? bbs_end : -1;
    return pid;
  }

  // The caller answers the offer: Y and ZMODEM with rz when zmodem, else N;
  // then watches to the end.
  std::string Call(int caller, bool zmodem, bool telnet, int& rz_status) {
    std::string seen;
    std::size_t mark = 0;
    auto send = [&](const char* key) { return write(caller, key, 1) == 1; };
    if (!testing_support::ReadUntil(caller, "Download them? ", seen, mark)) return seen;
    if (!zmodem) {
      send("N");
    } else if (send("Y") && testing_support::ReadUntil(caller, "Please choose a protocol", seen, mark) &&
               testing_support::ReadUntil(caller, "modem", seen, mark) && send("Z")) {
      rz_status = testing_support::ReceiveWithRz(caller, got_, telnet);
    }
    char buf[4096];
    for (pollfd p{caller, POLLIN, 0}; poll(&p, 1, 20000) > 0;) {
      ssize_t n = read(caller, buf, sizeof buf);
      if (n <= 0) break;
      seen.append(buf, static_cast<std::size_t>(n));
    }
    return seen;
  }

  int Wait(pid_t pid) {
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  // Beside the program, unless the recipe names a log directory.
  std::string LogDir(const Recipe& r) {
    std::string log_dir = dir_ / "bin";
    for (const auto* words : {&r.command, &r.env})
      for (const auto& w : *words)
        for (std::size_t at = w.find("QZDOOR_LOG_DIR="); at != std::string::npos; at = std::string::npos) {
          std::size_t from = at + std::string("QZDOOR_LOG_DIR=").size();
          log_dir = w.substr(from, w.find(' ', from) - from);
        }
    return log_dir;
  }

  void RunRecipe(const Recipe& r) {
    SCOPED_TRACE(r.name);
    for (const auto& e : std::filesystem::directory_iterator(dir_ / "bin"))
      if (e.path().filename() != "qzdoor") std::filesystem::remove(e.path());
    got_ = dir_ / "got";
    std::filesystem::remove_all(got_);
    std::filesystem::create_directory(got_);
    if (r.zmodem) SetZmodemTemplate(r.zmodem);
    int caller = -1;
    pid_t pid = Start(r, caller);
    ASSERT_GT(pid, 0);
    ASSERT_GE(caller, 0);
    int rz_status = -1;
    std::string seen = Call(caller, r.zmodem != nullptr, r.caller_telnet, rz_status);
    close(caller);
    int code = Wait(pid);
    pump_.reset();
    for (int* fd : {&door_side_, &bbs_end_, &master_})
      if (*fd >= 0) {
        close(*fd);
        *fd = -1;
      }
    if (drain_.joinable()) drain_.join();
    std::string logs = LogDir(r);
    EXPECT_EQ(code, 0) << seen << "\n"
                       << ReadFile(logs + "/DEBUG00" + r.node + ".XVD")
                       << ReadFile(logs + "/ERROR00" + r.node + ".ERR");
    EXPECT_NE(seen.find(" updated listing files.  Download them? "), std::string::npos) << seen;
    if (!r.pump) {
      bool negotiated = seen.find("\xFF\xFB") != std::string::npos || seen.find("\xFF\xFD") != std::string::npos;
      EXPECT_EQ(negotiated, r.door_negotiates);
    }
    // Whatever the door said reached the caller's screen as text: no telnet
    // of the door's shown as bytes, no FFh doubled twice.
    std::string screen = r.caller_telnet ? testing_support::TelnetText(seen) : seen;
    std::size_t menu_end = screen.find("modem");
    EXPECT_EQ(screen.substr(0, menu_end).find('\xFF'), std::string::npos) << seen;
    EXPECT_TRUE(testing_support::FileExists(logs + "/DEBUG00" + r.node + ".XVD"))
        << "node " << r.node << " in " << logs;
    if (!r.zmodem) return;
    EXPECT_TRUE(WIFEXITED(rz_status) && WEXITSTATUS(rz_status) == 0) << rz_status << "\n"
                                                                     << ReadFile(logs + "/DEBUG00" + r.node + ".XVD");
    for (const auto& e : std::filesystem::directory_iterator(door_dir_ + "/listings")) {
      std::string sent = ReadFile(e.path()), got = ReadFile(got_ + "/" + e.path().filename().string());
      EXPECT_TRUE(got == sent) << e.path() << ": " << got.size() << " bytes received of " << sent.size();
    }
    door::UserRecord after = Record();
    EXPECT_GT(after.LastDownload.Year, 2000) << "the download is stored";
    // The next recipe's caller is offered everything again.
    WriteFile(door_dir_ + "/QZUSERS.DAT", testing_support::UserRecordBytes(after.Name.str(), '?'));
  }

  door::UserRecord Record() {
    std::string users = ReadFile(door_dir_ + "/QZUSERS.DAT");
    if (users.size() < door::kUserRecSize) return {};
    return door::DecodeUserRec(reinterpret_cast<const uint8_t*>(users.data()));
  }

  // The lines of a unit file with key=: their values, in order.
  std::vector<std::string> UnitValues(const std::string& unit, const std::string& key) {
    std::istringstream in(ReadFile(testing_support::SourcePath("contrib/systemd/" + unit)));
    std::vector<std::string> values;
    for (std::string line; std::getline(in, line);)
      if (line.rfind(key + "=", 0) == 0) values.push_back(line.substr(key.size() + 1));
    return values;
  }
  std::string UnitValue(const std::string& unit, const std::string& key) {
    std::vector<std::string> values = UnitValues(unit, key);
    return values.empty() ? "" : values[0];
  }
  // The installed places, and the directories systemd makes for a unit's
  // LogsDirectory= and RuntimeDirectory=.
  std::map<std::string, std::string> Installed() {
    return {{"/srv/qzdoor", door_dir_},
            {"/usr/bin/qzdoor", door_},
            {"/var/log/", dir_ / "var/log/"},
            {"/run/", dir_ / "run/"}};
  }

  TempDir dir_;
  std::string door_dir_, door_, got_;
  std::unique_ptr<testing_support::Pump> pump_;
  int door_side_ = -1, bbs_end_ = -1, master_ = -1;
  std::thread drain_;
};

constexpr char kSzBinary[] = "xargs -d '\\n' -a QZDOOR.BEW sz -b";
constexpr char kSzEscaped[] = "xargs -d '\\n' -a QZDOOR.BEW sz -b -e";

// sbbs's external() on Linux: the command line split at blanks and run
// with execvp in the start-up directory; socket I/O puts the door's
// stdio on /dev/null and %H is the passthru socket, which carries no
// telnet; standard I/O is a pty whose output reaches the caller unchanged.
TEST_F(Recipes, Synchronet) {
  std::vector<std::string> sbbs_env = {"SBBSNODE=" + dir_ / "sbbs/node4/", "SBBSNNUM=4",
                                       "DSZLOG=" + dir_ / "sbbs/node4/PROTOCOL.LOG"};
  RunRecipe({.name = "socket, DOOR32.SYS: /usr/bin/env FOSSIL=COM1=fd:%H qzdoor %f /N%#",
             .line = Line::kInherited,
             .pump = BbsPump::kSbbsPassthru,
             .drop_file = "sbbs/node4/DOOR32.SYS",
             .drop_content = Door32("2", "{fd}", "Synchronet BBS for Linux  Version 3.20", "4", "JOHN SMITH"),
             .command = {"/usr/bin/env", "FOSSIL=COM1=fd:{fd}", door_, dir_ / "sbbs/node4/DOOR32.SYS", "/N4"},
             .env = sbbs_env,
             .node = "4",
             .zmodem = kSzBinary});
  RunRecipe({.name = "socket, DOOR.SYS: /usr/bin/env FOSSIL=COM1=fd:%H qzdoor %f /N%#",
             .line = Line::kInherited,
             .pump = BbsPump::kSbbsPassthru,
             .drop_file = "sbbs/node5/DOOR.SYS",
             .drop_content = LfOnly(Gap("JOHN SMITH")),
             .command = {"/usr/bin/env", "FOSSIL=COM1=fd:{fd}", door_, dir_ / "sbbs/node5/DOOR.SYS", "/N5"},
             .env = sbbs_env,
             .node = "5",
             .zmodem = kSzBinary});
  // The guide's other way for DOOR32.SYS: the setting that says its socket is plain.
  RunRecipe({.name = "socket, DOOR32.SYS: /usr/bin/env QZDOOR_DOOR32_TELNET=off qzdoor %f /N%#",
             .line = Line::kInherited,
             .pump = BbsPump::kSbbsPassthru,
             .drop_file = "sbbs/node6/DOOR32.SYS",
             .drop_content = Door32("2", "{fd}", "Synchronet BBS for Linux  Version 3.20", "6", "JOHN SMITH"),
             .command = {"/usr/bin/env", "QZDOOR_DOOR32_TELNET=off", door_, dir_ / "sbbs/node6/DOOR32.SYS", "/N6"},
             .env = sbbs_env,
             .node = "6"});
  // Standard I/O cannot carry binary ZMODEM (FFh reaches the telnet caller
  // undoubled): a visit only.
  RunRecipe({.name = "standard I/O, DOOR.SYS: qzdoor %f /N%#",
             .line = Line::kPty,
             .pump = BbsPump::kSbbsStdio,
             .modes = PtyModes::kTtydef,
             .drop_file = "sbbs/node3/DOOR.SYS",
             .drop_content = LfOnly(Gap("JOHN SMITH")),
             .command = {door_, dir_ / "sbbs/node3/DOOR.SYS", "/N3"},
             .env = {"TERM=ansi-bbs", "SBBSNNUM=3"},
             .node = "3"});
}

// door.js: both io modes run the door on a node-pty; socket mode listens
// on {srvPort} and pipes that connection instead of the pty. Either way
// the door's bytes pass term.write(), which makes every LF CR LF: ZMODEM
// needs sz -e.
TEST_F(Recipes, Enigma) {
  RunRecipe({.name = "io: stdio, args {dropFilePath} /N{node}",
             .line = Line::kPty,
             .pump = BbsPump::kEnigma,
             .modes = PtyModes::kNodePty,
             .drop_file = "enigma/drop/node2/DOOR.SYS",
             .drop_content = Gap("JOHN SMITH"),
             .command = {door_, dir_ / "enigma/drop/node2/DOOR.SYS", "/N2"},
             .env = {"TERM=xterm"},
             .node = "2",
             .zmodem = kSzEscaped});
  RunRecipe(
      {.name = "io: socket, cmd /usr/bin/env, args FOSSIL=COM1=tcp:127.0.0.1:{srvPort} qzdoor {dropFilePath} /N{node}",
       .line = Line::kConnectBack,
       .pump = BbsPump::kEnigma,
       .modes = PtyModes::kNodePty,
       .drop_file = "enigma/drop/node6/DOOR.SYS",
       .drop_content = Gap("JOHN SMITH"),
       .command = {"/usr/bin/env", "FOSSIL=COM1=tcp:127.0.0.1:{port}", door_, dir_ / "enigma/drop/node6/DOOR.SYS",
                   "/N6"},
       .env = {"TERM=xterm"},
       .node = "6",
       .zmodem = kSzEscaped});
}

// exec_unix.cpp: /bin/bash -c with the chain's command line, in WWIV's own
// directory. STDIO: forkpty in TTYDEF modes and ReadWriteNonBinary(), which
// no ZMODEM survives; exec mode "none": a plain fork, the caller's telnet
// socket open in the door as %H and nothing between.
TEST_F(Recipes, Wwiv) {
  std::filesystem::create_directories(dir_ / "wwiv");
  RunRecipe({.name = "STDIO: /usr/bin/env -C DOORDIR qzdoor %R /N%N",
             .line = Line::kPty,
             .pump = BbsPump::kWwivStdio,
             .modes = PtyModes::kTtydef,
             .drop_file = "wwiv/e/1/temp/DOOR.SYS",
             .drop_content = Ra200("John Smith"),
             .command = {"/bin/bash", "-c",
                         "/usr/bin/env -C " + door_dir_ + " " + door_ + " " + dir_ / "wwiv/e/1/temp/DOOR.SYS" + " /N1"},
             .cwd = "wwiv",
             .node = "1"});
  RunRecipe({.name = "exec mode none: /usr/bin/env -C DOORDIR FOSSIL=COM1=fd:%H+telnet qzdoor %R /N%N",
             .line = Line::kInherited,
             .door_negotiates = true,
             .drop_file = "wwiv/e/2/temp/DOOR.SYS",
             .drop_content = Ra200("John Smith"),
             .command = {"/bin/bash", "-c",
                         "/usr/bin/env -C " + door_dir_ + " FOSSIL=COM1=fd:{fd}+telnet " + door_ + " " +
                             dir_ / "wwiv/e/2/temp/DOOR.SYS" + " /N2"},
             .cwd = "wwiv",
             .node = "2",
             .zmodem = kSzBinary});
}

// doors.c: rundoor() passes NODE and the caller's socket in both modes,
// and execvp runs the script in Magicka's directory. STDIO: a pty in the
// kernel's modes, FFh doubled towards the caller, the socket left open in
// the door too; socket mode: a plain fork, Magicka waits.
TEST_F(Recipes, Magicka) {
  std::string script = testing_support::SourcePath("contrib/magicka/qzdoor-magicka.sh");
  std::vector<std::string> env = {"MAGICKA_DIR=" + dir_ / "magicka", "QZDOOR_DIR=" + door_dir_, "QZDOOR=" + door_};
  std::filesystem::create_directories(dir_ / "magicka");
  RunRecipe({.name = "STDIO: qzdoor-magicka.sh NODE SOCKET",
             .line = Line::kPty,
             .pump = BbsPump::kMagickaStdio,
             .drop_file = "magicka/node3/door.sys",
             .drop_content = Gap("JOHN SMITH"),
             .command = {script, "3", "{fd}"},
             .env = env,
             .cwd = "magicka",
             .node = "3",
             .zmodem = kSzBinary,
             .bbs_socket_in_door = true});
  std::vector<std::string> socket_env = env;
  socket_env.push_back("MAGICKA_IO=socket");
  RunRecipe({.name = "socket: MAGICKA_IO=socket, qzdoor-magicka.sh NODE SOCKET",
             .line = Line::kInherited,
             .door_negotiates = true,
             .drop_file = "magicka/node4/door.sys",
             .drop_content = Gap("JOHN SMITH"),
             .command = {script, "4", "{fd}"},
             .env = socket_env,
             .cwd = "magicka",
             .node = "4",
             .zmodem = kSzBinary});
}

// Mystic on Linux: mis runs mystic on a pty (forkpty, kernel modes) and
// relays it to the caller without escaping FFh; mystic runs the D3 door
// through sh -c and writes DOOR32.SYS with handle 0, that pty. As Mystic
// hands it, the line carries no binary ZMODEM; with +telnet the door
// doubles FFh itself for the caller's client, and it does.
TEST_F(Recipes, Mystic) {
  std::filesystem::create_directories(dir_ / "mystic");
  const std::string mystic = "Mystic 1.12 A48";
  // The node from DOOR32.SYS line 11, the name of the file in another case.
  RunRecipe({.name = "D3: /usr/bin/env -C DOORDIR qzdoor %PDOOR32.SYS",
             .line = Line::kPty,
             .pump = BbsPump::kMysticRelay,
             .drop_file = "mystic/temp7/door32.sys",
             .drop_content = Door32("2", "0", mystic, "7", "JOHN SMITH"),
             .command = {"/bin/sh", "-c",
                         "/usr/bin/env -C " + door_dir_ + " " + door_ + " " + dir_ / "mystic/temp7/DOOR32.SYS"},
             .cwd = "mystic",
             .node = "7"});
  RunRecipe({.name = "D3: /usr/bin/env -C DOORDIR FOSSIL=COM1=stdio+telnet qzdoor %PDOOR32.SYS",
             .line = Line::kPty,
             .pump = BbsPump::kMysticRelay,
             .drop_file = "mystic/temp8/door32.sys",
             .drop_content = Door32("2", "0", mystic, "8", "JOHN SMITH"),
             .command = {"/bin/sh", "-c",
                         "/usr/bin/env -C " + door_dir_ + " FOSSIL=COM1=stdio+telnet " + door_ + " " +
                             dir_ / "mystic/temp8/DOOR32.SYS"},
             .cwd = "mystic",
             .node = "8",
             .zmodem = kSzBinary});
}

TEST_F(Recipes, SystemdSocketActivation) {
  // The socket unit accepts each caller for one service instance.
  EXPECT_EQ(UnitValue("qzdoor.socket", "Accept"), "yes");
  EXPECT_EQ(UnitValue("qzdoor@.service", "StandardInput"), "socket");
  EXPECT_EQ(UnitValue("qzdoor@.service", "StandardOutput"), "socket");
  ASSERT_EQ(UnitValue("qzdoor@.service", "WorkingDirectory"), "/srv/qzdoor");
  std::vector<std::string> command = Words(Replace(UnitValue("qzdoor@.service", "ExecStart"), Installed()));
  std::vector<std::string> environment;
  for (const auto& e : UnitValues("qzdoor@.service", "Environment")) environment.push_back(Replace(e, Installed()));
  // The logs go where systemd made the unit's log directory.
  std::string logs = "QZDOOR_LOG_DIR=/var/log/" + UnitValue("qzdoor@.service", "LogsDirectory");
  EXPECT_NE(std::find(environment.begin(), environment.end(), Replace(logs, Installed())), environment.end());
  EXPECT_NE(
      std::find(environment.begin(), environment.end(),
                Replace("QZDOOR_WATCH_DIR=/run/" + UnitValue("qzdoor@.service", "RuntimeDirectory"), Installed())),
      environment.end());
  std::filesystem::create_directories(
      Replace("/var/log/" + UnitValue("qzdoor@.service", "LogsDirectory"), Installed()));
  std::filesystem::create_directories(Replace("/run/" + UnitValue("qzdoor@.service", "RuntimeDirectory"), Installed()));
  // The demo's remote caller is the node's caller.
  WriteFile(door_dir_ + "/QZUSERS.DAT", testing_support::UserRecordBytes("Remote Caller", '?'));
  RunRecipe({.name = "qzdoor@.service",
             .line = Line::kSocketStdio,
             .door_negotiates = true,
             .command = command,
             .env = environment,
             .node = "2",
             .zmodem = kSzBinary});
}

TEST_F(Recipes, Inetd) {
  std::istringstream in(ReadFile(testing_support::SourcePath("contrib/inetd/qzdoor.inetd")));
  std::string entry;
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#') entry = line;
  std::vector<std::string> fields = Words(Replace(entry, Installed()));
  ASSERT_GE(fields.size(), 7u);
  EXPECT_EQ(fields[1], "stream");
  EXPECT_EQ(fields[3], "nowait");
  // Field 6 is the program, field 7 on its argv[0] and arguments.
  std::vector<std::string> command = {fields[5]};
  command.insert(command.end(), fields.begin() + 7, fields.end());
  WriteFile(door_dir_ + "/QZUSERS.DAT", testing_support::UserRecordBytes("Remote Caller", '?'));
  RunRecipe({.name = "inetd.conf line",
             .line = Line::kSocketStdio,
             .door_negotiates = true,
             .command = command,
             .cwd = "/",
             .node = "2",
             .zmodem = kSzBinary,
             .empty_env = true});
}

TEST_F(Recipes, DropDirectoryOnAPathBeginningWithSlashN) {
  // As a drop directory on a share mounted at /nfs would be.
  std::string top = "/nqz-recipe-" + std::to_string(getpid());
  if (mkdir(top.c_str(), 0755) != 0) GTEST_SKIP() << "cannot make " << top << " here";
  WriteFile(top + "/DOOR.SYS", Gap("JOHN SMITH"));
  RunRecipe(
      {.name = "qzdoor /n.../node1", .line = Line::kPty, .caller_telnet = false, .command = {door_, top}, .node = "1"});
  std::filesystem::remove_all(top);
}

}  // namespace
