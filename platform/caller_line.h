#pragma once
// The caller's line as a drop file names it: a descriptor the BBS left open
// for the door. The FOSSIL driver takes it into its port table, unless the
// sysop's table already names that port.
#include <cstdint>
#include <string>

namespace platform {

enum class LineOffer {
  kTaken,            // the port now drives that descriptor, as asked
  kTakenAsTerminal,  // a tty or pty: driven as a terminal line, never telnet
  kTakenPlain,       // telnet was asked, but the sysop's settings say the socket carries none
  kPortTableNamed,   // the sysop's port table names the port: it stays
  kNotOpen,          // no such open descriptor: the port has no driver
  kNotGiven,         // open, but the program's own, not one it was started with: no driver
};

class CallerLine {
 public:
  virtual ~CallerLine() = default;
  // port counts from 0 (COM1); telnet: the stream carries telnet commands.
  virtual LineOffer OfferDescriptor(uint16_t port, int descriptor, bool telnet) = 0;
  // Why a port has no driver, in the sysop's words (the setting at fault);
  // empty when the machine cannot tell (DOS: no FOSSIL driver loaded).
  virtual std::string WhyNoDriver(uint16_t port) {
    (void)port;
    return {};
  }
  // Standard input is a socket, or a pty a program (not a sysop's shell)
  // set up for the door: most likely a caller, whatever the drop file says.
  virtual bool StandardInputIsACallersLine() = 0;
};

}  // namespace platform
