#include "door/door_config.h"

#include "door/texts.h"
#include "platform/dos.h"
#include "platform/machine.h"
#include "platform/pstring.h"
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
  DoorConfig.ListDir = cfg.ReadLn(platform::kStringCapacity);
  const char sep = platform::M().conventions().dir_separator;
  if (DoorConfig.ListDir.empty() || DoorConfig.ListDir.back() != sep)
    DoorConfig.ListDir = DoorConfig.ListDir + std::string(1, sep);
  DoorConfig.ListMask = cfg.ReadLn(platform::kStringCapacity);
  DoorConfig.CopyDir = cfg.ReadLn(platform::kStringCapacity);
  for (auto& cmd : DoorConfig.ProtocolCmd) cmd = cfg.ReadLn(platform::kStringCapacity);
  DoorConfig.DemoFile = cfg.ReadLn(platform::kStringCapacity);
  cfg.Close();
}

bool FileExists(std::string_view name) {
  auto& files = platform::M().files();
  platform::SearchRec dta;
  platform::DtaScope scope(files, &dta);
  return files.FindFirst(name, platform::attr::kArchive) == 0;
}

}  // namespace door
