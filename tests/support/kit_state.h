#pragma once
// Clean kit state on the current sim machine, for the tests and the fuzz
// targets that drive the kit on it: no caller, the local ANSI screen, the
// video set up, nothing run while idle, and an hour to go.
#include <cstdint>

#include "kit/fossil.h"
#include "kit/local_ansi.h"
#include "kit/machine_detect.h"
#include "kit/output.h"
#include "kit/state.h"
#include "kit/status_bar.h"
#include "kit/watch.h"
#include "platform/sim/sim_machine.h"

namespace testing_support {

// Every kit module's start-up state on the machine installed, sim or host.
inline void ResetKitModules() {
  kit::ResetDoorInfo();
  kit::ResetOutputState();
  kit::ResetFossilState();
  kit::ResetWatchState();
  kit::ResetStatusPages();
  kit::StartLocalAnsi();
  kit::InitVideo();
}

inline void ResetKitState(platform::sim::SimMachine& machine) {
  ResetKitModules();
  kit::IdleHook = kit::DoNothing;
  // The watch's first tick would charge a minute; start past it.
  auto now = machine.clock().Time();
  kit::LastMinuteStamp = static_cast<uint16_t>(now.hour * 60 + now.minute);
  kit::LastFiveSecondSlot = static_cast<uint16_t>((now.minute * 60 + now.second) / 5);
  kit::DoorInfo.TimeLeft = 60;
}

}  // namespace testing_support
