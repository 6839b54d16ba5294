#pragma once
// lstprune's command line on the host. DOS's lstprune took none and
// ignored whatever it was given; a sysop who types --help to learn what
// the program does must not lose listings for it, so every word that
// begins with "-" is an option here, and an unknown one deletes nothing.
// Other words (a DOS-style "/x") are still ignored.
#include <string>
#include <vector>

#include "prune/pruner.h"

namespace prune {

enum class CommandLine { kPrune, kHelp, kVersion, kUsageMistake };

// Reads args (parameters 1..n) into options. By default the host run is
// quiet when nothing matches (a daily cron job mails what it prints);
// -v brings the "no qzlist*.*" line back.
CommandLine ReadCommandLine(const std::vector<std::string>& args, PruneOptions& options, std::string& mistake);

// Reads the command line and runs what it asks for; the exit code
// (0, or kUsageExit for a mistake) of an option that ends the run at once,
// -1 when the pruning is to run.
int RunOptions(const std::vector<std::string>& args, PruneOptions& options);

inline constexpr int kUsageExit = 1;

}  // namespace prune
