#pragma once
// The listing scan: which listing files are newer than the caller's last
// download, counted in NewCount and listed in QZDOOR.BEW.
#include <cstdint>

#include "door/user_file.h"

namespace door {

// The packed DOS date and time words of a directory entry.
DateTime UnpackStamp(uint16_t date, uint16_t time);

// Later to the minute: seconds never decide.
bool IsNewer(const DateTime& file, const DateTime& last_download);

// Raises NewCount and rewrites QZDOOR.BEW in the current directory from
// DoorConfig.ListDir + DoorConfig.ListMask against UserRec.LastDownload.
void ScanListings();

}  // namespace door
