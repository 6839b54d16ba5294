#include "kit/input.h"

namespace kit {

uint8_t InactivityLimit = 5;
uint8_t InactivityCount = 5;
bool Waiting = false;
uint16_t LastMinuteStamp = 0;
uint16_t LastFiveSecondSlot = 0;

void ResetWatchState() {
  InactivityLimit = 5;
  InactivityCount = 5;
  Waiting = false;
  LastMinuteStamp = 0;
  LastFiveSecondSlot = 0;
}

// The watch has nothing to watch until the caller's line is driven.
void WatchTick() {}

}  // namespace kit
