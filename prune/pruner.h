#pragma once
// lstprune: run in the listing directory, it deletes every listing file
// whose name carries none of the day numbers of today and the next seven days.
namespace prune {

void PruneProgram();

}  // namespace prune
