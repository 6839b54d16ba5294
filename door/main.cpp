// qzdoor: the download door a BBS starts for one caller on one node.
#include "door/door_main.h"
#include "door/program_switches.h"
#include "platform/host/host_machine.h"
#include "platform/runtime.h"

int main(int argc, char** argv) {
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
