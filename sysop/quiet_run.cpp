/*
 * Runs body through RunProgram, with an exit procedure that clears the error address.
 */
#include "sysop/quiet_run.h"

#include "platform/runtime.h"

namespace sysop {

int RunQuietly(const std::function<void()>& body) {
  return platform::RunProgram([&body] {
    platform::ExitProc = [] { platform::ClearErrorAddr(); };
    body();
  });
}

}  // namespace sysop
