#pragma once
// Door-wide state of the main program.
#include <cstdint>

#include "platform/pstring.h"

namespace door {

extern platform::PString<8> DoorVersion;
extern bool UserFound;
// The caller's record number: a word on DOS, wider where the machine
// numbers more records (Conventions::max_user_records).
extern uint32_t UserIndex;
extern uint16_t NewCount;
extern char Answer;
extern bool Sent;

void ResetDoorState();

}  // namespace door
