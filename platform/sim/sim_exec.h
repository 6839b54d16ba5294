#pragma once
// The sim PC's DOS memory, PSP, EMS, XMS and exec, with a child runner the
// test scripts: each child is recorded, and the script says how it ends,
// whether it fails to load, or what it leaves resident.
#include <functional>
#include <memory>
#include <vector>

#include "platform/dos_services.h"
#include "platform/exec.h"

namespace platform::sim {

class SimMachine;

class SimChildRunner : public ChildRunner {
 public:
  using Script = std::function<ChildOutcome(const ChildRequest&)>;
  explicit SimChildRunner(SimMachine& machine) : machine_(machine) {}

  ChildOutcome Run(const ChildRequest& request) override;
  uint16_t MemoryNeeded() const override { return memory_needed; }
  bool IsRunnable(std::string_view) override { return true; }

  Script script;                   // none: every child ends with exit code 0
  uint16_t memory_needed = 0x100;  // paragraphs a child needs to be loaded
  std::vector<ChildRequest> runs;

 private:
  SimMachine& machine_;
};

class SimDos {
 public:
  explicit SimDos(SimMachine& machine, const DosSetup& setup = {});
  ~SimDos();
  DosServices& services() { return *services_; }
  SimChildRunner& children() { return runner_; }
  EmsDriver& ems() { return services_->ems(); }
  XmsDriver& xms() { return services_->xms(); }
  // Times DOS would have asked the user "Abort, Retry, Fail?": int 24h
  // reached its own handler.
  int critical_prompts = 0;

 private:
  SimMachine& machine_;
  SimChildRunner runner_;
  std::unique_ptr<DosServices> services_;
};

// The code of the last immediate end (ExitNow) on a sim machine, -1 none.
int LastImmediateEnd();
void ClearImmediateEnd();

}  // namespace platform::sim
