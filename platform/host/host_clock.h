#pragma once
// The host's clock: the real local time, and a delay that sleeps.
#include <ctime>
#include <functional>

#include "platform/clock.h"

namespace platform::host {

// The monotonic clock in milliseconds; the coarse one (the kernel's tick)
// is cheap enough to read on every piece of output.
long MonotonicMs();
long CoarseMonotonicMs();

class HostClock : public Clock {
 public:
  DosDate Date() override;
  DosTime Time() override;
  // The screen is brought up to date before the door sleeps.
  std::function<void()> before_delay;
  void Delay(uint32_t delay_ms) override;

 private:
  // The watch reads the clock on every piece of output: the broken-down
  // time is worked out once a second, not on every read.
  struct tm Now(long* ns);
  time_t cached_sec_ = -1;
  struct tm cached_tm_ {};
};

}  // namespace platform::host
