#pragma once
// The FOSSIL driver's port table, read once when the machine starts.
//
// The FOSSIL environment variable is the port table: entries separated by
// blanks, each COMn=KIND[+telnet][+utf8] (the options in any order) with
// KIND one of fd:N, stdio, tty:/dev/PATH, tcp:HOST:PORT, listen:HOST:PORT.
// Unset, every port is stdio. QZDOOR_UTF8=1 gives every line +utf8, for a
// line the table does not spell out (stdio, a drop file's descriptor). A
// port missing from a set table, or whose entry is malformed, has no
// driver.
#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace platform::host {

enum class LineKind { kFd, kStdio, kTty, kTcp, kListen };

struct LineSpec {
  LineKind kind = LineKind::kStdio;
  int fd = -1;       // kFd
  std::string path;  // kTty
  std::string host;  // kTcp, kListen
  std::string port;  // kTcp, kListen
  bool telnet = false;
  bool utf8 = false;  // the caller's terminal speaks UTF-8, not code page 437
};

struct PortTable {
  bool every_port_stdio = false;       // FOSSIL unset
  std::map<uint16_t, LineSpec> ports;  // FOSSIL port number (COM1 = 0)
  std::vector<std::string> errors;     // one line each, for the sysop
  std::string text;                    // the variable's value as set
  bool utf8_every_line = false;        // QZDOOR_UTF8
  bool door32_plain = false;           // QZDOOR_DOOR32_TELNET=off: a drop file's telnet socket carries none
  // The line of a port, or nullptr when it has no driver.
  const LineSpec* Find(uint16_t port) const;
};

PortTable ParsePortTable(std::string_view value, bool is_set);
// The table as the environment gives it (FOSSIL, QZDOOR_UTF8,
// QZDOOR_DOOR32_TELNET).
PortTable ReadPortTable();

// Whether the line of spec reaches file, as it would be opened: a tty or
// pty by its device, a socket or pipe by its inode. tcp: and listen: lines
// are sockets of the door's own and reach nothing it was handed.
bool LineReaches(const LineSpec& spec, const struct stat& file);
// The same for port (0-based) of table, or for any of its ports (-1);
// every port not named is stdio when the table is unset.
bool PortTableReaches(const PortTable& table, const struct stat& file, int port);
// The ports whose entry reaches the terminal with device number tty_dev
// (0: there is none, and nothing reaches it).
bool PortTableReachesTerminal(const PortTable& table, unsigned long tty_dev, int port /* -1: any */);

}  // namespace platform::host
