#include "prune/pruner.h"

#include <array>
#include <string>
#include <string_view>

#include "platform/machine.h"
#include "platform/pstring.h"
#include "platform/runtime.h"
#include "prune/dir_search.h"
#include "prune/texts.h"

namespace prune {

namespace {

// Attribute 0: normal and read-only files; hidden and system files and
// directories stay out of the search, so they are never deleted.
constexpr uint8_t kNormalFiles = 0;
constexpr int kKeepDays = 8;
// Room for a host name; on DOS only 12 of it are ever used.

bool LeapYear(unsigned y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned DaysInMonth(unsigned year, unsigned month) {
  static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && LeapYear(year) ? 29 : kDays[(month - 1) % 12];
}

// A listing whose day (characters 7 and 8 of its name, fewer when it is
// shorter) is none of the kept ones.
bool Stale(std::string_view name, const std::array<std::string, 8>& keep) {
  const std::string_view day = name.size() > 6 ? name.substr(6, 2) : std::string_view();
  for (const auto& d : keep)
    if (d == day) return false;
  return true;
}

std::string TwoDigits(unsigned v) {
  return std::string{static_cast<char>('0' + v / 10 % 10), static_cast<char>('0' + v % 10)};
}

}  // namespace

std::array<std::string, 8> KeepList(platform::DosDate today) {
  std::array<std::string, kKeepDays> keep;
  unsigned year = today.year, month = today.month, day = today.day;
  for (int i = 0; i < kKeepDays; ++i) {
    keep[static_cast<std::size_t>(i)] = TwoDigits(day);
    if (++day > DaysInMonth(year, month)) {
      day = 1;
      if (++month > 12) {
        month = 1;
        ++year;
      }
    }
  }
  return keep;
}

void PruneProgram() { Prune(PruneOptions{}); }

void Prune(const PruneOptions& options) {
  auto& machine = platform::M();
  platform::DosDate today = machine.clock().Date();
  (void)machine.clock().Time();
  const std::array<std::string, 8> keep = KeepList(today);

  uint16_t err = 0;
  // Only the names are compared, and only a file to delete is looked at
  // further (for the deletion; the host may look ahead of the run, with its
  // own copy of the keep list).
  if (options.dry_run)
    FindFirstName(text::kListingPattern, kNormalFiles, err);
  else
    FindFirstToDelete(
        text::kListingPattern, kNormalFiles, [keep](std::string_view name) { return Stale(name, keep); }, err);
  const std::string& line_end = machine.conventions().line_end;
  if (err != 0) {
    if (options.say_none) machine.process().WriteStdout(std::string(text::kNoMatch) + text::kListingPattern + line_end);
    return;
  }
  char buffer[platform::kStringCapacity];
  while (err == 0) {
    int length = 0;
    EntryName(buffer, sizeof buffer, length);
    const std::string_view name(buffer, static_cast<std::size_t>(length < 0 ? 0 : length));
    const bool kept = !Stale(name, keep);
    // The name as the search returned it, so the host deletes the very
    // file it found. A refusal ends the run with the run time's report; a
    // file already gone (another lstprune got there first) is as good as
    // deleted.
    if (!kept && options.dry_run) {
      machine.process().WriteStdout(std::string(name) + line_end);
    } else if (!kept) {
      uint16_t gone = DeleteFoundEntry(name);
      if (gone != platform::dos_error::kFileNotFound) platform::IOCheck(gone);
      if (options.list_deleted && gone == 0)
        machine.process().WriteStdout(text::kDeleted + std::string(name) + line_end);
    }
    FindNextEntry(err);
  }
}

}  // namespace prune
