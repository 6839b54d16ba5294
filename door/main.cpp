// qzdoor: the download door a BBS starts for one caller on one node.
#include "door/door_main.h"
#include "door/program_switches.h"
#include "platform/host/host_limits.h"
#include "platform/host/host_machine.h"
#include "platform/runtime.h"

#include <string>

int main(int argc, char** argv) {
  std::string why;
  if (!platform::host::EnsureDescriptors(platform::host::kDescriptorsNeeded, why)) {
    platform::host::WriteStandardError(why);
    return platform::host::kTooFewDescriptorsExit;
  }
  platform::host::HostMachine machine(argc, argv);
  platform::Install(&machine);
  int code = 0;
  if (!door::RunProgramSwitch(machine.process().Args())) {
    machine.AttachTerminal();
    code = platform::RunProgram(door::DoorProgram);
  }
  platform::Install(nullptr);
  return code;
}
