#pragma once
// DOOR.SYS and the caller record it fills.
#include <cstdint>
#include <string_view>

#include "kit/text.h"
#include "platform/pstring.h"

namespace kit {

struct DoorInfoRec {
  platform::PString<35> UserName;
  platform::PString<35> FirstName;
  platform::PString<255> Location;
  platform::PString<35> BaudText;
  uint8_t Graphics = 0;
  uint16_t Security = 0;
  int16_t TimeLeft = 5;
  uint8_t ComPort = 0;
  bool LocalMode = true;
};

extern DoorInfoRec DoorInfo;

void ResetDoorInfo();  // the kit's start values
// A minutes line's number as TimeLeft holds it, every layout alike.
int16_t MinutesOf(const NumberResult& n);
// Reads DOOR.SYS from path (empty: the current directory). Ends the
// program with exit code 4 when the file is missing, 6 when path cannot
// be entered.
void GetDorinfo(std::string_view path);

}  // namespace kit
