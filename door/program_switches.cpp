#include "door/program_switches.h"

#include <string_view>

#include "door/texts.h"
#include "platform/machine.h"

namespace door {

namespace {

void Help() { platform::M().process().WriteStdout(text::kUsage); }

void Version() {
  platform::M().process().WriteStdout(std::string(text::kProgramName) + " " + text::kDoorVersion + "\n");
}

struct ProgramSwitch {
  std::string_view name;
  void (*run)();
};

// A new switch is one more row.
constexpr ProgramSwitch kSwitches[] = {
    {"--help", Help},
    {"--version", Version},
};

constexpr std::string_view kSwitchMark = "--";

}  // namespace

bool UsageMistake(const std::vector<std::string>& args) {
  if (args.empty()) return true;
  if (args[0].compare(0, kSwitchMark.size(), kSwitchMark) != 0) return false;
  if (args.size() != 1) return true;
  for (const auto& s : kSwitches)
    if (args[0] == s.name) return false;
  return true;
}

bool RunProgramSwitch(const std::vector<std::string>& args) {
  if (args.size() != 1) return false;
  for (const auto& s : kSwitches) {
    if (args[0] == s.name) {
      s.run();
      return true;
    }
  }
  return false;
}

}  // namespace door
