// lstprune: deletes the listing files that carry none of the next eight days.
#include "platform/host/host_limits.h"
#include "platform/host/host_machine.h"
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
  int code = platform::RunProgram(prune::PruneProgram);
  platform::Install(nullptr);
  return code;
}
