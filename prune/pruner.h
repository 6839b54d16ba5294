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

void PruneProgram();

}  // namespace prune
