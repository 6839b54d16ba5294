// The set-up recipes of the sysop guide, run as each BBS runs the door: the
// drop file it writes, the command line with its placeholders filled in, the
// working directory, and the caller's line as it hands it over (a pty on
// standard I/O, a socket on standard I/O, an inherited socket descriptor, a
// socket the door connects back to). systemd's and inetd's lines are read
// from the files in contrib/. The caller answers the offer with N.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "door/user_file.h"
#include "support/test_support.h"
#include "support/user_records.h"
#include "support/drop_files.h"

extern char** environ;

namespace {

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

enum class Line {
  kPty,          // a pty whose slave is fds 0, 1 and 2
  kSocketStdio,  // a socket on fds 0 and 1 (inetd, systemd Accept=yes)
  kInherited,    // a socket on a descriptor of its own; stdio is /dev/null
  kConnectBack,  // the door connects to a port the BBS listens on
};

constexpr int kInheritedFd = 7;

// What each BBS writes for its caller, in the GAP layout.
std::string Gap(const std::string& port, const std::string& name) {
  return testing_support::GapDropFile(
      {.port = port, .rate = "38400", .name = name, .security = "20", .minutes = "60", .graphics = "GR"});
}

std::string Ra200(const std::string& name) {
  std::string s;
  for (int i = 1; i <= 31; ++i)
    s += (i == 1 ? "COM1" : i == 2 ? "38400" : i == 10 ? name : i == 15 ? "20" : i == 19 ? "60" : i == 20 ? "GR" : "") +
         std::string("\r\n");
  return s;
}

std::string Door32(const std::string& handle, const std::string& node, const std::string& name) {
  return "2\r\n" + handle + "\r\n38400\r\nA BBS\r\n1\r\n" + name + "\r\n" + name + "\r\n20\r\n60\r\n1\r\n" + node + "\r\n";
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
  bool telnet;
  std::string drop_file;     // below the scratch directory; "" for none
  std::string drop_content;  // "{fd}" stands for the inherited descriptor
  std::vector<std::string> command;
  std::vector<std::string> env;
  std::string cwd;   // below the scratch directory; "" : the door's directory
  std::string node;  // the node the door runs as
};

// The door's node: the demo node with the caller known, so the visit goes
// straight to the offer of the nine listings.
class Recipes : public ::testing::Test {
 protected:
  void SetUp() override {
    door_dir_ = dir_ / "doors/qzdoor";
    std::filesystem::create_directories(door_dir_);
    std::filesystem::copy(testing_support::SourcePath("demo"), door_dir_, std::filesystem::copy_options::recursive);
    std::filesystem::create_directory(dir_ / "bin");
    door_ = dir_ / "bin/qzdoor";
    std::filesystem::copy_file(testing_support::BinPath("qzdoor"), door_);
    WriteFile(door_dir_ + "/QZUSERS.DAT", testing_support::UserRecordBytes("John Smith", '?'));
  }

