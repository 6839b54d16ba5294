// qzdoor: the download door a BBS starts for one caller on one node.
#include <chrono>
#include <string>
#include <vector>

#include "door/door_main.h"
#include "door/program_switches.h"
#include "door/texts.h"
#include "door/visit_summary.h"
#include "platform/host/host_fossil.h"
#include "platform/host/host_limits.h"
#include "platform/host/host_machine.h"
#include "platform/host/host_watch_client.h"
#include "platform/runtime.h"
#include "sysop/sysop_commands.h"

int main(int argc, char** argv) {
  std::string why;
  if (!platform::host::EnsureDescriptors(platform::host::kDescriptorsNeeded, why)) {
    platform::host::WriteStandardError(why);
    return platform::host::kTooFewDescriptorsExit;
  }
  const std::vector<std::string> args(argv + 1, argv + argc);
  // The sysop's view of the running nodes: a Linux program of its own,
  // with no PC beneath it.
  if (!args.empty() && args[0] == "--watch")
    return platform::host::WatchMain(std::vector<std::string>(args.begin() + 1, args.end()));
  if (args.size() == 1 && args[0] == "--nodes") return platform::host::NodesMain();
  // A sysop trying the program by hand gets the usage, not a visit
  // that fails on a drop file and leaves a log beside the program.
  if (door::UsageMistake(args)) {
    platform::host::WriteStandardError(door::text::kUsage);
    return door::kUsageExit;
  }
  // The sysop's commands on this node's files: no visit, no line, no log.
  if (sysop::IsSysopCommand(args)) {
    platform::host::HostMachine machine(argc, argv);
    return sysop::RunSysopCommand(machine, args);
  }
  platform::host::HostMachine machine(argc, argv);
  platform::Install(&machine);
  int code = 0;
  if (!door::RunProgramSwitch(machine.process().Args())) {
    auto start = std::chrono::steady_clock::now();
    machine.AttachTerminal();
    code = platform::RunProgram(door::DoorProgram);
    // One line a visit for the sysop's journal: who came and how it went.
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
    machine.system_log().Write(platform::LogLevel::kInfo,
                               door::VisitLine(code, static_cast<uint32_t>(seconds), machine.fossil().BytesSent()));
    machine.ProgramEnded(code);
  }
  platform::Install(nullptr);
  return code;
}
