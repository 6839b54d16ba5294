#include "door/listing_scan.h"

#include <string>

#include "door/door_config.h"
#include "door/door_state.h"
#include "door/exit_trap.h"
#include "door/texts.h"
#include "kit/debug_log.h"
#include "kit/text.h"
#include "kit/texts.h"
#include "platform/dos.h"
#include "platform/machine.h"
#include "platform/runtime.h"
#include "platform/sysop_text.h"

namespace door {

namespace {

// Only the listing directory's own files go to a caller: a directory, a
// device or pipe (which the find returns through the attributes asked
// for), or a link that leads elsewhere (/etc/shadow, QZUSERS.DAT) is left
// out, with a line for the sysop.
bool TrustedListing(const std::string& dir, const platform::SearchRec& dta) {
  const char* why = nullptr;
  if (dta.name == "." || dta.name == "..") return false;
  if (dta.attr & (platform::attr::kDirectory | platform::attr::kSystem)) {
    why = text::kListingNotAFile;
  } else {
    switch (platform::M().files().CheckFoundEntry(dir, dta.name)) {
      case platform::FoundEntry::kFileInside:
        return true;
      case platform::FoundEntry::kLeadsOutside:
        why = text::kListingLeadsOutside;
        break;
      case platform::FoundEntry::kNotAFile:
        why = text::kListingNotAFile;
        break;
    }
  }
  kit::DebugLine(why + platform::CaretForLog(dta.name));
  return false;
}

}  // namespace

DateTime UnpackStamp(uint16_t date, uint16_t time) {
  return DateTime{static_cast<uint16_t>(1980 + (date >> 9)), static_cast<uint16_t>((date >> 5) & 0x0F),
                  static_cast<uint16_t>(date & 0x1F),        static_cast<uint16_t>(time >> 11),
                  static_cast<uint16_t>((time >> 5) & 0x3F), static_cast<uint16_t>(2 * (time & 0x1F))};
}

bool IsNewer(const DateTime& file, const DateTime& last_download) {
  const uint16_t f[5] = {file.Year, file.Month, file.Day, file.Hour, file.Min};
  const uint16_t l[5] = {last_download.Year, last_download.Month, last_download.Day, last_download.Hour,
                         last_download.Min};
  for (int i = 0; i < 5; ++i)
    if (f[i] != l[i]) return f[i] > l[i];
  return false;
}

uint16_t ForEachListing(const std::function<void(const std::string& name, const DateTime& stamp)>& each) {
  auto& files = platform::M().files();
  platform::SearchRec dta;
  // The scan's own DTA, for the length of the scan.
  platform::DtaScope scope(platform::M().files(), &dta);
  const std::string dir = DoorConfig.ListDir;
  // Directories and system entries are asked for only to be named in the
  // debug log as left out; the files listed are those of attribute 20h.
  uint16_t first = files.FindFirst(dir + DoorConfig.ListMask,
                                   platform::attr::kArchive | platform::attr::kDirectory | platform::attr::kSystem);
  for (uint16_t err = first; err == 0; err = files.FindNext())
    if (TrustedListing(dir, dta)) each(dta.name, UnpackStamp(dta.date, dta.time));
  return first;
}

bool ListableName(const std::string& name) { return name.find_first_of("\r\n") == std::string::npos; }

void ScanListings() {
  platform::TextFile list;
  list.Assign(text::kListFile);
  list.Rewrite();
  const std::string dir = DoorConfig.ListDir;
  uint16_t err = ForEachListing([&](const std::string& name, const DateTime& stamp) {
    if (!IsNewer(stamp, UserRec.LastDownload)) return;
    // A host name may hold a line break; as a line of the list it would
    // name two files that do not exist.
    if (!ListableName(name)) {
      kit::DebugLine(text::kListingNameBreak + platform::CaretForLog(name));
      return;
    }
    // A word counter that wrapped would tell the caller "no updated
    // listings" with 65536 of them in the list.
    if (NewCount != 0xFFFF) ++NewCount;
    list.WriteLn(dir + name);
  });
  // To the caller a listing directory that is not there looks like one
  // with nothing new, every day; the sysop is told where it should be.
  if (err == platform::dos_error::kPathNotFound)
    LogSetupWarning(text::kListDirMissing + FullName(dir));
  else if (err != 0 && err != platform::dos_error::kFileNotFound && err != platform::dos_error::kNoMoreFiles)
    LogSetupWarning(text::kListDirUnreadable + FullName(dir) + kit::text::kDosErrorWord + kit::Decimal(err));
  list.Close();
}

}  // namespace door