  // Starts the command with the line the recipe names; returns the
  // caller's end of the line.
  pid_t Start(const Recipe& r, int& caller) {
    int door_end = -1, listener = -1;
    std::string port;
    switch (r.line) {
      case Line::kPty: {
        int slave = -1;
        if (openpty(&caller, &slave, nullptr, nullptr, nullptr) != 0) return -1;
        door_end = slave;
        break;
      }
      case Line::kSocketStdio:
      case Line::kInherited: {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return -1;
        caller = sv[1];
        door_end = sv[0];
        break;
      }
      case Line::kConnectBack: {
        sockaddr_in a{};
        listener = testing_support::LoopbackSocket(1, a);
        if (listener < 0) return -1;
        port = std::to_string(ntohs(a.sin_port));
        break;
      }
    }
    fcntl(caller, F_SETFD, FD_CLOEXEC);
    if (listener >= 0) fcntl(listener, F_SETFD, FD_CLOEXEC);
    std::map<std::string, std::string> with = {{"{fd}", std::to_string(kInheritedFd)}, {"{port}", port}};
    if (!r.drop_file.empty()) {
      std::filesystem::create_directories(std::filesystem::path(dir_ / r.drop_file).parent_path());
      WriteFile(dir_ / r.drop_file, Replace(r.drop_content, with));
    }
    // Everything the child needs is made before fork.
    std::vector<std::string> args, env;
    for (const auto& a : r.command) args.push_back(Replace(a, with));
    for (char** e = environ; *e; ++e) {
      std::string v(*e);
      if (v.rfind("FOSSIL=", 0) != 0 && v.rfind("QZDOOR_UTF8=", 0) != 0 && v.rfind("XV_DEBUG=", 0) != 0) env.push_back(v);
    }
    for (const auto& e : r.env) env.push_back(Replace(e, with));
    env.push_back("XV_DEBUG=on");  // the debug log's name shows the node
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string cwd = r.cwd.empty() ? door_dir_ : r.cwd == "/" ? "/" : dir_ / r.cwd;
    std::string slave_name = r.line == Line::kPty ? ttyname(door_end) : "";
    pid_t pid = fork();
    if (pid == 0) {
      setsid();  // the door must not find the test's terminal
      int null_fd = open("/dev/null", O_RDWR);
      switch (r.line) {
        case Line::kPty: {
          // Opened again after setsid, so the pty is the door's terminal.
          int tty = open(slave_name.c_str(), O_RDWR);
          for (int fd = 0; fd < 3; ++fd) dup2(tty, fd);
          break;
        }
        case Line::kSocketStdio:
          dup2(door_end, 0);
          dup2(door_end, 1);
          dup2(null_fd, 2);
          break;
        case Line::kInherited:
          dup2(door_end, kInheritedFd);
          for (int fd = 0; fd < 3; ++fd) dup2(null_fd, fd);
          break;
        case Line::kConnectBack:
          for (int fd = 0; fd < 3; ++fd) dup2(null_fd, fd);
          break;
      }
      if (chdir(cwd.c_str()) != 0) _exit(126);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    if (door_end >= 0) close(door_end);
    if (r.line == Line::kConnectBack) {
      pollfd p{listener, POLLIN, 0};
      caller = poll(&p, 1, 20000) > 0 ? accept(listener, nullptr, nullptr) : -1;
      close(listener);
    }
    return pid;
  }

  // The caller waits for the offer, says N and reads to the end.
  std::string Call(int caller) {
    std::string seen;
    char buf[4096];
    bool answered = false;
    for (;;) {
      pollfd p{caller, POLLIN, 0};
      if (poll(&p, 1, 20000) <= 0) break;
      ssize_t n = read(caller, buf, sizeof buf);
      if (n <= 0) break;
      seen.append(buf, static_cast<std::size_t>(n));
      if (!answered && seen.find("Download them? ") != std::string::npos) {
        answered = write(caller, "N", 1) == 1;
      }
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

  void RunRecipe(const Recipe& r) {
    SCOPED_TRACE(r.name);
    for (const auto& e : std::filesystem::directory_iterator(dir_ / "bin"))
      if (e.path().filename() != "qzdoor") std::filesystem::remove(e.path());
    int caller = -1;
    pid_t pid = Start(r, caller);
    ASSERT_GT(pid, 0);
    ASSERT_GE(caller, 0);
    std::string seen = Call(caller);
    close(caller);
    EXPECT_EQ(Wait(pid), 0) << seen;
    EXPECT_NE(seen.find(" updated listing files.  Download them? "), std::string::npos) << seen;
    bool negotiated = seen.find("\xFF\xFB") != std::string::npos || seen.find("\xFF\xFD") != std::string::npos;
    EXPECT_EQ(negotiated, r.telnet);
    // Beside the program, unless the recipe names a log directory.
    std::string log_dir = dir_ / "bin";
    for (const auto* words : {&r.command, &r.env})
      for (const auto& w : *words)
        if (w.rfind("QZDOOR_LOG_DIR=", 0) == 0) log_dir = w.substr(std::string("QZDOOR_LOG_DIR=").size());
    EXPECT_TRUE(testing_support::FileExists(log_dir + "/DEBUG00" + r.node + ".XVD")) << "node " << r.node << " in " << log_dir;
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
    return {{"/srv/qzdoor", door_dir_}, {"/usr/bin/qzdoor", door_}, {"/var/log/", dir_ / "var/log/"}, {"/run/", dir_ / "run/"}};
  }

  TempDir dir_;
  std::string door_dir_, door_;
};

TEST_F(Recipes, Synchronet) {
  RunRecipe({"standard I/O: qzdoor %f /N%#", Line::kPty, false, "sbbs/node3/DOOR.SYS", Gap("COM1:", "JOHN SMITH"),
             {door_, dir_ / "sbbs/node3/DOOR.SYS", "/N3"}, {}, "", "3"});
  RunRecipe({"socket, DOOR32.SYS: qzdoor %f /N%#", Line::kInherited, true, "sbbs/node4/DOOR32.SYS",
             Door32("{fd}", "4", "JOHN SMITH"), {door_, dir_ / "sbbs/node4/DOOR32.SYS", "/N4"}, {}, "", "4"});
  RunRecipe({"socket, DOOR.SYS: /usr/bin/env FOSSIL=COM1=fd:%H+telnet qzdoor %f /N%#", Line::kInherited, true,
             "sbbs/node5/DOOR.SYS", Gap("COM1:", "JOHN SMITH"),
             {"/usr/bin/env", "FOSSIL=COM1=fd:{fd}+telnet", door_, dir_ / "sbbs/node5/DOOR.SYS", "/N5"}, {}, "", "5"});
}

TEST_F(Recipes, Enigma) {
  RunRecipe({"io: stdio, args {dropFilePath} /N{node}", Line::kPty, false, "enigma/drop/node2/DOOR.SYS",
             Gap("COM1:", "JOHN SMITH"), {door_, dir_ / "enigma/drop/node2/DOOR.SYS", "/N2"}, {}, "", "2"});
  RunRecipe({"io: socket, cmd /usr/bin/env, args FOSSIL=COM1=tcp:127.0.0.1:{srvPort} qzdoor {dropFilePath} /N{node}",
             Line::kConnectBack, false, "enigma/drop/node6/DOOR.SYS", Gap("COM1:", "JOHN SMITH"),
             {"/usr/bin/env", "FOSSIL=COM1=tcp:127.0.0.1:{port}", door_, dir_ / "enigma/drop/node6/DOOR.SYS", "/N6"}, {},
             "", "6"});
}

TEST_F(Recipes, Wwiv) {
  // WWIV starts a door in its own directory and writes COM1 without a colon.
  std::filesystem::create_directories(dir_ / "wwiv");
  RunRecipe({"/usr/bin/env -C DOORDIR qzdoor %R /N%N", Line::kPty, false, "wwiv/e/1/temp/DOOR.SYS", Ra200("John Smith"),
             {"/usr/bin/env", "-C", door_dir_, door_, dir_ / "wwiv/e/1/temp/DOOR.SYS", "/N1"}, {}, "wwiv", "1"});
}

TEST_F(Recipes, Magicka) {
  std::string script = testing_support::SourcePath("contrib/magicka/qzdoor-magicka.sh");
  std::vector<std::string> env = {"MAGICKA_DIR=" + dir_ / "magicka", "QZDOOR_DIR=" + door_dir_, "QZDOOR=" + door_};
  std::filesystem::create_directories(dir_ / "magicka");
  RunRecipe({"stdio mode: qzdoor-magicka.sh NODE", Line::kPty, false, "magicka/node3/door.sys", Gap("COM1:", "JOHN SMITH"),
             {"/bin/sh", script, "3"}, env, "magicka", "3"});
  RunRecipe({"socket inheritance: qzdoor-magicka.sh NODE SOCKET", Line::kInherited, true, "magicka/node4/door.sys",
             Gap("COM1:", "JOHN SMITH"), {"/bin/sh", script, "4", "{fd}"}, env, "magicka", "4"});
}

TEST_F(Recipes, Mystic) {
  // The node from DOOR32.SYS line 11, the name of the file in another case.
  RunRecipe({"D3: qzdoor %PDOOR32.SYS", Line::kInherited, true, "mystic/temp7/door32.sys", Door32("{fd}", "7", "JOHN SMITH"),
             {door_, dir_ / "mystic/temp7/DOOR32.SYS"}, {}, "", "7"});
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
  EXPECT_NE(std::find(environment.begin(), environment.end(),
                      Replace("QZDOOR_WATCH_DIR=/run/" + UnitValue("qzdoor@.service", "RuntimeDirectory"), Installed())),
            environment.end());
  std::filesystem::create_directories(Replace("/var/log/" + UnitValue("qzdoor@.service", "LogsDirectory"), Installed()));
  std::filesystem::create_directories(Replace("/run/" + UnitValue("qzdoor@.service", "RuntimeDirectory"), Installed()));
  // The demo's remote caller is the node's caller.
  WriteFile(door_dir_ + "/QZUSERS.DAT", testing_support::UserRecordBytes("Remote Caller", '?'));
  RunRecipe({"qzdoor@.service", Line::kSocketStdio, true, "", "", command, environment, "", "2"});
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
  RunRecipe({"inetd.conf line", Line::kSocketStdio, true, "", "", command, {}, "/", "2"});
}

TEST_F(Recipes, DropDirectoryOnAPathBeginningWithSlashN) {
  // As a drop directory on a share mounted at /nfs would be.
  std::string top = "/nqz-recipe-" + std::to_string(getpid());
  if (mkdir(top.c_str(), 0755) != 0) GTEST_SKIP() << "cannot make " << top << " here";
  WriteFile(top + "/DOOR.SYS", Gap("COM1:", "JOHN SMITH"));
  RunRecipe({"qzdoor /n.../node1", Line::kPty, false, "", "", {door_, top}, {}, "", "1"});
  std::filesystem::remove_all(top);
}

}  // namespace
