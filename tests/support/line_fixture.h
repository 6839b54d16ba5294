#pragma once
// A clean sim machine and clean kit state for the tests of the caller's
// line, the output and the watch.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "kit/drop_file.h"
#include "kit/fossil.h"
#include "kit/input.h"
#include "kit/kit_start.h"
#include "kit/machine_detect.h"
#include "kit/output.h"
#include "kit/status_bar.h"
#include "platform/runtime.h"
#include "platform/sim/sim_machine.h"

namespace testing_support {

class LineTest : public ::testing::Test {
 protected:
  LineTest() {
    kit::ResetDoorInfo();
    kit::ResetOutputState();
    kit::ResetFossilState();
    kit::ResetWatchState();
    kit::ResetStatusPages();
    kit::StartLocalAnsi();
    kit::InitVideo();
    kit::OutBuff = false;
    kit::IdleHook = kit::DoNothing;
    // The watch's first tick would charge a minute; most tests start past it.
    auto now = machine->clock().Time();
    kit::LastMinuteStamp = static_cast<uint16_t>(now.hour * 60 + now.minute);
    kit::LastFiveSecondSlot = static_cast<uint16_t>((now.minute * 60 + now.second) / 5);
    kit::DoorInfo.TimeLeft = 60;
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
