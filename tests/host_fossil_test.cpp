// The host's FOSSIL driver on real sockets and ptys.
#include "platform/host/events/idle_wait.h"
#include "platform/host/events/signals.h"
#include "platform/host/line/fossil_driver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/memory.h"
#include "platform/registers.h"
#include "support/test_support.h"

namespace {

using platform::Registers;
using platform::host::HostFossil;
using platform::host::LineKind;
using platform::host::ParsePortTable;

constexpr uint16_t kSeg = 0x2000;

struct Driver {
  explicit Driver(const std::string& table) : fossil(memory, ParsePortTable(table, true)) {}
  // AX after the call, or -1 when no driver answered.
  int Call(uint8_t ah, uint16_t port = 0, uint8_t al = 0) {
    Registers r;
    r.ax = static_cast<uint16_t>((ah << 8) | al);
    r.dx = port;
    return fossil.Answer(r) ? r.ax : -1;
  }
  bool Init(uint16_t port = 0) { return Call(0x04, port) == 0x1954; }
  // As a waiting door asks: its idle call first, then the status.
  int Status(uint16_t port = 0) {
    platform::host::NoteIdleCall();
    return Call(0x03, port);
  }
  bool Carrier() { return (Status() & 0x80) != 0; }
  bool Waiting() { return (Status() & 0x0100) != 0; }
  std::size_t Write(const std::string& text, uint16_t port = 0) {
    for (std::size_t i = 0; i < text.size(); ++i)
      memory.Poke(kSeg, static_cast<uint16_t>(i), static_cast<uint8_t>(text[i]));
    Registers r;
    r.ax = 0x1900;
    r.cx = static_cast<uint16_t>(text.size());
    r.es = kSeg;
    r.di = 0;
    r.dx = port;
    fossil.Answer(r);
    return r.ax;
  }
  void WriteAll(const std::string& text) {
    std::size_t at = 0;
    while (at < text.size()) at += Write(text.substr(at, 255));
  }
  // What the door reads, waiting up to bound_ms for count bytes; then a
  // short look for any byte more, which would be one too many.
  std::string ReadCount(std::size_t count, int bound_ms = 10000) {
    std::string got;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(bound_ms);
    while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
      if (Waiting())
        got.push_back(static_cast<char>(Call(0x02)));
      else
        usleep(1000);
    }
    for (int i = 0; i < 20; ++i) {
      while (Waiting()) got.push_back(static_cast<char>(Call(0x02)));
      usleep(1000);
    }
    return got;
  }
  // True once cond holds, polling up to bound_ms.
  static bool Eventually(const std::function<bool()>& cond, int bound_ms = 10000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(bound_ms);
    while (!cond()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      usleep(1000);
    }
    return true;
  }
  platform::Memory memory;
  HostFossil fossil;
};

