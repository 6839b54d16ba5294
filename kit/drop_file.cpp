#include "kit/drop_file.h"

#include <array>
#include <string>

#include "kit/debug_log.h"
#include "kit/door32.h"
#include "kit/file_utils.h"
#include "kit/fossil.h"
#include "kit/state.h"
#include "kit/status_bar.h"
#include "kit/text.h"
#include "kit/texts.h"
#include "platform/machine.h"
#include "platform/pstring.h"
#include "platform/runtime.h"

namespace kit {

std::string DropFileRead;
std::string DropFileStyle;

namespace {

constexpr int kDropFileMissing = 4;
// More than every line of the longest layout can hold: a drop file that
// goes on past it is not read to its end.
constexpr uint32_t kDropFileReadLimit = 64 * 1024;

enum class Layout { kGap, kRa200, kRa111, kDoor32 };

Layout LayoutOf(const std::string& line1) {
  if (line1.size() >= 5 && line1[4] == ':') return Layout::kGap;
  if (line1.size() == 4 && line1.rfind("COM", 0) == 0) return Layout::kRa200;
  return Layout::kRa111;
}

std::string FirstNameOf(const std::string& name) {
  std::size_t blank = name.find(' ');
  std::string first = blank == std::string::npos ? std::string() : name.substr(0, blank);
  return first.empty() ? name : first;
}

// The first parameter names a file, not a directory.
bool NamesFile(const std::string& path) {
  uint8_t attrs = 0;
  return !path.empty() && platform::M().files().GetAttr(path, attrs) == 0 &&
         (attrs & (platform::attr::kDirectory | platform::attr::kVolume)) == 0;
}

}  // namespace

void GetDorinfo(std::string_view path_in) {
  DropFileRead.clear();
  DropFileStyle.clear();
  std::string path(path_in);
  std::string name = text::kDropFileName;
  bool door32 = false;
  bool named = platform::M().conventions().drop_file_named;
  // The name as the directory holds it, once looked for: each look is a
  // directory search, and the device test and the open that follow need
  // none of their own.
  std::string found;
  bool looked = false;
  if (named && NamesFile(path)) {
    name = path;
    door32 = IsDoor32Name(name);
    DebugLine(text::kLookingFor + name);
  } else {
    if (!path.empty()) {
      path = CheckDir(path);
      name = path + name;
      DebugLine(text::kLookingFor + name);
    }
    if (named) {
      found = FoundFileName(name);
      looked = true;
    }
    if (named && found.empty()) {
      std::string name32 = path + text::kDoor32FileName;
      DebugLine(text::kLookingFor + name32);
      std::string found32 = FoundFileName(name32);
      if (!found32.empty()) {
        name = name32;
        found = found32;
        door32 = true;
      }
    }
  }
  if (!looked) found = FoundFileName(name);
  if (found.empty()) {
    DebugLine(text::kCouldNotFind + name);
    platform::Halt(kDropFileMissing);
  }

  // A pipe or a device (a link to /dev/zero, say) would hold the door in
  // its read for good: it counts as no drop file.
  if (platform::M().files().IsDeviceOrPipe(found)) {
    DebugLine(text::kNotAPlainFile + name);
    platform::Halt(kDropFileMissing);
  }

  std::array<std::string, 32> lines;
  platform::TextFile f;
  // Named as it was looked for: a failing read names that file in the log.
  f.AssignFound(name, found);
  f.Reset();
  f.LimitRead(kDropFileReadLimit);
  // DOOR32.SYS says when it is short; the DOOR.SYS layouts read on.
  int present = door32 && !f.Eof() ? 1 : 0;
  lines[1] = f.ReadLn(platform::kStringCapacity);
  Layout layout = door32 ? Layout::kDoor32 : LayoutOf(lines[1]);
  int count = layout == Layout::kGap      ? 21
              : layout == Layout::kRa200  ? 31
              : layout == Layout::kDoor32 ? kDoor32Lines
                                          : 6;
  DropFileRead = name;
  DropFileStyle = layout == Layout::kGap      ? text::kStyleGap
                  : layout == Layout::kRa200  ? text::kStyleRa200
                  : layout == Layout::kDoor32 ? text::kStyleDoor32
                                              : text::kStyleRa111;
  DebugLine(DropFileStyle);
  for (int i = 2; i <= count; ++i) {
    if (door32 && !f.Eof()) ++present;
    lines[static_cast<std::size_t>(i)] = f.ReadLn(platform::kStringCapacity);
  }
  f.Close();

  auto number = [](const std::string& s) { return ConvertNumber(s); };
  switch (layout) {
    case Layout::kGap: {
      DoorInfo.UserName = ProperCase(lines[10]);
      if (lines[1].find("COM0:") != std::string::npos) {
        DoorInfo.LocalMode = true;
      } else {
        std::string port = lines[1].size() > 3 ? lines[1].substr(3) : std::string();
        port = port.substr(0, port.find(':'));
        DoorInfo.ComPort = static_cast<uint8_t>(number(port).value - 1);
        DoorInfo.LocalMode = false;
      }
      DoorInfo.BaudText = lines[5] + text::kBaudSuffix;
      DoorInfo.TimeLeft = MinutesOf(number(lines[19]));
      DoorInfo.Graphics = lines[20].rfind("GR", 0) == 0 ? 1 : 0;
      DoorInfo.Location = lines[11];
      DoorInfo.Security = static_cast<uint16_t>(number(lines[15]).value);
      break;
    }
    case Layout::kRa200: {
      DoorInfo.UserName = lines[10];
      DoorInfo.LocalMode = false;
      DebugLine(text::kPortLine + lines[1] + text::kPortLineEnd);
      NumberResult port = number(lines[1].substr(3, 1));
      if (port.value == 0) {
        DoorInfo.LocalMode = true;
        DebugLine(text::kLocalMode);
      } else {
        DoorInfo.ComPort = static_cast<uint8_t>(port.value - 1);
      }
      DoorInfo.BaudText = lines[2] + text::kBaudSuffix;
      NumberResult minutes = number(lines[19]);
      DoorInfo.TimeLeft = MinutesOf(minutes);
      DebugLine(text::kErrLine + Decimal(minutes.code));
      DoorInfo.Graphics = lines[20].rfind("GR", 0) == 0 ? 1 : 0;
      DoorInfo.Location = lines[11];
      DoorInfo.Security = static_cast<uint16_t>(number(lines[15]).value);
      break;
    }
    case Layout::kRa111: {
      DoorInfo.UserName = ProperCase(lines[1]);
      DoorInfo.LocalMode = false;
      DebugLine(text::kPortLine + lines[2] + text::kPortLineEnd);
      NumberResult port = number(lines[2]);
      if (port.code != 0) DebugLine(text::kPortConvertError + Decimal(port.code));
      if (port.value == 0) {
        DoorInfo.LocalMode = true;
        DebugLine(text::kLocalMode);
      } else {
        DoorInfo.ComPort = static_cast<uint8_t>(port.value - 1);
      }
      DoorInfo.BaudText = lines[3] + text::kBaudSuffix;
      DoorInfo.TimeLeft = MinutesOf(number(lines[4]));
      DoorInfo.Graphics = lines[5].rfind("G", 0) == 0 ? 1 : 0;
      DoorInfo.Location = text::kUnknownLocation;
      DoorInfo.Security = 0;
      break;
    }
    case Layout::kDoor32:
      ReadDoor32(lines, present);
      break;
  }
  DoorInfo.FirstName = FirstNameOf(DoorInfo.UserName);
  DebugLine(layout == Layout::kDoor32 ? text::kReadOkDoor32 : text::kReadOk);

  DebugLine(DoorInfo.LocalMode ? std::string(text::kCommPortLocal) : text::kCommPort + Decimal(DoorInfo.ComPort + 1));
  DebugLine(text::kGetDorinfoDone);
  if (!OutBuff) SetHardwareFlow();
  BuildStatusPages();
}

}  // namespace kit
