#pragma once
// The DOS services of the Linux machine: the models of dos_services.h (the
// DOS memory, PSP, EMS and XMS) over the host's files, with children run
// by the host's exec (process/exec.h), and the IOCTL the files answer.
#include <memory>

#include "platform/dos_services.h"
#include "platform/host/process/exec.h"

namespace platform::host {

class HostFiles;

class HostDos {
 public:
  HostDos(Machine& machine, HostFiles& files, const DosSetup& setup = {});
  ~HostDos();
  DosServices& services() { return *services_; }
  HostChildRunner& runner() { return runner_; }

 private:
  HostChildRunner runner_;
  std::unique_ptr<DosServices> services_;
};

}  // namespace platform::host
