// qzdoor: the download door a BBS starts for one caller on one node.
#include "door/door_main.h"
#include "platform/host/host_machine.h"
#include "platform/runtime.h"

int main(int argc, char** argv) {
  platform::host::HostMachine machine(argc, argv);
  machine.AttachTerminal();
  platform::Install(&machine);
  int code = platform::RunProgram(door::DoorProgram);
  platform::Install(nullptr);
  return code;
}
