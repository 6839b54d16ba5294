// DOOR.SYS of any bytes: the reader fills the caller record or ends the
// program through Halt or a run-time error, never anything worse.
#include <cstddef>
#include <cstdint>
#include <string>

#include "kit/debug_log.h"
#include "kit/drop_file.h"
#include "kit/state.h"
#include "kit/text.h"
#include "platform/runtime.h"
#include "platform/sim/sim_machine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  platform::sim::ScopedSimMachine machine;
  std::string content(reinterpret_cast<const char*>(data), size);
  machine->fs().PutFile("C:\\BBS\\DOOR.SYS", content);
  (void)kit::ConvertNumber(content.substr(0, 64));
  platform::RunProgram([] {
    kit::StartDebugLog();
    kit::DebugOn = true;
    kit::ResetDoorInfo();
    kit::GetDorinfo("C:\\BBS");
  });
  return 0;
}
