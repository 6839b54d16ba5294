/*
 * Gives the DOS side its date and time from the system's real-time clock and sleeps for its
 * delays. Date and Time both go through Now, which keeps the broken-down local time until the
 * second changes. The cache has no lock.
 */
#include "platform/host/host_clock.h"

#include <time.h>

#include <cerrno>

#include "platform/host/events/idle_wait.h"

namespace platform::host {

namespace {

long Ms(clockid_t clock) {
  struct timespec ts {};
  clock_gettime(clock, &ts);
  return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

}  // namespace

long MonotonicMs() { return Ms(CLOCK_MONOTONIC); }
long CoarseMonotonicMs() { return Ms(CLOCK_MONOTONIC_COARSE); }

DosDate HostClock::Date() {
  struct tm tm = Now(nullptr);
  return DosDate{static_cast<uint16_t>(tm.tm_year + 1900), static_cast<uint8_t>(tm.tm_mon + 1),
                 static_cast<uint8_t>(tm.tm_mday), static_cast<uint8_t>(tm.tm_wday)};
}

DosTime HostClock::Time() {
  long ns = 0;
  struct tm tm = Now(&ns);
  // DOS counts hundredths, 10,000,000 ns each: 987,654,321 ns gives 98.
  return DosTime{static_cast<uint8_t>(tm.tm_hour), static_cast<uint8_t>(tm.tm_min), static_cast<uint8_t>(tm.tm_sec),
                 static_cast<uint8_t>(ns / 10000000)};
}

void HostClock::Delay(uint32_t delay_ms) {
  BeforeBlocking();
  if (before_delay) before_delay();
  struct timespec ts {
    static_cast<time_t>(delay_ms / 1000), static_cast<long>(delay_ms % 1000) * 1000000L
  };
  // A signal cuts the sleep short; nanosleep leaves the remaining time in ts, so the loop sleeps
  // only the rest.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

struct tm HostClock::Now(long* ns) {
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  if (ts.tv_sec != cached_sec_) {
    localtime_r(&ts.tv_sec, &cached_tm_);
    cached_sec_ = ts.tv_sec;
  }
  if (ns) *ns = ts.tv_nsec;
  return cached_tm_;
}

}  // namespace platform::host
