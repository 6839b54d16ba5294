#include "door/list_lock.h"

#include <cstdint>

#include "door/texts.h"
#include "kit/watch.h"
#include "platform/dos.h"
#include "platform/machine.h"
#include "platform/runtime.h"

namespace door {

namespace {

// One byte far past any list: the door's own writes of the list and the
// protocol program's reads never touch the locked region.
constexpr uint32_t kLockOffset = 0x7FFFFFFF;
constexpr uint32_t kLockLength = 1;
constexpr uint32_t kRetryMs = 100;

bool g_held = false;
bool g_locked = false;
uint16_t g_handle = 0;

}  // namespace

void ResetListLock() {
  g_held = false;
  g_locked = false;
  g_handle = 0;
}

void LockList() {
  if (g_held) return;
  auto& files = platform::M().files();
  uint16_t handle = 0;
  uint16_t err = files.Open(text::kListFile, platform::open_mode::kReadWrite | platform::open_mode::kDenyNone, handle);
  if (err == platform::dos_error::kFileNotFound) err = files.Create(text::kListFile, 0, handle);
  platform::IOCheck(err);
  kit::InactivityCount = kit::InactivityLimit;
  while ((err = files.LockRegion(handle, kLockOffset, kLockLength)) == platform::dos_error::kLockViolation) {
    // Another node's caller has the list: this one waits as at a key.
    kit::Waiting = true;
    kit::WatchTick();
    kit::Waiting = false;
    platform::M().clock().Delay(kRetryMs);
  }
  g_held = true;
  g_locked = err == 0;
  g_handle = handle;
}

void UnlockList() {
  if (!g_held) return;
  auto& files = platform::M().files();
  if (g_locked) (void)files.UnlockRegion(g_handle, kLockOffset, kLockLength);
  (void)files.Close(g_handle);
  ResetListLock();
}

}  // namespace door
