#pragma once
// DOS date and time (int 21h 2Ah, 2Ch) and the run time's millisecond delay.
#include <cstdint>

namespace platform {

struct DosDate {
  uint16_t year = 1980;
  uint8_t month = 1, day = 1, day_of_week = 0;
};

struct DosTime {
  uint8_t hour = 0, minute = 0, second = 0, hundredths = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual DosDate Date() = 0;
  virtual DosTime Time() = 0;
  virtual void Delay(uint32_t delay_ms) = 0;
};

}  // namespace platform
