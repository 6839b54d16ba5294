// lstprune: deletes the listing files that carry none of the next eight days.
#include "platform/host/process/descriptor_limits.h"
#include "platform/host/host_machine.h"
#include "prune/options.h"
#include "prune/pruner.h"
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
  prune::PruneOptions options;
  int code = prune::RunOptions(machine.process().Args(), options);
  if (code < 0) code = platform::RunProgram([&options] { prune::Prune(options); });
  platform::Install(nullptr);
  return code;
}
