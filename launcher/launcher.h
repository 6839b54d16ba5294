#pragma once
// The child program launcher: command resolution and the swapping executor.
namespace launcher {

// Module start-up: clears the launcher's state.
void StartLauncher();

}  // namespace launcher
