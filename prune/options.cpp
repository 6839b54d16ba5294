/*
 * Turns the argument list into prune options, or into a text and an exit code that end the run
 * before any file is touched.
 */
#include "prune/options.h"

#include "platform/machine.h"
#include "prune/texts.h"

namespace prune {

CommandLine ReadCommandLine(const std::vector<std::string>& args, PruneOptions& options, std::string& mistake) {
  options = PruneOptions{};
  options.say_none = false;
  bool verbose = false;
  for (const std::string& a : args) {
    // Acts at once, so words after it are not examined, while an unknown option before it has
    // already won.
    if (a == "--help") return CommandLine::kHelp;
    if (a == "--version") return CommandLine::kVersion;
    if (a == "--dry-run") {
      options.dry_run = true;
    } else if (a == "--verbose") {
      verbose = true;
    } else if (a.size() > 1 && a[0] == '-' && a[1] != '-') {
      for (std::size_t i = 1; i < a.size(); ++i) {
        if (a[i] == 'n') {
          options.dry_run = true;
        } else if (a[i] == 'v') {
          verbose = true;
        } else {
          mistake = a;
          return CommandLine::kUsageMistake;
        }
      }
    } else if (!a.empty() && a[0] == '-') {
      mistake = a;
      return CommandLine::kUsageMistake;
    }
  }
  // The one verbose flag drives both settings, overriding say_none's default of true.
  options.say_none = verbose;
  options.list_deleted = verbose;
  return CommandLine::kPrune;
}

int RunOptions(const std::vector<std::string>& args, PruneOptions& options) {
  auto& process = platform::M().process();
  std::string mistake;
  switch (ReadCommandLine(args, options, mistake)) {
    case CommandLine::kHelp:
      process.WriteStdout(text::kUsage);
      return 0;
    case CommandLine::kVersion:
      process.WriteStdout(std::string(text::kProgramName) + " " + text::kVersion + "\n");
      return 0;
    case CommandLine::kUsageMistake:
      process.WriteStderr(text::kUnknownOption + mistake + "\n" + text::kUsage);
      return kUsageExit;
    case CommandLine::kPrune:
      break;
  }
  // Negative, so it cannot be confused with the exit codes 0 and kUsageExit.
  return -1;
}

}  // namespace prune
