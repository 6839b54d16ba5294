#pragma once
// Input from both sides and the time, inactivity and carrier watch.
#include <cstdint>

namespace kit {

extern uint8_t InactivityLimit;   // minutes a key wait may last
extern uint8_t InactivityCount;   // countdown of the current wait
extern bool Waiting;
extern uint16_t LastMinuteStamp;  // hour * 60 + minute
extern uint16_t LastFiveSecondSlot;

void ResetWatchState();
void WatchTick();

}  // namespace kit
