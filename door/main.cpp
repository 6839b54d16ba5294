// qzdoor: the download door a BBS starts for one caller on one node.
#include <string>
#include <vector>

#include "door/door_main.h"
#include "door/program_switches.h"
#include "platform/host/host_limits.h"
#include "platform/host/host_machine.h"
#include "platform/host/host_watch_client.h"
#include "platform/runtime.h"

int main(int argc, char** argv) {
  std::string why;
  if (!platform::host::EnsureDescriptors(platform::host::kDescriptorsNeeded, why)) {
    platform::host::WriteStandardError(why);
    return platform::host::kTooFewDescriptorsExit;
  }
  // The sysop's view of the running nodes: a Linux program of its own,
  // with no PC beneath it.
  if (argc >= 2 && std::string(argv[1]) == "--watch")
    return platform::host::WatchMain(std::vector<std::string>(argv + 2, argv + argc));
  if (argc == 2 && std::string(argv[1]) == "--nodes") return platform::host::NodesMain();
  platform::host::HostMachine machine(argc, argv);
  platform::Install(&machine);
  int code = 0;
  if (!door::RunProgramSwitch(machine.process().Args())) {
    machine.AttachTerminal();
    code = platform::RunProgram(door::DoorProgram);
    machine.ProgramEnded(code);
  }
  platform::Install(nullptr);
  return code;
}
