#pragma once
// The byte pumps Linux BBSes put between a door and its telnet caller, each
// a plain model of what that BBS's public source does to the bytes, and the
// caller's end: a telnet client in front of a program such as rz. Nothing
// here shares code with the door's own line.
//
//   kSbbsPassthru  Synchronet, socket I/O: the door's socket is plain; the
//                  passthru thread sends its bytes with rputs(), FFh
//                  doubled; the input thread's telnet_interpret() takes
//                  telnet off the caller's bytes (main.cpp).
//   kSbbsStdio     Synchronet, standard I/O: a pty in TTYDEF modes;
//                  external() copies the door's output unchanged (doors
//                  never get EX_BIN, so no telnet_expand()); the caller's
//                  bytes as telnet_interpret() leaves them (xtrn.cpp).
//   kEnigma        ENiGMA½, io: stdio and io: socket alike:
//                  doorDataHandler() -> term.write(), every LF becomes
//                  CR LF, and the telnet socket's write doubles FFh; the
//                  caller's bytes with telnet taken off (door.js,
//                  client_term.js).
//   kWwivStdio     WWIV, STDIO: ReadWriteNonBinary(): LF -> CR LF, FFh not
//                  escaped; from the caller FFh and the two bytes after it
//                  are dropped, and Ctrl-C (exec_unix.cpp).
//   kMagickaStdio  Magicka, STDIO: runexternal(): FFh doubled towards the
//                  caller; from the caller LF and NUL dropped, telnet taken
//                  off (doors.c).
//   kMysticRelay   Mystic on Linux: mis's telnet server relays mystic's pty
//                  with WriteBuf() (no escaping) and reads the caller with
//                  TelnetInBuffer() (mis_client_telnet.pas, m_io_sockets.pas).
#include <sys/types.h>

#include <atomic>
#include <string>
#include <thread>

namespace testing_support {

enum class BbsPump { kSbbsPassthru, kSbbsStdio, kEnigma, kWwivStdio, kMagickaStdio, kMysticRelay };

// Copies between the door's side (a pty master or a socket) and the
// caller's telnet connection in a thread of its own, as the BBS would.
// When the door's side ends (end of file; EIO once every program has
// closed a pty) the caller's connection is shut down for writing, so the
// caller sees the end. Neither descriptor is closed.
class Pump {
 public:
  Pump(BbsPump kind, int door_side, int caller_side);
  ~Pump();
  Pump(const Pump&) = delete;
  Pump& operator=(const Pump&) = delete;
  void Stop();

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The caller's telnet client between the line and a program on the other
// end of program_side: telnet commands from the line are dropped and FFh
// FFh becomes FFh; FFh from the program is doubled. Plain copies both
// ways when telnet is false. Returns when either side ends or stays quiet
// for 30 s; the program's side is then shut down for writing, so rz ends
// with the line.
void TelnetClient(int line, int program_side, bool telnet);

// What a telnet client shows of raw: telnet commands taken off, FFh FFh
// as FFh.
std::string TelnetText(const std::string& raw);

// lrzsz's rz -b -q in dir with fd as its standard input and output; its
// pid, -1 when it could not be started.
pid_t SpawnRz(int fd, const std::string& dir);

// rz behind TelnetClient on line; its wait status.
int ReceiveWithRz(int line, const std::string& dir, bool telnet);

}  // namespace testing_support
