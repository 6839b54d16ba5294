// Text of any bytes through the output routines: inline colour codes
// (0Bh "[" X Y), ANSI sequences interpreted for the local screen, to a
// local or remote, ANSI or ASCII caller. The cursor stays on the screen,
// the colour stays a PC colour, an ASCII caller never gets an escape the
// door made, and nothing the text holds reaches the sysop's screen but as
// cells of the video buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "kit/fossil.h"
#include "kit/local_ansi.h"
#include "kit/machine_detect.h"
#include "kit/output.h"
#include "kit/state.h"
#include "platform/runtime.h"
#include "platform/sim/sim_machine.h"
#include "support/kit_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  platform::sim::ScopedSimMachine machine;
  const uint8_t flags = data[0];
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const bool remote = flags & 1, ansi = flags & 2, bar = flags & 4, snoop = !(flags & 8);
  int code = platform::RunProgram([&] {
    testing_support::ResetKitState(*machine);
    kit::DoorInfo.Graphics = ansi ? 1 : 0;
    kit::Snoop = snoop;
    kit::StatusBarOn = bar;
    if (remote) {
      kit::DoorInfo.LocalMode = false;
      machine->fossil().loaded = true;
    }
    // The same text through each way the door writes.
    std::size_t third = text.size() / 3;
    kit::Display(static_cast<uint8_t>(flags >> 4 & 7), 7, 0, text.substr(0, third));
    kit::DisplayLn(0, static_cast<uint8_t>(flags >> 4), 0, text.substr(third, third));
    kit::LocalDisplay(0, 14, 1, text.substr(2 * third));
    kit::AnsiApply(text.substr(0, 64));
    kit::LocalEcho(text);
  });
  if (code != 0) return 0;  // a watch limit ended the run
  auto& con = machine->console();
  if (con.WhereX() < 1 || con.WhereX() > 80 || con.WhereY() < 1 || con.WhereY() > 25) std::abort();
  if (kit::CurFore > 15 || kit::CurBack > 7 || kit::CurBlink > 1) std::abort();
  // An ASCII caller gets the text's own bytes; every escape it receives
  // came from the text, none from a colour code.
  if (remote && !ansi) {
    const std::string& sent = machine->fossil().sent;
    std::size_t esc_sent = 0, esc_text = 0;
    for (char c : sent) esc_sent += c == '\x1B';
    for (char c : text) esc_text += c == '\x1B';
    if (esc_sent > esc_text) std::abort();
  }
  return 0;
}
