#include "kit/door32.h"

#include "kit/debug_log.h"
#include "kit/state.h"
#include "kit/text.h"
#include "kit/texts.h"
#include "platform/machine.h"

namespace kit {

namespace {

enum class CommType { kLocal = 0, kSerial = 1, kTelnet = 2 };

// The descriptor goes to COM1, the port the BBS's templates and the status
// bar then name.
constexpr uint16_t kDoor32Port = 0;

bool AllDigits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

void OfferLine(const std::string& handle_line, bool telnet) {
  DebugLine(text::kHandleLine + handle_line + text::kPortLineEnd);
  NumberResult handle = ConvertNumber(handle_line);
  int descriptor = handle.code == 0 && handle.value >= 0 ? handle.value : -1;
  if (descriptor < 0) DebugLine(text::kHandleBad + handle_line + text::kPortLineEnd);
  switch (platform::M().caller_line().OfferDescriptor(kDoor32Port, descriptor, telnet)) {
    case platform::LineOffer::kTaken:
      break;
    case platform::LineOffer::kTakenAsTerminal:
      DebugLine(text::kHandleTerminal);
      break;
    case platform::LineOffer::kTakenPlain:
      DebugLine(text::kHandlePlain);
      break;
    case platform::LineOffer::kPortTableNamed:
      DebugLine(text::kHandlePortTable);
      break;
    case platform::LineOffer::kNotOpen:
      if (descriptor >= 0) DebugLine(text::kHandleNotOpen + Decimal(descriptor));
      break;
    case platform::LineOffer::kNotGiven:
      DebugLine(text::kHandleNotGiven + Decimal(descriptor));
      break;
  }
}

// A BBS that writes comm type 0 for a door it runs on standard I/O hands
// the caller a local visit: the sysop hears of it where the ends go.
void WarnIfCallerOnStandardInput() {
  if (!platform::M().caller_line().StandardInputIsACallersLine()) return;
  platform::M().system_log().Write(platform::LogLevel::kWarning,
                                   text::kLogNode + NodeText.str() + ": " + text::kDoor32LocalOnLine);
}

}  // namespace

bool IsDoor32Name(std::string_view name) {
  const auto& conv = platform::M().conventions();
  std::size_t cut = name.size();
  while (cut > 0 && !conv.IsSeparator(name[cut - 1]) && !(conv.drive_letters && name[cut - 1] == ':')) --cut;
  return UpperCase(name.substr(cut)) == "DOOR32.SYS";
}

void ReadDoor32(const std::array<std::string, 32>& lines, int present) {
  if (present < kDoor32Lines) DebugLine(text::kDoor32Short + Decimal(present) + text::kDoor32ShortEnd);
  DebugLine(text::kCommTypeLine + lines[1] + text::kPortLineEnd);
  NumberResult type = ConvertNumber(lines[1]);
  DoorInfo.LocalMode = false;
  if (type.code != 0 || type.value < 0 || type.value > 2) {
    // Without a line of its own the port is what the port table says.
    DebugLine(text::kCommTypeBad + lines[1] + text::kPortLineEnd);
  } else if (static_cast<CommType>(type.value) == CommType::kLocal) {
    DoorInfo.LocalMode = true;
    DebugLine(text::kLocalMode);
  } else {
    DoorInfo.ComPort = static_cast<uint8_t>(kDoor32Port);
    OfferLine(lines[2], static_cast<CommType>(type.value) == CommType::kTelnet);
  }
  DoorInfo.BaudText = lines[3] + text::kBaudSuffix;
  DoorInfo.UserName = ProperCase(lines[6]);
  DoorInfo.Security = static_cast<uint16_t>(ConvertNumber(lines[8]).value);
  NumberResult minutes = ConvertNumber(lines[9]);
  DoorInfo.TimeLeft = MinutesOf(minutes);
  DebugLine(text::kErrLine + Decimal(minutes.code));
  DoorInfo.Graphics = ConvertNumber(lines[10]).value >= 1 ? 1 : 0;
  DoorInfo.Location = text::kUnknownLocation;
  if (!NodeSwitchGiven) {
    if (AllDigits(lines[11])) {
      SetNodeText(lines[11]);
      DebugLine(text::kDoor32Node + NodeText);
    } else {
      DebugLine(text::kDoor32NodeBad + lines[11] + text::kPortLineEnd);
    }
  }
  if (DoorInfo.LocalMode && type.code == 0 && type.value == 0) WarnIfCallerOnStandardInput();
}

}  // namespace kit