// Reads from a descriptor what arrives within a short while.
std::string Drain(int fd, int quiet_ms = 100) {
  std::string got;
  char buf[65536];
  pollfd p{fd, POLLIN, 0};
  while (poll(&p, 1, quiet_ms) > 0) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

// Reads from a descriptor until it has count bytes (or nothing comes for 10 s).
std::string ReadCount(int fd, std::size_t count) {
  std::string got;
  char buf[65536];
  pollfd p{fd, POLLIN, 0};
  while (got.size() < count && poll(&p, 1, 10000) > 0) {
    ssize_t n = read(fd, buf, std::min(sizeof buf, count - got.size()));
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

void Put(int fd, const std::string& s) { ASSERT_EQ(write(fd, s.data(), s.size()), static_cast<ssize_t>(s.size())); }

struct Pair {
  Pair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0); }
  ~Pair() {
    for (int fd : fds)
      if (fd >= 0) close(fd);
  }
  std::string Table(const std::string& suffix = "") { return "COM1=fd:" + std::to_string(fds[0]) + suffix; }
  int door() const { return fds[0]; }
  int caller() const { return fds[1]; }
  int fds[2] = {-1, -1};
};

// COM2 listening on a free loopback port, and a caller who dials it until
// the driver's init has taken the call; caller is -1 when none got through.
struct ListenLine {
  ListenLine() {
    sockaddr_in at{};
    int probe = testing_support::LoopbackSocket(-1, at);
    if (probe < 0) return;
    close(probe);
    driver = std::make_unique<Driver>("COM2=listen:127.0.0.1:" + std::to_string(ntohs(at.sin_port)));
    int dialled = -1;
    std::thread dial([&] {
      for (int i = 0; i < 200 && dialled < 0; ++i) {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        if (connect(s, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0) {
          dialled = s;
        } else {
          close(s);
          usleep(10000);
        }
      }
    });
    bool taken = driver->Init(1);
    dial.join();
    if (taken)
      caller = dialled;
    else if (dialled >= 0)
      close(dialled);
  }
  std::unique_ptr<Driver> driver;
  int caller = -1;
};

TEST(HostFossilTable, Entries) {
  auto t = ParsePortTable(
      "COM1=fd:5  COM2=stdio+telnet\tcom3=tty:/dev/ttyS0 COM4=tcp:bbs.example:23 COM5=listen:[::1]:2323+TELNET", true);
  EXPECT_TRUE(t.errors.empty());
  ASSERT_EQ(t.ports.size(), 5u);
  EXPECT_EQ(t.ports[0].kind, LineKind::kFd);
  EXPECT_EQ(t.ports[0].fd, 5);
  EXPECT_FALSE(t.ports[0].telnet);
  EXPECT_EQ(t.ports[1].kind, LineKind::kStdio);
  EXPECT_TRUE(t.ports[1].telnet);
  EXPECT_EQ(t.ports[2].path, "/dev/ttyS0");
  EXPECT_EQ(t.ports[3].host, "bbs.example");
  EXPECT_EQ(t.ports[3].port, "23");
  EXPECT_EQ(t.ports[4].kind, LineKind::kListen);
  EXPECT_EQ(t.ports[4].host, "::1");
  EXPECT_TRUE(t.ports[4].telnet);
  EXPECT_EQ(t.Find(5), nullptr);

  auto unset = ParsePortTable("", false);
  ASSERT_NE(unset.Find(7), nullptr);
  EXPECT_EQ(unset.Find(7)->kind, LineKind::kStdio);
  EXPECT_EQ(ParsePortTable("", true).Find(0), nullptr);
}

TEST(HostFossilTable, Utf8InAnyOrderWithTelnet) {
  auto t = ParsePortTable("COM1=fd:5+utf8 COM2=stdio+telnet+utf8 COM3=stdio+UTF8+Telnet COM4=tcp:h:23+telnet", true);
  EXPECT_TRUE(t.errors.empty());
  ASSERT_EQ(t.ports.size(), 4u);
  EXPECT_EQ(t.ports[0].fd, 5);
  EXPECT_TRUE(t.ports[0].utf8);
  EXPECT_FALSE(t.ports[0].telnet);
  for (uint16_t port : {1, 2}) {
    EXPECT_EQ(t.ports[port].kind, LineKind::kStdio);
    EXPECT_TRUE(t.ports[port].utf8);
    EXPECT_TRUE(t.ports[port].telnet);
  }
  EXPECT_FALSE(t.ports[3].utf8);
  EXPECT_FALSE(ParsePortTable("", false).Find(0)->utf8);
}

TEST(HostFossilTable, MalformedEntriesLeaveTheirPortWithoutADriver) {
  const char* bad[] = {"COM1=fd:x",
                       "COM1=fd:",
                       "COM1=tty:/tmp/x",
                       "COM1=tcp:host",
                       "COM1=tcp:host:99999",
                       "COM1=listen::23",
                       "COM1=serial",
                       "COM1=",
                       "COM1=stdio COM1=stdio",
                       "COM1=stdio+telnet+telnet",
                       "COM1=stdio+utf8+utf8",
                       "COM1=+utf8",
                       "COM1=stdio+utf",
                       "COM1=stdio+utf8x"};
  for (const char* value : bad) {
    auto t = ParsePortTable(value, true);
    EXPECT_EQ(t.Find(0), nullptr) << value;
    ASSERT_EQ(t.errors.size(), 1u) << value;
    EXPECT_NE(t.errors[0].find("COM1 has no driver"), std::string::npos) << t.errors[0];
  }
  auto t = ParsePortTable("COM0=stdio PORT=stdio COM2=stdio", true);
  EXPECT_EQ(t.errors.size(), 2u);
  EXPECT_NE(t.Find(1), nullptr);
}

TEST(HostFossil, NoDriverForAPortOutsideTheTable) {
  Pair p;
  Driver d(p.Table());
  EXPECT_EQ(d.Call(0x1C, 0xFF), 0x1954);  // the probe finds a driver
  EXPECT_EQ(d.Call(0x1C, 1), -1);
  EXPECT_EQ(d.Call(0x03, 1), -1);
  Driver none("");
  EXPECT_EQ(none.Call(0x04, 0xFF), -1);
  Driver closed("COM1=fd:987");
  EXPECT_FALSE(closed.Init());
}

TEST(HostFossil, BytesBothWaysInOrder) {
  Pair p;
  Driver d(p.Table());
  ASSERT_TRUE(d.Init());
  EXPECT_TRUE(d.Carrier());
  EXPECT_FALSE(d.Waiting());
  EXPECT_NE(d.Status() & 0x4000, 0);  // output buffer empty

  std::string big;
  for (int i = 0; i < 1 << 20; ++i) big.push_back(static_cast<char>(i * 7 % 256));
  std::string received;
  std::thread reader([&] {
    char buf[65536];
    while (received.size() < big.size()) {
      ssize_t n = read(p.caller(), buf, sizeof buf);
      if (n <= 0) break;
      received.append(buf, static_cast<std::size_t>(n));
    }
  });
  d.WriteAll(big);
  EXPECT_TRUE(d.fossil.Flush(0, 10000));
  reader.join();
  EXPECT_TRUE(received == big);

  std::string in;
  for (int i = 0; i < 256; ++i) in.push_back(static_cast<char>(i));
  Put(p.caller(), in);
  EXPECT_EQ(d.ReadCount(in.size()), in);
  EXPECT_EQ(d.Call(0x0B, 0, 'Q'), 1);
  EXPECT_EQ(Drain(p.caller()), "Q");
}

// What the door gathered is on the line by the time its idle wait has
// begun: a wait of 1 ms, well inside the time after which the driver would
// send it anyway, finds it there. A door that never waits still gets its
// output out soon.
TEST(HostFossil, OutputLeavesWhenTheDoorWaits) {
  Pair p;
  Driver d(p.Table());
  ASSERT_TRUE(d.Init());
  auto readable_now = [&] {
    pollfd q{p.caller(), POLLIN, 0};
    return poll(&q, 1, 0) > 0;
  };
  ASSERT_EQ(d.Write("the reaction to a key"), 21u);
  platform::host::WaitForInput(1);
  EXPECT_TRUE(readable_now());
  EXPECT_EQ(Drain(p.caller(), 50), "the reaction to a key");

  ASSERT_EQ(d.Write("a door busy elsewhere"), 21u);
  auto start = std::chrono::steady_clock::now();
  while (!readable_now() && std::chrono::steady_clock::now() - start < std::chrono::seconds(2)) usleep(1000);
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(ms, 1000);
  std::printf("output of a door that does not wait: on the line after %.1f ms\n", ms);
  EXPECT_EQ(Drain(p.caller(), 50), "a door busy elsewhere");
}

TEST(HostFossil, NeverBlocksWhenTheCallerStopsReading) {
  Pair p;
  Driver d(p.Table());
  ASSERT_TRUE(d.Init());
  std::string chunk(255, 'x');
  std::size_t taken = 0;
  int calls = 0;
  for (std::size_t n = 255; n == 255 && calls < 100000; ++calls) taken += n = d.Write(chunk);
  EXPECT_LT(calls, 100000);
  EXPECT_GE(taken, HostFossil::kTransmitBufferSize);
  EXPECT_EQ(d.Status() & 0x4000, 0);
  EXPECT_EQ(d.Write(chunk), 0u);
  // The caller reads again: everything taken arrives.
  std::string got;
  std::thread reader([&] {
    char buf[65536];
    while (got.size() < taken) {
      ssize_t n = read(p.caller(), buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
  });
  EXPECT_TRUE(d.fossil.Flush(0, 10000));
  reader.join();
  EXPECT_EQ(got.size(), taken);
}

// Only a line that is behind refuses the door: one with room for all of it
// takes every block whole, however the driver gathers between its writes
// and whatever the line's encoding makes of the bytes.
TEST(HostFossil, ALineWithRoomTakesEveryBlockWhole) {
  struct Case {
    const char* suffix;
    bool iac_in_text;  // FFh data bytes, which telnet doubles on the line
  };
  for (const Case& c : {Case{"", true}, Case{"+telnet", true}, Case{"+utf8", false}, Case{"+utf8+telnet", false}}) {
    SCOPED_TRACE(c.suffix);
    Pair p;
    // Room in the socket for everything, with nobody reading yet.
    int big = 1 << 20;
    ASSERT_EQ(setsockopt(p.door(), SOL_SOCKET, SO_SNDBUF, &big, sizeof big), 0);
    ASSERT_EQ(setsockopt(p.caller(), SOL_SOCKET, SO_RCVBUF, &big, sizeof big), 0);
    Driver d(p.Table(c.suffix));
    ASSERT_TRUE(d.Init());
    Drain(p.caller());  // telnet's offers
    std::string text, wire;
    for (std::size_t i = 0; text.size() < (160u << 10); ++i) {
      char ch = c.iac_in_text && i % 97 == 0 ? '\xFF' : static_cast<char>(' ' + i % 95);
      text += ch;
      wire += ch;
      if (ch == '\xFF' && std::string(c.suffix).find("telnet") != std::string::npos) wire += ch;
    }
    std::size_t short_blocks = 0;
    for (std::size_t at = 0; at < text.size(); at += 255) {
      std::string block = text.substr(at, 255);
      if (d.Write(block) != block.size()) ++short_blocks;
    }
    EXPECT_EQ(short_blocks, 0u);
    std::string got;
    std::thread reader([&] { got = ReadCount(p.caller(), wire.size()); });
    EXPECT_TRUE(d.fossil.Flush(0, 10000));
    reader.join();
    EXPECT_TRUE(got == wire) << got.size() << " bytes of " << wire.size();
  }
}

// A pty whose reader is slower than the door: the door is refused now and
// then, and every byte it was told the line took arrives, in order. What
// the line held back at the end goes out while the door is busy elsewhere,
// making no call at all.
TEST(HostFossil, APtyBehindItsDoorGetsEveryByteInOrder) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  std::string text;
  for (std::size_t i = 0; text.size() < (1u << 20); ++i) text += static_cast<char>(i * 7 % 256);
  std::string got;
  {
    Driver d("COM1=fd:" + std::to_string(slave));
    ASSERT_TRUE(d.Init());
    std::thread reader([&] {
      char buf[512];
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (got.size() < text.size() && std::chrono::steady_clock::now() < deadline) {
        pollfd q{master, POLLIN, 0};
        if (poll(&q, 1, 100) <= 0) continue;
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
        usleep(100);
      }
    });
    std::size_t refused = 0;
    for (std::size_t at = 0; at < text.size();) {
      std::size_t want = std::min<std::size_t>(255, text.size() - at);
      std::size_t n = d.Write(text.substr(at, want));
      if (n < want) ++refused;
      at += n;
    }
    reader.join();
    std::printf("%zu blocks refused in part or whole on the way\n", refused);
  }
  close(master);
  close(slave);
  EXPECT_TRUE(got == text) << got.size() << " bytes of " << text.size();
}

// A line nobody reads: a door still giving output fills the buffer at its
// own speed, a status call before each piece as the door makes it, so the
// buffer refuses it soon after the line stopped taking bytes. A door that
// only asks the status, waiting for the line to drain, is paced instead of
// spinning.
TEST(HostFossil, AFullLineRefusesSoonAndAPollingDoorIsPaced) {
  Pair p;
  int small = 4096;
  setsockopt(p.door(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  Driver d(p.Table());
  ASSERT_TRUE(d.Init());
  const std::string piece = "a piece\n";
  std::size_t taken = 0;
  auto start = std::chrono::steady_clock::now();
  for (std::size_t n = piece.size(); n == piece.size() && taken < (4u << 20);) {
    d.Call(0x03);
    taken += n = d.Write(piece);
  }
  double fill_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::printf("%zu bytes in pieces of %zu taken in %.1f ms, then refused\n", taken, piece.size(), fill_ms);
  EXPECT_GE(taken, HostFossil::kTransmitBufferSize);
  EXPECT_LT(taken, 4u << 20);
  EXPECT_LT(fill_ms, 2000);

  constexpr int kPolls = 300;
  timespec cpu0{}, cpu1{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu0);
  start = std::chrono::steady_clock::now();
  for (int i = 0; i < kPolls; ++i) EXPECT_EQ(d.Call(0x03) & 0x4000, 0);
  double poll_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu1);
  double cpu_ms = (cpu1.tv_sec - cpu0.tv_sec) * 1e3 + (cpu1.tv_nsec - cpu0.tv_nsec) / 1e6;
  std::printf("%d status calls on the full line: %.1f ms, %.1f ms of it on the CPU\n", kPolls, poll_ms, cpu_ms);
  EXPECT_GE(poll_ms, kPolls / 2);
  EXPECT_LT(cpu_ms, poll_ms / 2);
  // The caller hangs up: the end has nothing to wait for.
  close(p.fds[1]);
  p.fds[1] = -1;
}

TEST(HostFossil, CarrierDropsWhenThePeerClosesOrResets) {
  {
    Pair p;
    Driver d(p.Table());
    ASSERT_TRUE(d.Init());
    Put(p.caller(), "bye");
    close(p.fds[1]);
    p.fds[1] = -1;
    EXPECT_TRUE(Driver::Eventually([&] { return !d.Carrier(); }));
    EXPECT_EQ(d.Call(0x0B, 0, 'x'), 1);  // a dead line swallows output
    EXPECT_NE(d.Status() & 0x4000, 0);
  }
  {
    sockaddr_in a{};
    int listener = testing_support::LoopbackSocket(1, a);
    ASSERT_GE(listener, 0);
    Driver d("COM1=tcp:127.0.0.1:" + std::to_string(ntohs(a.sin_port)));
    ASSERT_TRUE(d.Init());
    int peer = accept(listener, nullptr, nullptr);
    EXPECT_TRUE(d.Carrier());
    linger lg{1, 0};
    setsockopt(peer, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    close(peer);  // RST
    d.WriteAll("after the reset");
    EXPECT_TRUE(Driver::Eventually([&] {
      d.Write("x");
      return !d.Carrier();
    }));
    close(listener);
  }
}

// The door's end of the connection whose other end is peer: the one socket
// of this process bound to the address peer is connected to.
int DoorEndOf(int peer) {
  sockaddr_storage want{}, have{};
  socklen_t want_len = sizeof want;
  if (getpeername(peer, reinterpret_cast<sockaddr*>(&want), &want_len) != 0) return -1;
  for (int fd = 3; fd < 1024; ++fd) {
    socklen_t len = sizeof have;
    if (fd == peer || getsockname(fd, reinterpret_cast<sockaddr*>(&have), &len) != 0) continue;
    sockaddr_storage far{};
    socklen_t far_len = sizeof far;
    // A listening socket has the same address but no peer.
    if (len == want_len && std::memcmp(&have, &want, len) == 0 &&
        getpeername(fd, reinterpret_cast<sockaddr*>(&far), &far_len) == 0)
      return fd;
  }
  return -1;
}

bool NoDelay(int fd) {
  int on = 0;
  socklen_t len = sizeof on;
  return getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &len) == 0 && on != 0;
}

// Small writes (a key's echo) must not wait for the caller's delayed ACK:
// every TCP line the door writes to has Nagle's algorithm off.
TEST(HostFossil, EveryTcpLineSendsWithoutNagle) {
  sockaddr_in a{};
  int listener = testing_support::LoopbackSocket(1, a);
  ASSERT_GE(listener, 0);
  const std::string port = std::to_string(ntohs(a.sin_port));
  {
    Driver d("COM1=tcp:127.0.0.1:" + port);
    ASSERT_TRUE(d.Init());
    int peer = accept(listener, nullptr, nullptr);
    int door = DoorEndOf(peer);
    ASSERT_GE(door, 0);
    EXPECT_TRUE(NoDelay(door)) << "tcp:";
    close(peer);
  }
  {
    int inherited = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(connect(inherited, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    int peer = accept(listener, nullptr, nullptr);
    ASSERT_FALSE(NoDelay(inherited));
    Driver d("COM1=fd:" + std::to_string(inherited));
    ASSERT_TRUE(d.Init());
    EXPECT_TRUE(NoDelay(inherited)) << "an inherited TCP socket";
    close(peer);
    close(inherited);
  }
  close(listener);
  {
    ListenLine l;
    ASSERT_GE(l.caller, 0);
    int caller = l.caller;
    int door = DoorEndOf(caller);
    ASSERT_GE(door, 0);
    EXPECT_TRUE(NoDelay(door)) << "listen:";
    close(caller);
  }
}

TEST(HostFossil, TcpConnectGivesUpAfterTenSeconds) {
  // A host whose accept queue is full drops the door's SYN: without a
  // timeout the connect would wait out the kernel's retries (minutes).
  sockaddr_in a{};
  int listener = testing_support::LoopbackSocket(0, a);
  ASSERT_GE(listener, 0);
  std::vector<int> fillers;
  for (int i = 0; i < 16; ++i) {
    int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers.push_back(c);
    pollfd p{c, POLLOUT, 0};
    if (poll(&p, 1, 300) == 0) break;  // this one is left waiting: the queue is full
  }
  auto start = std::chrono::steady_clock::now();
  Driver d("COM1=tcp:127.0.0.1:" + std::to_string(ntohs(a.sin_port)));
  EXPECT_FALSE(d.Init());
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("connect to a full accept queue given up after %.1f s\n", seconds);
  EXPECT_GT(seconds, 8.0);
  EXPECT_LT(seconds, 30.0);
  for (int c : fillers) close(c);
  close(listener);
}

TEST(HostFossil, ListenAcceptsOneCaller) {
  ListenLine l;
  ASSERT_GE(l.caller, 0);
  Driver& d = *l.driver;
  int caller = l.caller;
  Put(caller, "hi");
  std::string got;
  for (int i = 0; i < 50 && got.size() < 2; ++i) {
    usleep(2000);
    while (d.Status(1) & 0x0100) got.push_back(static_cast<char>(d.Call(0x02, 1)));
  }
  EXPECT_EQ(got, "hi");
  close(caller);
}

TEST(HostFossil, TelnetNegotiatesEscapesAndStrips) {
  Pair p;
  Driver d(p.Table("+telnet"));
  ASSERT_TRUE(d.Init());
  const std::string iac = "\xFF";
  EXPECT_EQ(Drain(p.caller()), iac + "\xFB\x01" + iac + "\xFB\x03" + iac + "\xFB" + std::string(1, '\0') + iac +
                                   "\xFD\x03" + iac + "\xFD" + std::string(1, '\0'));
  d.WriteAll(
      "a\xFF"
      "b");
  EXPECT_EQ(Drain(p.caller()),
            "a\xFF\xFF"
            "b");

  // Agreement changes nothing; other options are refused; subnegotiation vanishes.
  Put(p.caller(), iac + "\xFD\x01" + iac + "\xFB\x03" + "x" + iac + "\xFD\x18" + iac + "\xFB\x1F" + iac + "\xFA\x1F" +
                      std::string("\x00\x50\x00\x18", 4) + iac + "\xF0" + "y" + iac + iac + "z");
  EXPECT_EQ(d.ReadCount(std::string("xy\xFFz").size()), "xy\xFFz");
  EXPECT_EQ(Drain(p.caller()), iac + "\xFC\x18" + iac + "\xFE\x1F");

  // Enter arrives as CR NUL or CR LF; both become CR, also split over reads.
  Put(p.caller(), std::string("1\r\0"
                              "2\r\n"
                              "3\r",
                              8));
  EXPECT_EQ(d.ReadCount(std::string("1\r2\r3\r").size()), "1\r2\r3\r");
  Put(p.caller(), std::string("\n4\r\r\0", 5));
  EXPECT_EQ(d.ReadCount(std::string("4\r\r").size()), "4\r\r");
  Put(p.caller(), iac);
  EXPECT_EQ(d.ReadCount(0), "");
  Put(p.caller(), "\xFD\x18");
  EXPECT_EQ(d.ReadCount(0), "");
  EXPECT_EQ(Drain(p.caller()), iac + "\xFC\x18");
}

TEST(HostFossil, TelnetRequestFloodFromACallerWhoNeverReadsIsBounded) {
  Pair p;
  Driver d(p.Table("+telnet"));
  ASSERT_TRUE(d.Init());
  // Requests the door refuses, 48 MB of them; the caller reads nothing
  // meanwhile. Each would be answered, but only one answer an option waits.
  constexpr std::size_t kChunk = 3 * 65536, kChunks = 256;
  std::string chunk;
  while (chunk.size() < kChunk) chunk += std::string("\xFF\xFD\x18\xFF\xFB\x18", 6);
  std::atomic<bool> done{false};
  std::thread flood([&] {
    for (std::size_t i = 0; i < kChunks; ++i) {
      std::size_t at = 0;
      while (at < chunk.size()) {
        ssize_t n = write(p.caller(), chunk.data() + at, chunk.size() - at);
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
      }
    }
    done = true;
  });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done && std::chrono::steady_clock::now() < deadline) {
    d.Status();
    d.fossil.Flush(0, 0);
  }
  flood.join();
  while (d.Waiting()) d.Call(0x02);
  EXPECT_FALSE(d.Waiting());
  std::string answered = Drain(p.caller(), 300);
  // What the line and the driver's buffer hold, not an answer a request.
  EXPECT_LT(answered.size(), 4u << 20) << "answers for " << kChunk * kChunks << " bytes of requests";
  EXPECT_EQ(answered.size() % 3, 0u);
  std::printf("telnet flood: %zu bytes of requests, %zu bytes of answers\n", kChunk * kChunks, answered.size());
}

// The door's keys up to and including the first `last` (or 10 s).
std::string KeysUpTo(Driver& d, char last) {
  std::string got;
  for (int i = 0; i < 2000 && (got.empty() || got.back() != last); ++i) {
    if (d.Waiting()) {
      got.push_back(static_cast<char>(d.Call(0x02)));
    } else {
      usleep(5000);
    }
  }
  return got;
}

class Utf8Line : public ::testing::TestWithParam<bool> {};

TEST_P(Utf8Line, CodePage437OutUtf8InComposedWithTelnet) {
  bool telnet = GetParam();
  Pair p;
  Driver d(p.Table(telnet ? "+utf8+telnet" : "+utf8"));
  ASSERT_TRUE(d.Init());
  if (telnet) {
    ASSERT_EQ(ReadCount(p.caller(), 15).size(), 15u);  // the five negotiations
  }

  // The block write and the single character, FFh included: telnet has
  // nothing to double in UTF-8.
  d.WriteAll(
      "\x1B[0;1;34;40m\xC9\xCD\xBB \x84\xFF"
      "e");
  EXPECT_EQ(d.Call(0x0B, 0, 0x0C), 1);
  EXPECT_EQ(d.Call(0x0B, 0, 0x00), 1);
  d.WriteAll("\x1B[2");
  d.WriteAll("J.");
  std::string want = "\x1B[0;1;34;40m╔═╗ ä\u00A0e\x1B[H\x1B[2J\x1B[2J\x1B[H.";
  EXPECT_EQ(ReadCount(p.caller(), want.size()), want);

  const std::string iac = "\xFF";
  Put(p.caller(), "a\xC3");
  EXPECT_EQ(KeysUpTo(d, 'a'), "a");
  Put(p.caller(),
      "\xA4"
      "b");  // the rest of the character in the next read
  EXPECT_EQ(KeysUpTo(d, 'b'),
            "\x84"
            "b");
  Put(p.caller(),
      "€\xC3"
      "c\xE2\x95\x90"
      "d");
  EXPECT_EQ(KeysUpTo(d, 'd'),
            "c\xCD"
            "d");
  if (telnet) {
    // A telnet command in the middle of a character; Enter as CR NUL.
    Put(p.caller(), "\xC3" + iac + "\xF1" + "\xA9" + std::string("\r\0", 2) + "f");
    EXPECT_EQ(KeysUpTo(d, 'f'), "\x82\rf");
  }
}

INSTANTIATE_TEST_SUITE_P(Lines, Utf8Line, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Telnet" : "Plain"; });

TEST(HostFossil, Utf8NeverSplitsWhatOneByteBecomes) {
  Pair p;
  Driver d(p.Table("+utf8"));
  ASSERT_TRUE(d.Init());
  // Form feeds, seven bytes each, until the buffer is full.
  std::string feeds(255, '\x0C');
  std::size_t taken = 0;
  for (std::size_t n = 255, calls = 0; n == 255 && calls < 100000; ++calls) taken += n = d.Write(feeds);
  EXPECT_GE(taken * 7, HostFossil::kTransmitBufferSize - 7);
  std::string got;
  std::thread reader([&] { got = ReadCount(p.caller(), taken * 7); });
  EXPECT_TRUE(d.fossil.Flush(0, 10000));
  reader.join();
  std::string want;
  for (std::size_t i = 0; i < taken; ++i) want += "\x1B[H\x1B[2J";
  EXPECT_TRUE(got == want) << got.size() << " bytes for " << taken << " form feeds";
}

TEST(HostFossil, Utf8ForEveryLineWhenTheEnvironmentAsks) {
  Pair p;
  platform::Memory memory;
  auto table = ParsePortTable(p.Table(), true);
  table.utf8_every_line = true;
  HostFossil fossil(memory, std::move(table));
  Registers r;
  r.ax = 0x0400;
  ASSERT_TRUE(fossil.Answer(r));
  r.ax = 0x0B00 | 0x84;
  r.dx = 0;
  ASSERT_TRUE(fossil.Answer(r));
  EXPECT_EQ(ReadCount(p.caller(), 2), "ä");
}

// The child reads the raw line; a character the door had begun before it
// is not finished by what comes after.
TEST(HostFossil, Utf8StartsAfreshAfterAChild) {
  Pair p;
  Driver d(p.Table("+utf8"));
  ASSERT_TRUE(d.Init());
  Put(p.caller(), "a\xC3");
  EXPECT_EQ(KeysUpTo(d, 'a'), "a");
  d.fossil.Suspend(0);
  Put(p.caller(), "\xC3\xA4");
  EXPECT_EQ(ReadCount(p.door(), 2), "\xC3\xA4");  // as the child reads it
  d.fossil.Resume(0);
  Put(p.caller(),
      "\xA4"
      "b");
  EXPECT_EQ(KeysUpTo(d, 'b'), "b");
}

TEST(HostFossil, PtyLineIsRawAndHangsUp) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  {
    Driver d("COM1=fd:" + std::to_string(slave));
    ASSERT_TRUE(d.Init());
    Put(master, "ab\x03\r");
    EXPECT_EQ(d.ReadCount(std::string("ab\x03\r").size()), "ab\x03\r");  // no line editing, no signal
    d.WriteAll("out\n");
    EXPECT_EQ(Drain(master), "out\n");  // no echo of the input, no CR added
    close(master);
    EXPECT_TRUE(Driver::Eventually([&] { return !d.Carrier(); }));
  }
  close(slave);
}

TEST(HostFossil, PtyModesComeBackAtTheEnd) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios before{};
  tcgetattr(slave, &before);
  int flags = fcntl(slave, F_GETFL);
  {
    Driver d("COM1=fd:" + std::to_string(slave));
    ASSERT_TRUE(d.Init());
    EXPECT_EQ(d.fossil.InputDescriptor(0), slave);
    // The description the BBS handed over is never made non-blocking:
    // the door reads a private one.
    EXPECT_EQ(fcntl(slave, F_GETFL), flags);
    d.fossil.Suspend(0);
    EXPECT_EQ(fcntl(slave, F_GETFL), flags);
    d.fossil.Resume(0);
    EXPECT_EQ(fcntl(slave, F_GETFL), flags);
  }
  termios after{};
  tcgetattr(slave, &after);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(fcntl(slave, F_GETFL), flags);
  close(master);
  close(slave);
}

TEST(HostFossil, SighupAndSigtermDropCarrier) {
  for (int sig : {SIGHUP, SIGTERM}) {
    Pair p;
    Driver d(p.Table());
    ASSERT_TRUE(d.Init());
    EXPECT_TRUE(d.Carrier());
    raise(sig);
    EXPECT_FALSE(d.Carrier()) << sig;
    EXPECT_EQ(platform::host::EndSignal(), sig);
    platform::host::ResetEndSignalsForTests();
  }
}

}  // namespace
