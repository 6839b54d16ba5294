#pragma once
// A clean sim machine and clean kit state for the tests of the caller's
// line, the output and the watch.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "kit/fossil.h"
#include "kit/machine_detect.h"
#include "kit/state.h"
#include "platform/runtime.h"
#include "platform/sim/sim_machine.h"
#include "support/kit_state.h"

namespace testing_support {

class LineTest : public ::testing::Test {
 protected:
  LineTest() {
    ResetKitState(*machine);
    kit::OutBuff = false;
  }

  // A caller on the line: driver loaded, remote mode.
  void Remote(bool ansi = true, uint8_t port = 0) {
    kit::DoorInfo.LocalMode = false;
    kit::DoorInfo.ComPort = port;
    kit::DoorInfo.Graphics = ansi ? 1 : 0;
    fossil().loaded = true;
  }

  // Runs body as a program: returns the exit code Halt gave (0 when body
  // returned).
  int Exit(const std::function<void()>& body) { return platform::RunProgram(body); }

  platform::sim::SimFossil& fossil() { return machine->fossil(); }
  platform::Console& con() { return machine->console(); }
  platform::sim::SimClock& clock() { return machine->sim_clock(); }
  // The screen row as text, blanks on the right removed.
  std::string Row(int row) { return con().RowText(row); }

  platform::sim::ScopedSimMachine machine;
};

}  // namespace testing_support
