// QZUSERS.DAT of any length and content: the look-up, a first-time caller
// and the download stamp end normally or through a run-time error, and the
// file keeps whole records before the one written.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "door/door_state.h"
#include "door/user_file.h"
#include "kit/debug_log.h"
#include "kit/state.h"
#include "platform/runtime.h"
#include "platform/sim/sim_machine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  platform::sim::ScopedSimMachine machine;
  // The first byte picks the caller's name length, so some inputs name a
  // caller the file holds.
  std::string content(reinterpret_cast<const char*>(data), size);
  std::size_t name_len = size ? data[0] % 36 : 0;
  std::string name = content.substr(size > 1 ? 1 : size, name_len);
  machine->fs().PutFile("C:\\QZUSERS.DAT", content);
  machine->sim_clock().Set(2024, 5, 6, 7, 8, 9);
  door::ResetDoorState();
  door::ResetUserFile();
  kit::ResetDoorInfo();
  kit::StartDebugLog();
  kit::DoorInfo.UserName = name;
  int code = platform::RunProgram([] {
    door::FindUser();
    if (!door::UserFound) door::AddUser();
    door::StoreDownload();
  });
  std::string after = machine->fs().FileContent("C:\\QZUSERS.DAT").value_or("");
  if (code == 0) {
    if (door::UserRec.Name.size() > 64) std::abort();
    std::size_t at = std::size_t{door::UserIndex} * 78;
    if (after.size() < at + 78) std::abort();
    door::UserRecord r = door::DecodeUserRec(reinterpret_cast<const uint8_t*>(after.data() + at));
    if (r.Name.str() != kit::DoorInfo.UserName.str()) std::abort();
    if (!(r.LastDownload == door::DateTime{2024, 5, 6, 7, 8, 9})) std::abort();
    if (after.compare(0, at, content, 0, at) != 0) std::abort();
  }
  return 0;
}
