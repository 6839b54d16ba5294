/*
 * Runs the launcher's two resets, command resolution before swap execution.
 */
#include "launcher/launcher.h"

#include "launcher/command_resolution.h"
#include "launcher/swap_exec.h"

namespace launcher {

void StartLauncher() {
  ResetCommandResolution();
  ResetSwapExec();
}

}  // namespace launcher
