// lstprune: deletes the listing files that carry none of the next eight days.
#include "platform/host/host_machine.h"
#include "prune/pruner.h"
#include "platform/runtime.h"

int main(int argc, char** argv) {
  platform::host::HostMachine machine(argc, argv);
  platform::Install(&machine);
  int code = platform::RunProgram(prune::PruneProgram);
  platform::Install(nullptr);
  return code;
}
