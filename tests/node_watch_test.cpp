// The node watch end to end: real doors on socket callers publish their
// screens; `qzdoor --watch` in a tmux pane draws them and steers them;
// `qzdoor --nodes` lists them. A raw client speaking the protocol is the
// reference: what it gets is the door's video buffer.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "door/user_file.h"
#include "platform/host/host_machine.h"
#include "support/test_support.h"
#include "support/tmux_pane.h"
#include "watch/node_publisher.h"
#include "watch/watch_protocol.h"

namespace {

using namespace testing_support;

long NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string DropFile(const std::string& name, const std::string& location) {
  std::string s = "COM1:\r\n";
  for (int i = 2; i <= 21; ++i) {
    std::string v = i == 5 ? "38400" : i == 10 ? name : i == 11 ? location : i == 19 ? "30" : i == 20 ? "GR" : "";
    s += v + "\r\n";
  }
  return s;
}

const std::string kQuestion = "You have 2 updated listing files.  Download them? ";
const std::string kWelcome = "Welcome to the listing door";

// One node's directory: the program, its configuration, listings, a drop
// file. A known caller goes straight to the question; a new one sees the
// welcome file (which waits for Enter) and the demonstration offer first.
struct Node {
  Node(const std::string& name, bool known, const std::string& location = "SOMEWHERE") {
    door = dir / "qzdoor";
    std::filesystem::copy_file(BinPath("qzdoor"), door);
    std::filesystem::create_directory(dir / "node");
    std::filesystem::create_directory(dir / "lists");
    WriteFile(dir / "lists/qzlist15.txt", "a");
    WriteFile(dir / "lists/qzlist16.txt", "b");
    WriteFile(dir / "qzdoor.cfg", dir / "lists" + "\nqzlist*.*\n\ntrue\ntrue\ntrue\n" + dir / "lists/qzlist15.txt\n");
    WriteFile(dir / "node/DOOR.SYS", DropFile(name, location));
    WriteFile(dir / "QZNEWUSE.ANS", "\x1B[1;33m" + kWelcome + "\x1B[0;36m, press Enter\x1B[5;35m \x01\r\n");
    if (known) {
      door::UserRecord rec;
      // The user file holds the name as the door writes it.
      std::string proper = name;
      for (std::size_t i = 0; i < proper.size(); ++i)
        if (i > 0 && proper[i - 1] != ' ' && proper[i] >= 'A' && proper[i] <= 'Z')
          proper[i] = static_cast<char>(proper[i] + 32);
      rec.Name = proper;
      rec.LastDownload = door::DateTime{1995, 1, 1, 0, 0, 0};
      auto bytes = door::EncodeUserRec(rec);
      WriteFile(dir / "QZUSERS.DAT", std::string(bytes.begin(), bytes.end()));
    }
  }
  TempDir dir;
  std::string door;
};

// The door running, on one end of a socket pair; the test is its caller.
class Door {
 public:
  Door(const Node& node, const std::string& runtime_dir, const std::vector<std::string>& args,
       std::vector<std::string> env = {}) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
    line_ = fds[1];
    out_ = node.dir / "out";
    pid_ = fork();
    if (pid_ == 0) {
      int in = open("/dev/null", O_RDONLY);
      int out = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(in, 0);
      dup2(out, 1);
      dup2(out, 2);
      int line = dup(fds[0]);  // without close-on-exec
      setsid();
      if (chdir(node.dir.path().c_str()) != 0) _exit(126);
      std::string fossil = "FOSSIL=COM1=fd:" + std::to_string(line);
      std::string xdg = "XDG_RUNTIME_DIR=" + runtime_dir;
      putenv(fossil.data());
      putenv(xdg.data());
      unsetenv("QZDOOR_WATCH_DIR");
      unsetenv("QZDOOR_WATCH_GROUP");
      for (auto& e : env) putenv(e.data());
      std::vector<char*> argv{const_cast<char*>(node.door.c_str())};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(node.door.c_str(), argv.data());
      _exit(127);
    }
    close(fds[0]);
  }
  ~Door() {
    if (pid_ > 0 && code_ < 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (line_ >= 0) close(line_);
  }
  // What the caller has been sent, once text is among it (or the bound passed).
  const std::string& ReadUntil(const std::string& text) {
    long until = NowMs() + 20000;
    while (seen_.find(text) == std::string::npos && NowMs() < until) {
      pollfd p{line_, POLLIN, 0};
      if (poll(&p, 1, 200) <= 0) continue;
      char buf[4096];
      ssize_t n = read(line_, buf, sizeof buf);
      if (n <= 0) break;
      seen_.append(buf, static_cast<std::size_t>(n));
    }
    return seen_;
  }
  bool Saw(const std::string& text) { return ReadUntil(text).find(text) != std::string::npos; }
  void Type(const std::string& keys) {
    ASSERT_EQ(write(line_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  // The exit code, -1 when the door is still running after the bound.
  int Wait() {
    long until = NowMs() + 20000;
    while (code_ < 0 && NowMs() < until) {
      // The line is drained, so the door's last output never holds it up.
      ReadUntil("\x01never\x01");
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_)
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return code_;
  }
  std::string Output() const { return ReadFile(out_); }
  bool Running() {
    if (code_ >= 0) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return false;
    }
    return true;
  }

 private:
  pid_t pid_ = -1;
  int line_ = -1;
  int code_ = -1;
  std::string out_;
  std::string seen_;
};

int ConnectTo(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

std::string Hello(char purpose, uint8_t version = 1) {
  std::string p = "QZW";
  p.push_back(static_cast<char>(version));
  p.push_back(purpose);
  return watch::Message('H', p);
}

// A watcher that speaks the protocol itself: the latest page it was sent
// is the door's video buffer.
class RawWatcher {
 public:
  explicit RawWatcher(const std::string& path) : fd_(ConnectTo(path)) {
    if (fd_ >= 0) Send(watch::Hello('W'));
  }
  ~RawWatcher() {
    if (fd_ >= 0) close(fd_);
  }
  bool connected() const { return fd_ >= 0; }
  void Send(const std::string& m) {
    if (fd_ >= 0) (void)!write(fd_, m.data(), m.size());
  }
  // Takes what came within ms; after each page it asks for the next.
  void Pump(int ms) {
    long until = NowMs() + ms;
    do {
      pollfd p{fd_, POLLIN, 0};
      if (fd_ < 0 || poll(&p, 1, 20) <= 0) continue;
      char buf[8192];
      ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) {
        closed = true;
        return;
      }
      reader_.Feed(buf, static_cast<std::size_t>(n));
      watch::Reader::Msg m;
      while (reader_.Next(m) > 0) {
        if (m.type == 'V') hello = m.payload;
        if (m.type == 'F' && watch::ParseFrame(m.payload, frame)) {
          ++pages;
          Send(watch::Message('R', ""));
        }
        if (m.type == 'E') exit_code = static_cast<uint8_t>(m.payload[0]) | static_cast<uint8_t>(m.payload[1]) << 8;
      }
    } while (NowMs() < until);
  }
  std::string Row(int row) const {
    std::string s;
    for (int c = 0; c < 80 && frame.cells.size() == 4000; ++c) s.push_back(frame.cells[((row - 1) * 80 + c) * 2]);
    return s;
  }
  bool Shows(const std::string& text) {
    for (int r = 1; r <= 25; ++r)
      if (Row(r).find(text) != std::string::npos) return true;
    return false;
  }

  watch::Frame frame;
  std::string hello;
  int pages = 0;
  int exit_code = -1;
  bool closed = false;

 private:
  int fd_;
  watch::Reader reader_;
};

class NodeWatch : public ::testing::Test {
 protected:
  // A peer that went away must fail a write, not end the test.
  void SetUp() override { signal(SIGPIPE, SIG_IGN); }
  std::string SocketPath(const std::string& node = "001") { return runtime_ / "qzdoor" + "/node" + node + ".sock"; }
  // A peer as nobody in group gid says hello to node 001; its answer code:
  // 0 refused (closed without a word), 1 answered, 2 could not connect.
  int AsNobody(gid_t gid) {
    pid_t pid = fork();
    if (pid == 0) {
      if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(65534) != 0) _exit(9);
      int fd = ConnectTo(SocketPath());
      if (fd < 0) _exit(2);
      std::string h = Hello('N');
      (void)!write(fd, h.data(), h.size());
      pollfd q{fd, POLLIN, 0};
      char buf[16];
      if (poll(&q, 1, 5000) <= 0) _exit(3);
      _exit(read(fd, buf, sizeof buf) > 0 ? 1 : 0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  bool Published(const std::string& node = "001") {
    return WaitFor([&] { return FileExists(SocketPath(node)); });
  }
  RunResult Nodes() {
    return testing_support::Run(BinPath("qzdoor"), {"--nodes"}, runtime_.path(),
                                {"XDG_RUNTIME_DIR=" + runtime_.path()});
  }
  // The pane shows what the raw watcher was last sent, cell for cell.
  ::testing::AssertionResult PaneShowsPage(Tmux& tmux, RawWatcher& raw) {
    std::string diff;
    bool same = WaitFor([&] {
      raw.Pump(30);
      return (diff = CompareWithPage(tmux.Capture(), raw.frame.cells, 25, 80)).empty();
    });
    if (same) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << diff << "\n" << tmux.Capture();
  }
  void StartWatcher(Tmux& tmux, const std::string& args) {
    tmux.Start("env XDG_RUNTIME_DIR=" + Quote(runtime_.path()) + " LANG=C.UTF-8 " + Quote(BinPath("qzdoor")) +
                   " --watch " + args + "; echo $? > " + Quote(tmux.Path("rc")) + "; stty -a > " +
                   Quote(tmux.Path("stty.tmp")) + "; mv " + Quote(tmux.Path("stty.tmp")) + " " +
                   Quote(tmux.Path("stty")),
               80, 26);
  }
  TempDir runtime_;
};

TEST_F(NodeWatch, WatcherShowsAndSteersTheVisit) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  Node node("JOHN DOE", false);
  Door door(node, runtime_.path(), {node.dir / "node"});
  ASSERT_TRUE(door.Saw(kWelcome));
  ASSERT_TRUE(Published());
  struct stat st {};
  ASSERT_EQ(stat((runtime_ / "qzdoor").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(SocketPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  Tmux tmux;
  StartWatcher(tmux, "1");
  RawWatcher raw(SocketPath());
  ASSERT_TRUE(raw.connected());
  raw.Pump(100);
  EXPECT_EQ(raw.hello, std::string("QZW\x01") + "001");

  // The welcome file, waiting for Enter.
  EXPECT_TRUE(WaitFor([&] {
    raw.Pump(20);
    return raw.Shows(kWelcome);
  }));
  EXPECT_TRUE(PaneShowsPage(tmux, raw));

  // The demonstration offer.
  door.Type("\r");
  ASSERT_TRUE(door.Saw("demonstration version"));
  EXPECT_TRUE(WaitFor([&] {
    raw.Pump(20);
    return raw.Shows("demonstration version");
  }));
  EXPECT_TRUE(PaneShowsPage(tmux, raw));

  // The scan and the question.
  door.Type("n");
  ASSERT_TRUE(door.Saw(kQuestion));
  EXPECT_TRUE(WaitFor([&] {
    raw.Pump(20);
    return raw.Shows(kQuestion) && raw.Shows("Scanning");
  }));
  EXPECT_TRUE(PaneShowsPage(tmux, raw));

  // F2 at the watcher: the status bar's second page, on the door's screen
  // and on the watcher's.
  std::string bar = raw.Row(24) + raw.Row(25);
  tmux.Keys("F2");
  EXPECT_TRUE(WaitFor([&] {
    raw.Pump(20);
    return raw.Row(24) + raw.Row(25) != bar && raw.Shows("Name : John Doe");
  })) << raw.Row(24)
      << "\n"
      << raw.Row(25);
  EXPECT_TRUE(PaneShowsPage(tmux, raw));

  // A key at the watcher answers the question as a local key.
  tmux.Keys("y");
  ASSERT_TRUE(door.Saw("Please choose a protocol"));
  const std::string& seen = door.ReadUntil("");
  EXPECT_NE(seen.find("Y\b \b", seen.find(kQuestion)), std::string::npos);
  EXPECT_TRUE(WaitFor([&] {
    raw.Pump(20);
    return raw.Shows("Please choose a protocol");
  }));
  EXPECT_TRUE(PaneShowsPage(tmux, raw));

  // The caller picks a protocol; the door ends; the watcher keeps the last
  // screen and says how the door ended.
  door.Type("x");
  EXPECT_EQ(door.Wait(), 0) << door.Output();
  ASSERT_TRUE(WaitFor([&] { return tmux.Ended(); })) << tmux.Capture();
  EXPECT_EQ(tmux.ExitCode(), 0);
  std::string pane = tmux.Capture(true);
  EXPECT_NE(pane.find("Node 001 ended, exit code 0"), std::string::npos) << pane;
  EXPECT_NE(pane.find(" - Terminate - "), std::string::npos) << pane;
  raw.Pump(200);
  EXPECT_EQ(raw.exit_code, 0);
  EXPECT_FALSE(FileExists(SocketPath()));
}

TEST_F(NodeWatch, DetachKeyLeavesTheDoorRunning) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  Node node("JOHN DOE", true);
  Door door(node, runtime_.path(), {node.dir / "node"});
  ASSERT_TRUE(door.Saw(kQuestion));
  ASSERT_TRUE(Published());
  Tmux tmux;
  StartWatcher(tmux, "");  // the only node running
  EXPECT_TRUE(WaitFor([&] { return tmux.Capture().find("Download them?") != std::string::npos; })) << tmux.Capture();
  tmux.Keys("C-]");
  ASSERT_TRUE(WaitFor([&] { return tmux.Ended(); }));
  EXPECT_EQ(tmux.ExitCode(), 0);
  EXPECT_NE(tmux.Capture(true).find("Detached from node 001"), std::string::npos);
  EXPECT_TRUE(door.Running());
  door.Type("n");
  EXPECT_EQ(door.Wait(), 0);
}

// Whatever a watcher does, the caller's visit goes on as before.
struct BadPeer {
  const char* name;
  std::string bytes;            // sent after connecting
  std::size_t read_then_close;  // bytes read before closing, 0: none
};

class BadPeers : public NodeWatch, public ::testing::WithParamInterface<BadPeer> {};

TEST_P(BadPeers, NeverDisturbTheCaller) {
  Node node("JOHN DOE", true);
  Door door(node, runtime_.path(), {node.dir / "node"});
  ASSERT_TRUE(door.Saw(kQuestion));
  ASSERT_TRUE(Published());
  for (int round = 0; round < 3; ++round) {
    int fd = ConnectTo(SocketPath());
    ASSERT_GE(fd, 0);
    const BadPeer& p = GetParam();
    (void)!write(fd, p.bytes.data(), p.bytes.size());
    std::string got;
    long until = NowMs() + 5000;
    bool closed_by_door = false;
    while (NowMs() < until && got.size() < std::max<std::size_t>(p.read_then_close, 1)) {
      pollfd q{fd, POLLIN, 0};
      if (poll(&q, 1, 100) <= 0) continue;
      char buf[512];
      ssize_t n = read(fd, buf, p.read_then_close ? std::min(sizeof buf, p.read_then_close - got.size()) : sizeof buf);
      if (n <= 0) {
        closed_by_door = true;
        break;
      }
      got.append(buf, static_cast<std::size_t>(n));
    }
    if (p.read_then_close == 0) {
      EXPECT_TRUE(closed_by_door) << "the door kept a peer that broke the protocol";
    }
    close(fd);  // mid-page, for the watcher that read part of one
  }
  // A good watcher still gets the screen, and the caller still answers.
  RawWatcher raw(SocketPath());
  EXPECT_TRUE(WaitFor([&] {
    raw.Pump(20);
    return raw.Shows(kQuestion);
  }));
  door.Type("n");
  EXPECT_EQ(door.Wait(), 0) << door.Output();
  const std::string& seen = door.ReadUntil("");
  EXPECT_NE(seen.find("N\b \b", seen.find(kQuestion)), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Peers, BadPeers,
                         ::testing::Values(BadPeer{"Garbage", "GET / HTTP/1.0\r\n\r\n", 0},
                                           BadPeer{"WrongVersion", Hello('W', 2), 0},
                                           BadPeer{"KeyBeforeHello", watch::KeyMessage('y', 0), 0},
                                           BadPeer{"TooLong", std::string("R\xFF\xFF", 3), 0},
                                           BadPeer{"NulKey", Hello('W') + watch::Message('K', std::string(1, '\0')), 0},
                                           BadPeer{"KilledMidPage", Hello('W') + watch::Message('R', ""), 1000}),
                         [](const auto& info) { return std::string(info.param.name); });

// A second door started on a node that a live door publishes says so in
// its debug log and publishes nothing; the first keeps its watchers.
TEST_F(NodeWatch, SecondDoorOnANodePublishesNothing) {
  Node first_node("JOHN DOE", true), second_node("JANE ROE", true);
  Door first(first_node, runtime_.path(), {first_node.dir / "node"});
  ASSERT_TRUE(first.Saw(kQuestion));
  ASSERT_TRUE(Published());
  Door second(second_node, runtime_.path(), {second_node.dir / "node", "/DEBUG"});
  ASSERT_TRUE(second.Saw(kQuestion));
  std::string log = ReadFile(second_node.dir / "DEBUG001.XVD");
  EXPECT_NE(log.find("Another door publishes node 001; this one publishes nothing"), std::string::npos) << log;
  RawWatcher raw(SocketPath());
  EXPECT_TRUE(WaitFor([&] {
    raw.Pump(20);
    return raw.Shows("John Doe") || raw.Shows("JOHN DOE");
  }));
  auto nodes = Nodes();
  EXPECT_EQ(nodes.out.substr(0, 12), "001\tJohn Doe") << nodes.out;
  EXPECT_EQ(std::count(nodes.out.begin(), nodes.out.end(), '\n'), 1) << nodes.out;
  second.Type("n");
  EXPECT_EQ(second.Wait(), 0);
  // The second door's end takes nothing of the first's.
  EXPECT_TRUE(FileExists(SocketPath()));
  first.Type("n");
  EXPECT_EQ(first.Wait(), 0);
}

// A socket left by a door that died is no live door: the next one takes
// the node.
TEST_F(NodeWatch, StaleSocketIsReplaced) {
  std::filesystem::create_directory(runtime_ / "qzdoor");
  chmod((runtime_ / "qzdoor").c_str(), 0755);  // put right as well
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, SocketPath().c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  close(fd);  // the file stays, nobody listens
  ASSERT_LT(ConnectTo(SocketPath()), 0);

  Node node("JOHN DOE", true);
  Door door(node, runtime_.path(), {node.dir / "node"});
  ASSERT_TRUE(door.Saw(kQuestion));
  RawWatcher raw(SocketPath());
  ASSERT_TRUE(raw.connected());
  EXPECT_TRUE(WaitFor([&] {
    raw.Pump(20);
    return raw.Shows(kQuestion);
  }));
  struct stat st {};
  ASSERT_EQ(stat((runtime_ / "qzdoor").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  door.Type("n");
  EXPECT_EQ(door.Wait(), 0);
}

// What a peer of another user gets: nothing, with the socket reachable or not.
TEST_F(NodeWatch, AnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to be another user";
  Node node("JOHN DOE", true);
  Door door(node, runtime_.path(), {node.dir / "node"});
  ASSERT_TRUE(door.Saw(kQuestion));
  ASSERT_TRUE(Published());
  chmod(runtime_.path().c_str(), 0711);
  EXPECT_EQ(AsNobody(65534), 2);  // the directory keeps others out
  // Even where the sysop opened the directory and the socket, the door
  // looks at who is calling.
  chmod((runtime_ / "qzdoor").c_str(), 0711);
  chmod(SocketPath().c_str(), 0666);
  EXPECT_EQ(AsNobody(65534), 0);
  // Root and the door's own user are answered.
  auto nodes = Nodes();
  EXPECT_EQ(std::count(nodes.out.begin(), nodes.out.end(), '\n'), 1) << nodes.out;
  door.Type("n");
  EXPECT_EQ(door.Wait(), 0);
}

// A group the sysop names may watch.
TEST_F(NodeWatch, MembersOfTheNamedGroupMayWatch) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to be another user";
  struct group* g = getgrnam("nogroup");
  if (!g) g = getgrnam("nobody");
  if (!g) GTEST_SKIP() << "no group to name";
  std::string group_name = g->gr_name;
  gid_t gid = g->gr_gid;
  Node node("JOHN DOE", true);
  Door door(node, runtime_.path(), {node.dir / "node"}, {"QZDOOR_WATCH_GROUP=" + group_name});
  ASSERT_TRUE(door.Saw(kQuestion));
  ASSERT_TRUE(Published());
  struct stat st {};
  ASSERT_EQ(stat((runtime_ / "qzdoor").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0750u);
  EXPECT_EQ(st.st_gid, gid);
  ASSERT_EQ(stat(SocketPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  chmod(runtime_.path().c_str(), 0711);
  EXPECT_EQ(AsNobody(gid), 1);
  // A member lists the nodes as the door's user does.
  std::string program = runtime_ / "qzdoor-bin";
  std::filesystem::copy_file(BinPath("qzdoor"), program);
  chmod(program.c_str(), 0755);
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(65534) != 0) _exit(9);
    std::string xdg = "XDG_RUNTIME_DIR=" + runtime_.path();
    putenv(xdg.data());
    execl(program.c_str(), program.c_str(), "--nodes", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string listed;
  char buf[512];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) listed.append(buf, static_cast<std::size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(listed.rfind("001\tJohn Doe\t", 0), 0u) << listed;
  door.Type("n");
  EXPECT_EQ(door.Wait(), 0);
}

TEST_F(NodeWatch, NodesListsEveryRunningNode) {
  struct Caller {
    const char* name;
    const char* location;
    const char* node;
  } callers[] = {{"JOHN DOE", "SOMEWHERE", "/N1"}, {"JANE ROE", "ELSEWHERE", "/N2"}, {"MAX MUSTER", "NOWHERE", "/N3"}};
  std::vector<std::unique_ptr<Node>> nodes;
  std::vector<std::unique_ptr<Door>> doors;
  for (const auto& c : callers) {
    nodes.push_back(std::make_unique<Node>(c.name, true, c.location));
    doors.push_back(std::make_unique<Door>(*nodes.back(), runtime_.path(),
                                           std::vector<std::string>{nodes.back()->dir / "node", c.node}));
  }
  for (auto& d : doors) ASSERT_TRUE(d->Saw(kQuestion));
  auto r = Nodes();
  EXPECT_EQ(r.exit_code, 0);
  std::vector<std::string> lines;
  for (std::size_t at = 0, nl; (nl = r.out.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(r.out.substr(at, nl - at));
  ASSERT_EQ(lines.size(), 3u) << r.out;
  const char* want[] = {"001\tJohn Doe\tSOMEWHERE\t", "002\tJane Roe\tELSEWHERE\t", "003\tMax Muster\tNOWHERE\t"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(lines[i].rfind(want[i], 0), 0u) << lines[i];
    EXPECT_NE(lines[i].find("\tat the question\t"), std::string::npos) << lines[i];
  }
  for (auto& d : doors) d->Type("n");
  for (auto& d : doors) EXPECT_EQ(d->Wait(), 0);
  EXPECT_EQ(Nodes().out, "");
}

// Peers that connect and never say hello are closed after two seconds:
// they cannot hold the slots (16 served, 8 more queued) from watchers.
TEST_F(NodeWatch, SilentPeersAreClosedAndCannotHoldTheSlots) {
  Node node("JOHN DOE", true);
  Door door(node, runtime_.path(), {node.dir / "node"});
  ASSERT_TRUE(door.Saw(kQuestion));
  ASSERT_TRUE(Published());
  std::vector<int> silent;
  for (int i = 0; i < 24; ++i) silent.push_back(ConnectTo(SocketPath()));
  long opened = NowMs();
  // The first of them is closed by the door in time.
  pollfd p{silent.front(), POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 10000), 1);
  char c;
  EXPECT_EQ(read(silent.front(), &c, 1), 0);
  long ms = NowMs() - opened;
  std::printf("[ figure ] a silent peer was closed after %ld ms\n", ms);
  EXPECT_GE(ms, 1900);
  EXPECT_LT(ms, 4000);
  // The queued ones follow; then a watcher is answered and the node listed.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  RawWatcher raw(SocketPath());
  ASSERT_TRUE(raw.connected());
  EXPECT_TRUE(WaitFor([&] {
    raw.Pump(20);
    return !raw.hello.empty();
  }));
  auto nodes = Nodes();
  EXPECT_EQ(nodes.out.rfind("001\tJohn Doe\t", 0), 0u) << nodes.out;
  for (int fd : silent)
    if (fd >= 0) close(fd);
  door.Type("n");
  EXPECT_EQ(door.Wait(), 0);
}

// A watcher sending keys as fast as it can while the caller sits at the
// question: its keys wait 64 at most (the rest dropped and counted in the
// debug log), the door's memory stays flat, and the caller's answer is
// taken in the order it came, not behind the flood.
TEST_F(NodeWatch, AWatchersFloodOfKeysNeverHoldsUpTheCaller) {
#ifdef QZ_SANITIZED
  // AddressSanitizer keeps every freed block in quarantine, so a sanitized
  // door's resident size grows by what it frees; the bound is about what the
  // door keeps.
  static std::string asan = [] {
    const char* was = getenv("ASAN_OPTIONS");
    return std::string("ASAN_OPTIONS=") + (was ? std::string(was) + ":" : "") + "quarantine_size_mb=0";
  }();
  putenv(asan.data());
#endif
  Node node("JOHN DOE", true);
  Door door(node, runtime_.path(), {node.dir / "node", "/DEBUG"});
  ASSERT_TRUE(door.Saw(kQuestion));
  ASSERT_TRUE(Published());
  int pid = 0;
  for (int p : ProcessesIn(node.dir.path())) pid = p;
  ASSERT_GT(pid, 0);
  auto rss_kib = [pid] {
    std::string status = ReadFile("/proc/" + std::to_string(pid) + "/status");
    std::size_t at = status.find("VmRSS:");
    return at == std::string::npos ? -1L : std::atol(status.c_str() + at + 6);
  };
  int fd = ConnectTo(SocketPath());
  ASSERT_GE(fd, 0);
  std::string hello = watch::Hello('W');
  ASSERT_EQ(write(fd, hello.data(), hello.size()), static_cast<ssize_t>(hello.size()));
  // 'q' is no answer at the question.
  std::string flood;
  while (flood.size() < 64 * 1024) flood += watch::KeyMessage('q', 0);
  std::atomic<bool> stop{false};
  std::thread flooder([&] {
    while (!stop) {
      pollfd p[1] = {{fd, POLLOUT, 0}};
      if (poll(p, 1, 50) <= 0) continue;
      if (write(fd, flood.data(), flood.size()) < 0) break;
      char buf[65536];
      while (recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
      }
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  long rss_early = rss_kib();
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  long rss_late = rss_kib();
  long sent = NowMs();
  door.Type("Y");
  bool menu = door.Saw("Please choose a protocol");
  long ms = NowMs() - sent;
  stop = true;
  flooder.join();
  close(fd);
  ASSERT_TRUE(menu);
  std::printf("[ figure ] the caller's answer was taken %ld ms after it was sent; door memory %ld KiB, then %ld KiB\n",
              ms, rss_early, rss_late);
  EXPECT_LT(ms, 500);
  EXPECT_LT(rss_late - rss_early, 2048);
  door.Type("x");
  EXPECT_EQ(door.Wait(), 0);
  std::string log = ReadFile(node.dir / "DEBUG001.XVD");
  EXPECT_NE(log.find("Watchers' keys dropped: "), std::string::npos) << log;
  EXPECT_NE(log.find(", more than 64 were waiting"), std::string::npos);
}

// A watcher that attaches while the door's thread is held up (here the
// caller stopped reading a long welcome file, so the door waits on the
// full line) gets the page as it stands, at once.
TEST_F(NodeWatch, AWatcherGetsTheCurrentPageWhateverTheDoorIsDoing) {
  Node node("JOHN DOE", false);
  std::string welcome;
  for (int i = 0; welcome.size() < 4 * 1024 * 1024; ++i) welcome += "Welcome line " + std::to_string(i) + "\r\n";
  WriteFile(node.dir / "QZNEWUSE.ANS", welcome);
  Door door(node, runtime_.path(), {node.dir / "node"});
  ASSERT_TRUE(door.Saw("Welcome line 0"));
  ASSERT_TRUE(Published());
  // The door fills the line and its buffer, then waits for the caller.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  RawWatcher raw(SocketPath());
  ASSERT_TRUE(raw.connected());
  long attached = NowMs();
  EXPECT_TRUE(WaitFor([&] {
    raw.Pump(20);
    return raw.pages > 0;
  }));
  long ms = NowMs() - attached;
  std::printf("[ figure ] first page %ld ms after the watcher attached\n", ms);
  EXPECT_LT(ms, 1000);
  EXPECT_TRUE(raw.Shows("Welcome line ")) << raw.Row(1) << "\n" << raw.Row(12) << "\n" << raw.Row(23);
}

// While scrolls are held the rows above the bottom one are stale, a page
// the screen never showed: a watcher that comes meanwhile gets a page the
// screen had, the settled one once the door's thread has settled them.
TEST_F(NodeWatch, AWatcherThatComesWhileScrollsAreHeldGetsASettledPage) {
  setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
  unsetenv("QZDOOR_WATCH_DIR");
  platform::host::HostMachine machine(0, nullptr);
  auto started = watch::NodePublisher::Start(machine, "001");
  ASSERT_TRUE(started) << started.why();
  watch::NodePublisher& publisher = *started.value();
  auto& con = machine.console();
  const uint8_t* video = machine.memory().At(platform::Linear(con.VideoSegment(), 0));
  auto page = [&] { return std::string(reinterpret_cast<const char*>(video), 4000); };
  for (int i = 0; i < 30; ++i) con.Write("row " + std::to_string(i) + "\r\n");
  const std::string before = page();
  con.HoldScrolls();
  for (int i = 30; i < 35; ++i) con.Write("row " + std::to_string(i) + "\r\n");
  con.Write("row 35");
  const std::string unsettled = page();
  ASSERT_NE(unsettled, before);

  RawWatcher raw(SocketPath());
  ASSERT_TRUE(raw.connected());
  // Long enough for the publisher's thread to have taken the hello.
  raw.Pump(60);
  EXPECT_TRUE(raw.pages == 0 || raw.frame.cells == before) << raw.Row(20);
  con.ReleaseScrolls();
  const std::string settled = page();
  ASSERT_NE(settled, unsettled);
  ASSERT_NE(settled, before);
  publisher.Flush();  // the door's next wait
  ASSERT_TRUE(WaitFor([&] {
    raw.Pump(20);
    EXPECT_TRUE(raw.pages == 0 || raw.frame.cells == settled || raw.frame.cells == before) << raw.Row(20);
    return raw.pages > 0 && raw.frame.cells == settled;
  }));
}

}  // namespace
