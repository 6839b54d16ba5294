#pragma once
// The listing scan: which listing files are newer than the caller's last
// download, counted in NewCount and listed in QZDOOR.BEW.
#include <cstdint>
#include <functional>
#include <string>

#include "door/user_file.h"

namespace door {

// The packed DOS date and time words of a directory entry.
DateTime UnpackStamp(uint16_t date, uint16_t time);

// Later to the minute: seconds never decide.
bool IsNewer(const DateTime& file, const DateTime& last_download);

// Each of the listing directory's own files that DoorConfig.ListMask
// matches, as the scan sees them, with its name and stamp. Returns what
// the first find said (0: an entry was found), and logs nothing.
uint16_t ForEachListing(const std::function<void(const std::string& name, const DateTime& stamp)>& each);

// A name the list file can hold: no line break in it.
bool ListableName(const std::string& name);

// Raises NewCount and rewrites QZDOOR.BEW in the current directory from
// DoorConfig.ListDir + DoorConfig.ListMask against UserRec.LastDownload.
void ScanListings();

}  // namespace door
