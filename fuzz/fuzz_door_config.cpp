// QZDOOR.CFG of any bytes: the reader fills the configuration or ends the
// program through a run-time error, and every value stays within its capacity.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "door/door_config.h"
#include "platform/runtime.h"
#include "platform/sim/sim_machine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  platform::sim::ScopedSimMachine machine;
  machine->fs().PutFile("C:\\QZDOOR.CFG", std::string(reinterpret_cast<const char*>(data), size));
  door::ResetDoorConfig();
  platform::RunProgram(door::ReadConfig);
  const auto& c = door::DoorConfig;
  if (c.ListDir.empty() || c.ListDir.size() > 255 || c.ListMask.size() > 255 || c.CopyDir.size() > 255 ||
      c.DemoFile.size() > 255)
    std::abort();
  for (const auto& cmd : c.ProtocolCmd)
    if (cmd.size() > 64) std::abort();
  return 0;
}
