#pragma once
// The time, inactivity and carrier watch that every polling loop of the
// kit runs: the status bar's redraws, the caller's minutes and the line.
#include <atomic>
#include <cstdint>

namespace kit {

extern uint8_t InactivityLimit;   // minutes a key wait may last
extern uint8_t InactivityCount;   // countdown of the current wait
extern bool Waiting;              // a key wait is polling
extern uint16_t LastMinuteStamp;  // hour * 60 + minute
extern uint16_t LastFiveSecondSlot;

constexpr int kCarrierLostExit = 1;
constexpr int kTimeLimitExit = 2;
constexpr int kInactivityExit = 3;

void ResetWatchState();
void WatchTick();
// Whether a WatchTick now could find anything the last one did not: a new
// second, a carrier or an end request that changed. Cheap enough to run
// before every position of gathered output, which then runs the whole
// tick exactly where the design's one offer a position would act.
bool WatchMayAct();
// The same through the machine's watch word (Machine::WatchWord), when it
// has one: one load, for the loops that look before every position.
namespace watch_detail {
extern uint64_t last_stamp;
extern bool stamp_taken;
}  // namespace watch_detail
inline bool WatchMayAct(const std::atomic<uint64_t>* word) {
  if (!word) return WatchMayAct();
  return !watch_detail::stamp_taken || word->load(std::memory_order_relaxed) != watch_detail::last_stamp;
}
// The carrier step of WatchTick alone: what is watched between and right
// after child programs, where neither the clock nor inactivity may end
// the door (some files copied and others not, a transfer done but its
// date not stored).
void CarrierWatch();
void MinuteTick();

}  // namespace kit
