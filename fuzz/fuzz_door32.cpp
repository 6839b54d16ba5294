// DOOR32.SYS lines of any bytes: the caller record is filled and the line
// offered, or the program ends through Halt, never anything worse.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "kit/debug_log.h"
#include "kit/door32.h"
#include "kit/state.h"
#include "platform/runtime.h"
#include "platform/sim/sim_machine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  platform::sim::ScopedSimMachine machine;
  std::string content(reinterpret_cast<const char*>(data), size);
  std::array<std::string, 32> lines;
  int present = 0;
  std::size_t at = 0;
  while (at < content.size() && present < kit::kDoor32Lines) {
    std::size_t end = content.find('\n', at);
    if (end == std::string::npos) end = content.size();
    lines[static_cast<std::size_t>(++present)] = content.substr(at, std::min<std::size_t>(end - at, 255));
    at = end + 1;
  }
  (void)kit::IsDoor32Name(content.substr(0, 80));
  platform::RunProgram([&] {
    kit::StartDebugLog();
    kit::DebugOn = true;
    kit::ResetDoorInfo();
    kit::NodeSwitchGiven = (size & 1) != 0;
    kit::ReadDoor32(lines, present);
  });
  return 0;
}
