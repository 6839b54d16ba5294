#pragma once
// Ending the program at once, without the exit chain: only the launcher
// does this, when the swapped-out door cannot be read back in.
namespace platform {

// Puts the sysop's terminal back before the immediate end (the terminal
// renderer sets it).
using ScreenRestoreHook = void (*)();
void SetScreenRestoreHook(ScreenRestoreHook hook);

// How the installed machine ends: the host calls _exit; the sim throws
// ImmediateEnd so a test sees the code.
using ImmediateEndBackend = void (*)(int code);
void SetImmediateEndBackend(ImmediateEndBackend backend);  // nullptr: _exit

struct ImmediateEnd {
  int code;
};

[[noreturn]] void ExitNow(int code);

}  // namespace platform
