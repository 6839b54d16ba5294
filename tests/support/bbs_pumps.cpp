#include "support/bbs_pumps.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

extern char** environ;

namespace testing_support {

namespace {

constexpr uint8_t kIac = 0xFF, kSb = 0xFA, kSe = 0xF0, kWill = 0xFB;

bool WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Telnet taken off as RFC 854 has it (Synchronet's telnet_interpret(),
// the telnet socket ENiGMA½ reads): IAC IAC is FFh, an option command
// takes one byte more, a subnegotiation runs to IAC SE.
struct Rfc854Reader {
  enum { kData, kCommand, kOption, kSub, kSubIac } state = kData;
  void Take(uint8_t c, std::string& out) {
    switch (state) {
      case kData:
        if (c == kIac)
          state = kCommand;
        else
          out.push_back(static_cast<char>(c));
        break;
      case kCommand:
        if (c == kIac) {
          out.push_back(static_cast<char>(c));
          state = kData;
        } else {
          state = c >= kWill ? kOption : c == kSb ? kSub : kData;
        }
        break;
      case kOption:
        state = kData;
        break;
      case kSub:
        if (c == kIac) state = kSubIac;
        break;
      case kSubIac:
        state = c == kSe ? kData : kSub;
        break;
    }
  }
};

// Magicka's runexternal(), in its order: LF and NUL go first, then its
// gotiac states (any command byte but SB and the four option verbs ends
// the command; a subnegotiation ends at the first SE after an IAC).
struct MagickaReader {
  int gotiac = 0;
  void Take(uint8_t c, std::string& out) {
    if (c == '\n' || c == '\0') return;
    if (c == kIac) {
      if (gotiac == 1) {
        out.push_back(static_cast<char>(c));
        gotiac = 0;
      } else {
        gotiac = 1;
      }
      return;
    }
    if (gotiac == 1)
      gotiac = c >= kWill ? 2 : c == kSb ? 3 : 0;
    else if (gotiac == 2)
      gotiac = 0;
    else if (gotiac == 3)
      gotiac = c == kSe ? 0 : 3;
    else
      out.push_back(static_cast<char>(c));
  }
};

// Mystic's TelnetInBuffer(): after IAC every command but IAC takes one
// byte more; SB then runs to the next SE byte.
struct MysticReader {
  int state = 0;
  uint8_t command = 0;
  void Take(uint8_t c, std::string& out) {
    switch (state) {
      case 1:
        if (c == kIac) {
          out.push_back(static_cast<char>(c));
          state = 0;
        } else {
          command = c;
          state = 2;
        }
        break;
      case 2:
        state = command == kSb ? 3 : 0;
        break;
      case 3:
        if (c == kSe) state = 0;
        break;
      default:
        if (c == kIac)
          state = 1;
        else
          out.push_back(static_cast<char>(c));
    }
  }
};

// WWIV's ReadWriteNonBinary(), a byte at a time from the socket.
struct WwivReader {
  int skip = 0;
  void Take(uint8_t c, std::string& out) {
    if (skip > 0) {
      --skip;
      return;
    }
    if (c == kIac) {
      skip = 2;
      return;
    }
    if (c == 3) return;  // "control-c from user, skipping"
    out.push_back(static_cast<char>(c));
  }
};

struct Rules {
  BbsPump kind;
  Rfc854Reader rfc854;
  MagickaReader magicka;
  MysticReader mystic;
  WwivReader wwiv;

  std::string ToCaller(const uint8_t* p, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
      uint8_t c = p[i];
      switch (kind) {
        case BbsPump::kEnigma:
          if (c == '\n') out.push_back('\r');
          [[fallthrough]];
        case BbsPump::kSbbsPassthru:
        case BbsPump::kMagickaStdio:
          if (c == kIac) out.push_back(static_cast<char>(kIac));
          out.push_back(static_cast<char>(c));
          break;
        case BbsPump::kWwivStdio:
          if (c == '\n') out.push_back('\r');
          out.push_back(static_cast<char>(c));
          break;
        case BbsPump::kSbbsStdio:
        case BbsPump::kMysticRelay:
          out.push_back(static_cast<char>(c));
          break;
      }
    }
    return out;
  }
  std::string ToDoor(const uint8_t* p, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
      switch (kind) {
        case BbsPump::kSbbsPassthru:
        case BbsPump::kSbbsStdio:
        case BbsPump::kEnigma:
          rfc854.Take(p[i], out);
          break;
        case BbsPump::kWwivStdio:
          wwiv.Take(p[i], out);
          break;
        case BbsPump::kMagickaStdio:
          magicka.Take(p[i], out);
          break;
        case BbsPump::kMysticRelay:
          mystic.Take(p[i], out);
          break;
      }
    }
    return out;
  }
};

}  // namespace

