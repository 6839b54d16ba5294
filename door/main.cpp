// qzdoor: the download door a BBS starts for one caller on one node.
#include <chrono>
#include <string>
#include <vector>

#include "door/door_main.h"
#include "door/program_switches.h"
#include "door/texts.h"
#include "door/visit_summary.h"
#include "platform/host/host_access.h"
#include "platform/host/host_machine.h"
#include "platform/host/line/fossil_driver.h"
#include "platform/host/process/descriptor_limits.h"
#include "platform/host/sysop_note.h"
#include "platform/runtime.h"
#include "sysop/host_side.h"
#include "sysop/sysop_commands.h"
#include "watch/node_publisher.h"
#include "watch/watch_client.h"

namespace {

std::string LineText(uint16_t port, const platform::host::LineSpec& l) {
  using platform::host::LineKind;
  std::string kind = l.kind == LineKind::kFd      ? "fd:" + std::to_string(l.fd)
                     : l.kind == LineKind::kStdio ? std::string("stdio")
                     : l.kind == LineKind::kTty   ? "tty:" + l.path
                     : l.kind == LineKind::kTcp   ? "tcp:" + l.host + ":" + l.port
                                                  : "listen:" + l.host + ":" + l.port;
  return "COM" + std::to_string(port + 1) + "=" + kind + (l.telnet ? "+telnet" : "") + (l.utf8 ? "+utf8" : "");
}

// What the sysop's check asks of the host: the driver's table as the
// driver read it, and the watch directory as a door would find it.
sysop::HostSide HostSideOf(platform::host::HostMachine& machine) {
  sysop::HostSide side;
  platform::host::HostFossil* fossil = &machine.fossil();
  side.port_table = [fossil] {
    const platform::host::PortTable& t = fossil->port_table();
    sysop::PortTableView v;
    v.every_port_stdio = t.every_port_stdio;
    v.errors = t.errors;
    for (const auto& [port, spec] : t.ports) {
      sysop::PortEntry e{LineText(port, spec), {}};
      // A serial line is opened only by a visit: here its device is looked at.
      if (spec.kind == platform::host::LineKind::kTty)
        e.problem = platform::host::PathProblem(spec.path, platform::host::HostPathKind::kCharDevice,
                                                platform::may::kRead | platform::may::kWrite);
      v.entries.push_back(e);
    }
    return v;
  };
  side.watch_directory = [] {
    watch::WatchDirectoryReport w = watch::InspectWatchDirectory();
    return sysop::WatchDirectoryView{w.dir, w.exists, w.problem, w.mode, w.wanted_mode, w.modes_right};
  };
  return side;
}

}  // namespace

int main(int argc, char** argv) {
  if (auto enough = platform::host::EnsureDescriptors(platform::host::kDescriptorsNeeded); !enough) {
    platform::host::NoteForSysop(enough.why());
    return platform::host::kTooFewDescriptorsExit;
  }
  const std::vector<std::string> args(argv + 1, argv + argc);
  // The sysop's view of the running nodes: a Linux program of its own,
  // with no PC beneath it.
  if (!args.empty() && args[0] == "--watch")
    return watch::WatchMain(std::vector<std::string>(args.begin() + 1, args.end()));
  if (args.size() == 1 && args[0] == "--nodes") return watch::NodesMain();
  // The sysop's commands on this node's files: no visit, no line, no log.
  if (sysop::IsSysopCommand(args)) {
    platform::host::HostMachine machine(argc, argv);
    platform::Install(&machine);
    int code = sysop::RunSysopCommand(HostSideOf(machine), args);
    platform::Install(nullptr);
    return code;
  }
  // A sysop trying the program by hand gets the usage, not a visit
  // that fails on a drop file and leaves a log beside the program.
  if (door::UsageMistake(args)) {
    platform::host::NoteForSysop(door::text::kUsage);
    return door::kUsageExit;
  }
  platform::host::HostMachine machine(argc, argv);
  machine.SetNodePublishing(watch::PublishNode);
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
