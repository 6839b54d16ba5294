#pragma once
// The FOSSIL driver of the Linux host: int 14h served over real lines.
//
// The FOSSIL environment variable is the port table: entries separated by
// blanks, each COMn=KIND[+telnet][+utf8] (the options in any order) with
// KIND one of fd:N, stdio, tty:/dev/PATH, tcp:HOST:PORT, listen:HOST:PORT.
// Unset, every port is stdio. QZDOOR_UTF8=1 gives every line +utf8, for a
// line the table does not spell out (stdio, a drop file's descriptor). A port missing from a set table, or whose entry is malformed, has
// no driver: int 14h for it leaves the registers as they were.
//
// Like a resident driver it keeps its own receive and transmit buffers,
// never blocks the door (only function 02h waits, as the standard says),
// and keeps the order of bytes. Carrier is the line being up: a socket the
// peer has not closed or reset, DCD on a tty that honours it (CLOCAL off),
// a pty not hung up, and no SIGHUP or SIGTERM (events/end_signals.h). The door
// never sets O_NONBLOCK on a description it shares with the BBS or a
// child: fds 0, 1 and 2 under a BBS are often one pty or one socket.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/caller_line.h"
#include "platform/memory.h"
#include "platform/registers.h"

namespace platform::host {

enum class LineKind { kFd, kStdio, kTty, kTcp, kListen };

struct LineSpec {
  LineKind kind = LineKind::kStdio;
  int fd = -1;        // kFd
  std::string path;   // kTty
  std::string host;   // kTcp, kListen
  std::string port;   // kTcp, kListen
  bool telnet = false;
  bool utf8 = false;  // the caller's terminal speaks UTF-8, not code page 437
};

struct PortTable {
  bool every_port_stdio = false;     // FOSSIL unset
  std::map<uint16_t, LineSpec> ports;  // FOSSIL port number (COM1 = 0)
  std::vector<std::string> errors;   // one line each, for standard error
  std::string text;                  // the variable's value as set
  bool utf8_every_line = false;      // QZDOOR_UTF8
  bool door32_plain = false;         // QZDOOR_DOOR32_TELNET=off: a drop file's telnet socket carries none
  // The line of a port, or nullptr when it has no driver.
  const LineSpec* Find(uint16_t port) const;
};

PortTable ParsePortTable(std::string_view value, bool is_set);

class HostLine;

class HostFossil {
 public:
  HostFossil(Memory& memory, PortTable table);
  ~HostFossil();
  HostFossil(const HostFossil&) = delete;
  HostFossil& operator=(const HostFossil&) = delete;

  // Bytes the caller's lines took during the visit, where the host can
  // tell (TCP lines: what went onto them since the door opened them);
  // nullopt when a line the visit used cannot say, or no
  // line was opened.
  std::optional<uint64_t> BytesSent() const;

  // The table the driver serves, with the descriptors drop files offered.
  const PortTable& port_table() const { return table_; }

  // The int 14h handler: false when the port has no driver.
  bool Answer(Registers& r);

  // A descriptor a drop file names, as if the table said COMn=fd:N (with
  // +telnet when asked); an entry of the sysop's own table wins. A
  // descriptor that is not open leaves the port without a driver. A tty or
  // pty is a terminal line whatever the drop file says: a BBS that hands
  // the door a terminal speaks telnet with the caller itself. Telnet asked
  // for a socket is left off when the port table says so (door32_plain).
  LineOffer OfferDescriptor(uint16_t port, int descriptor, bool telnet);
  // Why a port has no driver: not in the table (the table quoted), or its
  // line could not be opened (and why); empty when it has one.
  std::string WhyNoDriver(uint16_t port) const;

  // For handing the line to a child program: the descriptors the line
  // reads and writes (-1 when the port is not open), whether it speaks
  // telnet, sending out what the transmit buffer holds (up to timeout_ms),
  // and stepping aside (the descriptors back in blocking mode with the
  // modes they had, nothing read by the driver) until Resume.
  int InputDescriptor(uint16_t port) const;
  int OutputDescriptor(uint16_t port) const;
  bool Telnet(uint16_t port) const;
  // A line is open and has carrier: the visit is remote and its caller on.
  bool AnyLineUp() const;
  // When the oldest byte the door has not yet taken from a line came
  // (host_wait.h's InputStampNs), INT64_MAX when none waits.
  int64_t OldestInputNs() const;
  bool Flush(uint16_t port, int timeout_ms);
  void Suspend(uint16_t port);
  void Resume(uint16_t port);

  // What the driver said on standard error (a malformed entry, a line that
  // would not open and why), as lines for the debug log, since the last call.
  std::vector<std::string> TakeNotes();

  static constexpr std::size_t kTransmitBufferSize = 64 * 1024;
  static constexpr std::size_t kReceiveBufferSize = 64 * 1024;

 private:
  HostLine* Line(uint16_t port, bool open);
  void Note(const std::string& text);

  Memory& memory_;
  PortTable table_;
  std::map<uint16_t, std::unique_ptr<HostLine>> lines_;
  std::vector<std::string> notes_;
  std::map<uint16_t, std::string> open_errors_;  // why a port's line did not open
  std::map<uint16_t, std::optional<uint64_t>> acked_at_open_;
  // The port of the last call, its entry in the table and its line.
  struct Resolved {
    bool valid = false;
    uint16_t port = 0;
    bool has_driver = false;
    HostLine* line = nullptr;
  } resolved_;
};

// fd 0 is a socket, or a pty that is not a terminal a sysop typed the
// command in: a pty the door's session was made on by a program (its
// process group is the session's, as after forkpty and exec), or one that
// is not the door's controlling terminal at all.
bool StandardInputIsACallersLine();

// Told, with one line of text, when a listen: port starts waiting for its
// caller, so the sysop's screen says what the door waits for; unset, the
// text goes to standard error.
void SetWaitNotice(std::function<void(const std::string&)> notice);

// The door gave up its time slice: the lines are read at their next call.
// SIGHUP and SIGTERM (events/end_signals.h) drop carrier on every line.
void NoteIdleCall();

}  // namespace platform::host

namespace platform {
class Machine;
}

namespace platform::host {

// Builds the driver from the FOSSIL variable and puts it on int 14h.
std::unique_ptr<HostFossil> InstallHostFossil(Machine& machine);

}  // namespace platform::host