Pump::Pump(BbsPump kind, int door_side, int caller_side) {
  thread_ = std::thread([this, kind, door_side, caller_side] {
    Rules rules{kind, {}, {}, {}, {}};
    uint8_t buf[8192];
    bool caller_on = true;
    while (!stop_) {
      pollfd p[2] = {{door_side, POLLIN, 0}, {caller_side, static_cast<short>(caller_on ? POLLIN : 0), 0}};
      int r = poll(p, 2, 100);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) continue;
      if (p[0].revents) {
        ssize_t n = read(door_side, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || !WriteAll(caller_side, rules.ToCaller(buf, static_cast<std::size_t>(n)))) {
          shutdown(caller_side, SHUT_WR);
          return;
        }
      }
      if (caller_on && p[1].revents) {
        ssize_t n = read(caller_side, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // The caller hung up: the BBS stops relaying to the door.
        if (n <= 0)
          caller_on = false;
        else if (!WriteAll(door_side, rules.ToDoor(buf, static_cast<std::size_t>(n))))
          caller_on = false;
      }
    }
  });
}

Pump::~Pump() { Stop(); }

void Pump::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

void TelnetClient(int line, int program_side, bool telnet) {
  // When the line ends, the program is told so (end of file), as a
  // caller's terminal program hangs up with the connection: after its last
  // ZFIN, rz waits for the sender's "OO" three times 10 s unless the line
  // drops. On a pty the "OO" is often never read: sz flushes the terminal
  // (TCIOFLUSH) right after writing it, and on a pty that empties the
  // master's input as well.
  struct HangUpAtEnd {
    int fd;
    ~HangUpAtEnd() { shutdown(fd, SHUT_WR); }
  } hang_up{program_side};
  Rfc854Reader reader;
  char buf[8192];
  for (;;) {
    pollfd p[2] = {{line, POLLIN, 0}, {program_side, POLLIN, 0}};
    int r = poll(p, 2, 30000);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return;
    if (p[0].revents) {
      ssize_t n = read(line, buf, sizeof buf);
      if (n <= 0) return;
      std::string out;
      for (ssize_t i = 0; i < n; ++i) {
        if (telnet)
          reader.Take(static_cast<uint8_t>(buf[i]), out);
        else
          out.push_back(buf[i]);
      }
      if (!WriteAll(program_side, out)) return;
    }
    if (p[1].revents) {
      ssize_t n = read(program_side, buf, sizeof buf);
      if (n <= 0) return;
      std::string out;
      for (ssize_t i = 0; i < n; ++i) {
        out.push_back(buf[i]);
        if (telnet && static_cast<uint8_t>(buf[i]) == kIac) out.push_back(buf[i]);
      }
      if (!WriteAll(line, out)) return;
    }
  }
}

std::string TelnetText(const std::string& raw) {
  Rfc854Reader reader;
  std::string out;
  for (char c : raw) reader.Take(static_cast<uint8_t>(c), out);
  return out;
}

pid_t SpawnRz(int fd, const std::string& dir) {
  posix_spawn_file_actions_t a;
  posix_spawn_file_actions_init(&a);
  posix_spawn_file_actions_adddup2(&a, fd, 0);
  posix_spawn_file_actions_adddup2(&a, fd, 1);
  posix_spawn_file_actions_addopen(&a, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&a, dir.c_str());
  const char* argv[] = {"rz", "-b", "-q", nullptr};
  pid_t pid = 0;
  int err = posix_spawnp(&pid, "rz", &a, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&a);
  return err == 0 ? pid : -1;
}

int ReceiveWithRz(int line, const std::string& dir, bool telnet) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return -1;
  pid_t pid = SpawnRz(pair[1], dir);
  close(pair[1]);
  if (pid < 0) {
    close(pair[0]);
    return -1;
  }
  std::thread relay([&] { TelnetClient(line, pair[0], telnet); });
  int status = -1;
  waitpid(pid, &status, 0);
  shutdown(pair[0], SHUT_RDWR);
  relay.join();
  close(pair[0]);
  return status;
}

}  // namespace testing_support
