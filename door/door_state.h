#pragma once
// Door-wide state of the main program.
#include <cstdint>

#include "platform/pstring.h"

namespace door {

extern platform::PString<8> DoorVersion;
extern bool UserFound;
extern uint16_t UserIndex;
extern uint16_t NewCount;
extern char Answer;
extern bool Sent;

void ResetDoorState();

}  // namespace door
