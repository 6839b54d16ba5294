// A display file of any bytes: ShowFile shows what it can, keeps the
// cursor on the screen and above the status bar, and returns.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "kit/display_file.h"
#include "kit/fossil.h"
#include "kit/machine_detect.h"
#include "kit/state.h"
#include "kit/status_bar.h"
#include "platform/runtime.h"
#include "platform/sim/sim_machine.h"
#include "support/kit_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  platform::sim::ScopedSimMachine machine;
  std::string content(reinterpret_cast<const char*>(data), size);
  machine->fs().PutFile("C:\\QZNEWUSE.ASC", content);
  machine->fs().PutFile("C:\\QZNEWUSE.ANS", content);
  const bool ansi = size > 0 && (data[0] & 1);
  const bool remote = size > 0 && (data[0] & 2);
  int code = platform::RunProgram([&] {
    testing_support::ResetKitState(*machine);
    kit::DoorInfo.UserName = "JOHN SMITH-JONES";
    kit::DoorInfo.FirstName = "JOHN";
    kit::DoorInfo.Location = std::string(120, 'L');
    kit::DoorInfo.BaudText = "2400 BAUD,N,8,1";
    kit::DoorInfo.Graphics = ansi ? 1 : 0;
    kit::StatusBarOn = true;
    kit::StatusTop[1] = "bar ~C ~R";
    // Every pause gets its Enter, from the side the visit reads.
    std::size_t pauses = 0;
    for (char c : content) pauses += c == 0x01;
    if (remote) {
      kit::DoorInfo.LocalMode = false;
      machine->fossil().loaded = true;
      machine->fossil().Receive(std::string(pauses, '\r'));
    } else {
      machine->keyboard().Push(std::string(pauses, '\r'));
    }
    kit::ShowFile("QZNEWUSE", "");
  });
  auto& con = machine->console();
  // A pause after the caller's time ran out ends the program mid-line; a
  // file shown to its end leaves the cursor above the bar.
  if (code == 0 && (con.WhereX() < 1 || con.WhereX() > 80 || con.WhereY() < 1 || con.WhereY() > 23)) std::abort();
  return 0;
}
