#pragma once
// The FOSSIL driver of the Linux host: int 14h served over real lines.
//
// The port table (port_table.h) says which line each port has; a port
// missing from a set table, or whose entry is malformed, has no driver:
// int 14h for it leaves the registers as they were.
//
// Like a resident driver it keeps its own receive and transmit buffers
// (buffered_line.h), never blocks the door (only function 02h waits, as
// the standard says), and keeps the order of bytes. Carrier is the line
// being up: a socket the peer has not closed or reset, DCD on a tty that
// honours it (CLOCAL off), a pty not hung up, and no SIGHUP or SIGTERM
// (events/signals.h). The door never sets O_NONBLOCK on a description
// it shares with the BBS or a child: fds 0, 1 and 2 under a BBS are often
// one pty or one socket.
#include <sys/stat.h>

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
#include "platform/host/line/buffered_line.h"
#include "platform/host/line/openers.h"
#include "platform/host/line/port_table.h"
#include "platform/memory.h"
#include "platform/registers.h"

namespace platform::host {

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

  // Told of every initialisation call (functions 04h and 1Ch), with its
  // port, before the driver answers it.
  std::function<void(uint16_t port)> on_init;
  // Told, with one line of text, when a listen: port starts waiting for
  // its caller, so the sysop's screen says what the door waits for;
  // unset, the text is a note for the sysop.
  LineNotice wait_notice;

  // The mistakes of the port table, each a note for the sysop.
  void ReportTableErrors();
  // What the driver said to the sysop (a malformed entry, a line that
  // would not open and why), as lines for the debug log, since the last call.
  std::vector<std::string> TakeNotes();
  // Whether file is a line of the driver, open or not yet.
  bool Reaches(const struct stat& file) const;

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
  // The driver stays resident while a child runs: the first open line
  // sends out what it holds, steps aside, and gives the child its
  // descriptors; false when no line is open. TakeLineBack ends the loan.
  bool LendLine(int& in_fd, int& out_fd, bool& telnet);
  void TakeLineBack();

  static constexpr std::size_t kTransmitBufferSize = HostLine::kTransmitBufferSize;
  static constexpr std::size_t kReceiveBufferSize = HostLine::kReceiveBufferSize;

 private:
  HostLine* Line(uint16_t port, bool open);
  // A note for the sysop; Note keeps it for the debug log too.
  void Say(std::string_view text) const;
  void Note(std::string_view text);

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
  int lent_port_ = -1;
};

// fd 0 is a socket, or a pty that is not a terminal a sysop typed the
// command in: a pty the door's session was made on by a program (its
// process group is the session's, as after forkpty and exec), or one that
// is not the door's controlling terminal at all.
bool StandardInputIsACallersLine();

}  // namespace platform::host
