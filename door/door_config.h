#pragma once
// QZDOOR.CFG, the sysop's seven lines, and the door's file test.
#include <array>
#include <string_view>

#include "platform/pstring.h"

namespace door {

struct DoorConfigRec {
  platform::PString<255> ListDir;  // always ends in the separator once read
  platform::PString<255> ListMask;
  platform::PString<255> CopyDir;
  std::array<platform::PString<64>, 3> ProtocolCmd;  // keys X, Y, Z
  platform::PString<255> DemoFile;
};

extern DoorConfigRec DoorConfig;

void ResetDoorConfig();

// Reads qzdoor.cfg from the current directory; a missing file ends the
// program with error 2.
void ReadConfig();

// find-first with attribute 20h: only normal, read-only and archive
// entries count.
bool FileExists(std::string_view name);

}  // namespace door
