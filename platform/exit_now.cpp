#include "platform/exit_now.h"

#include <unistd.h>

namespace platform {

namespace {
ScreenRestoreHook g_restore = nullptr;
ImmediateEndBackend g_backend = nullptr;
}  // namespace

void SetScreenRestoreHook(ScreenRestoreHook hook) { g_restore = hook; }
void SetImmediateEndBackend(ImmediateEndBackend backend) { g_backend = backend; }

void ExitNow(int code) {
  if (g_restore) g_restore();
  if (g_backend) g_backend(code);
  _exit(code);
}

}  // namespace platform
