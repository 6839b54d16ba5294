// lstprune: deletes the listing files that carry none of the next eight days.
#include "platform/host/host_machine.h"
#include "platform/host/process/descriptor_limits.h"
#include "platform/host/sysop_note.h"
#include "platform/runtime.h"
#include "prune/options.h"
#include "prune/pruner.h"

// Runs the pruner on the host: it secures enough descriptors, installs the machine, reads the
// options and prunes unless an option already settled the exit code.
int main(int argc, char** argv) {
  if (auto enough = platform::host::EnsureDescriptors(platform::host::kDescriptorsNeeded); !enough) {
    platform::host::NoteForSysop(enough.why());
    return platform::host::kTooFewDescriptorsExit;
  }
  platform::host::HostMachine machine(argc, argv);
  platform::Install(&machine);
  prune::PruneOptions options;
  int code = prune::RunOptions(machine.process().Args(), options);
  if (code < 0) code = platform::RunProgram([&options] { prune::Prune(options); });
  // The machine is a local, so it is uninstalled before it goes out of scope.
  platform::Install(nullptr);
  return code;
}
