/*
 * Runs the sim's DOS services with children that are scripted instead of executed. A child request
 * is recorded, its program looked up in the sim file system, and the script then decides the
 * outcome. An immediate end becomes a C++ exception whose code stays readable afterwards.
 */
#include "platform/sim/sim_exec.h"

#include "platform/exit_now.h"
#include "platform/sim/sim_machine.h"

namespace platform::sim {

namespace {
int g_last_end = -1;
[[noreturn]] void ThrowImmediateEnd(int code) {
  g_last_end = code;
  throw ImmediateEnd{code};
}
}  // namespace

int LastImmediateEnd() { return g_last_end; }
void ClearImmediateEnd() { g_last_end = -1; }

ChildOutcome SimChildRunner::Run(const ChildRequest& request) {
  runs.push_back(request);
  uint8_t attrs = 0;
  uint16_t err = machine_.files().GetAttr(request.program, attrs);
  if (err || (attrs & attr::kDirectory)) {
    ChildOutcome none;
    // A directory, and any lookup error other than a missing path, is reported to the caller as
    // file not found.
    none.load_error = err == dos_error::kPathNotFound ? err : dos_error::kFileNotFound;
    return none;
  }
  return script ? script(request) : ChildOutcome{};
}

SimDos::SimDos(SimMachine& machine, const DosSetup& setup) : machine_(machine), runner_(machine) {
  // DOS's own critical-error handler would ask the user; here it counts
  // the question and answers "fail".
  machine_.HookInterrupt(0x24, [this](Registers& r) {
    ++critical_prompts;
    r.set_al(3);
    return true;
  });
  services_ = std::make_unique<DosServices>(machine_, runner_, setup);
  machine_.HookInterrupt(0x21, [this](Registers& r) {
    if (r.ax != 0x440A) return false;
    r.dx = machine_.fs().IsRemoteHandle(r.bx) ? 0x8000 : 0;
    r.set_carry(false);
    return true;
  });
  // A code left by an earlier SimDos must not be taken for this one's.
  ClearImmediateEnd();
  SetImmediateEndBackend(ThrowImmediateEnd);
}

SimDos::~SimDos() { SetImmediateEndBackend(nullptr); }

}  // namespace platform::sim
