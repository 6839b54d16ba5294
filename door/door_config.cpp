#include "door/door_config.h"

#include "door/texts.h"
#include "platform/dos.h"
#include "platform/machine.h"
#include "platform/runtime.h"

namespace door {

DoorConfigRec DoorConfig;

void ResetDoorConfig() { DoorConfig = DoorConfigRec{}; }

void ReadConfig() {
  platform::TextFile cfg;
  cfg.Assign(text::kConfigFile);
  cfg.Reset();
  // ReadLn skips what lies beyond the capacity and returns an empty line
  // once the file has ended, so a short file leaves the rest empty.
  DoorConfig.ListDir = cfg.ReadLn(255);
  const char sep = platform::M().conventions().dir_separator;
  if (DoorConfig.ListDir.empty() || DoorConfig.ListDir.back() != sep) DoorConfig.ListDir = DoorConfig.ListDir + std::string(1, sep);
  DoorConfig.ListMask = cfg.ReadLn(255);
  DoorConfig.CopyDir = cfg.ReadLn(255);
  for (auto& cmd : DoorConfig.ProtocolCmd) cmd = cfg.ReadLn(255);
  DoorConfig.DemoFile = cfg.ReadLn(255);
  cfg.Close();
}

bool FileExists(std::string_view name) {
  auto& files = platform::M().files();
  platform::SearchRec dta;
  platform::SearchRec* previous = files.GetDta();
  files.SetDta(&dta);
  bool found = files.FindFirst(name, platform::attr::kArchive) == 0;
  files.SetDta(previous);
  return found;
}

}  // namespace door
