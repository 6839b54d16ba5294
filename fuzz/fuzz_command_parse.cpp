// The launcher's and the transfer's parsers on any text: ParsePath with
// each option, ParseRedirection at every "<" or ">", and BuildCommand with
// any template and any DOOR.SYS rate. No crash; the parts ParsePath gives
// make up its full path; a redirection found is taken out of the text; a
// built command holds no byte of the rate but its leading digits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "door/transfer.h"
#include "kit/state.h"
#include "launcher/command_resolution.h"
#include "platform/runtime.h"
#include "platform/sim/sim_machine.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  platform::sim::ScopedSimMachine machine;
  machine->fs().PutDir("C:\\BBS");
  machine->fs().PutDir("C:\\BBS\\NODE1");
  machine->fs().PutFile("C:\\BBS\\SZ.EXE", "x");
  machine->fs().PutFile("C:\\BBS\\RUN.BAT", "x");
  const int option = data[0];
  std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  // Two fields: a path or parameter text, then (after the first NUL) a rate.
  std::size_t nul = input.find('\0');
  std::string text = input.substr(0, nul);
  std::string rate = nul == std::string::npos ? std::string("2400") : input.substr(nul + 1);

  platform::RunProgram([&] {
    launcher::PathParts parts;
    int r = launcher::ParsePath(text, option & 1, parts);
    if (r >= 0 && !parts.full.empty() && parts.full != parts.drive + parts.dir + parts.name + parts.ext) std::abort();

    std::string params = text;
    int at = launcher::FirstRedirectionOf(params);
    if (at > 0) {
      std::string in, out, err;
      std::size_t before = params.size();
      if (launcher::ParseRedirection(params, at, in, out, err) && params.size() >= before) std::abort();
    }

    kit::ResetDoorInfo();
    kit::DoorInfo.BaudText = platform::Cut(rate, 200) + " BAUD,N,8,1";
    kit::DoorInfo.ComPort = static_cast<uint8_t>(option >> 1);
    // A template is at most 64 characters (QZDOOR.CFG's field); what its
    // placeholders become is cut at 255.
    std::string built = door::BuildCommand(text.substr(0, 64));
    if (built.size() > 255) std::abort();
    // With a template of only "*B", what comes out is digits.
    std::string speed = door::BuildCommand("*B");
    for (char c : speed)
      if (!IsDigit(c)) std::abort();
  });
  return 0;
}
