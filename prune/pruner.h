#pragma once
// lstprune: run in the listing directory, it deletes every listing file
// whose name carries none of the day numbers of today and the next seven days.
#include <array>
#include <string>

#include "platform/clock.h"

namespace prune {

// The two-digit days of the month of today and the seven days after it,
// in calendar order across month and year ends.
std::array<std::string, 8> KeepList(platform::DosDate today);

// What the sysop asked for on the host's command line; DOS knows no
// options, and PruneProgram runs with the defaults below.
struct PruneOptions {
  bool dry_run = false;       // list what would be deleted, delete nothing
  bool list_deleted = false;  // a line for each file deleted
  bool say_none = true;       // "no qzlist*.*" when nothing matches
};

void Prune(const PruneOptions& options);
// The program as designed: no options, the "no" line when nothing matches.
void PruneProgram();

}  // namespace prune
