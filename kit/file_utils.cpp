#include "kit/file_utils.h"

#include "kit/debug_log.h"
#include "kit/output.h"
#include "kit/state.h"
#include "kit/texts.h"
#include "platform/machine.h"
#include "platform/runtime.h"

namespace kit {

namespace {
constexpr int kDirectoryError = 6;
constexpr uint32_t kMessagePauseMs = 2000;
}  // namespace

bool FileFound(std::string_view name) {
  auto& files = platform::M().files();
  platform::SearchRec dta;
  platform::DtaScope scope(files, &dta);
  return files.FindFirst(name.substr(0, platform::M().conventions().max_path), platform::attr::kAnyFile) == 0;
}

std::string FoundFileName(std::string_view name) {
  auto& machine = platform::M();
  auto& files = machine.files();
  const auto& conv = machine.conventions();
  std::string_view pattern = name.substr(0, conv.max_path);
  platform::SearchRec dta;
  platform::DtaScope scope(files, &dta);
  if (files.FindFirst(pattern, platform::attr::kAnyFile) != 0) return {};
  std::string on_disk = dta.name;
  // Read to the end, which also ends the search.
  int matches = 1;
  while (files.FindNext() == 0) ++matches;
  std::size_t cut = pattern.size();
  while (cut > 0 && !conv.IsSeparator(pattern[cut - 1]) && !(conv.drive_letters && pattern[cut - 1] == ':')) --cut;
  std::string_view last = pattern.substr(cut);
  if (matches != 1 || pattern.size() != name.size() || last.find_first_of("*?") != std::string_view::npos)
    return std::string(name);
  // The open then finds it at its first look, with no search of its own.
  return std::string(pattern.substr(0, cut)) + on_disk;
}

std::string CheckDir(std::string_view dir_in) {
  auto& machine = platform::M();
  const auto& conv = machine.conventions();
  std::string dir(dir_in);
  if (!dir.empty() && dir.back() == conv.dir_separator) dir.pop_back();
  std::string saved;
  if (machine.files().GetCurrentDir(0, saved) != 0) platform::Halt(kDirectoryError);
  bool drive_only = conv.drive_letters && dir.size() == 2 && dir[1] == ':';
  uint16_t err = 0;
  if (drive_only) {
    char letter = static_cast<char>(dir[0] & ~0x20);
    err = machine.files().SetCurrentDrive(static_cast<uint8_t>(letter - 'A'));
    if (err == 0 && machine.files().GetCurrentDrive() != static_cast<uint8_t>(letter - 'A')) err = 15;
  } else if (!dir.empty()) {
    // A path that begins with another drive changes that drive's directory;
    // the current drive stays.
    err = machine.files().ChangeDir(dir);
  }
  if (err != 0) {
    DisplayLn(0, 15, 0, text::kDirChangeError);
    DisplayLn(0, 10, 0, dir);
    machine.clock().Delay(kMessagePauseMs);
    DebugLine(text::kErrorLocating + dir);
    if (DebugOn) machine.clock().Delay(kMessagePauseMs);
    platform::Halt(kDirectoryError);
  }
  if (drive_only) {
    // Changing the drive leaves the old drive's directory alone; going back
    // to the saved path selects the old drive again.
    std::string back = saved.substr(0, 2);
    (void)machine.files().SetCurrentDrive(static_cast<uint8_t>((back[0] & ~0x20) - 'A'));
  } else if (!dir.empty()) {
    (void)machine.files().ChangeDir(saved);
  }
  return dir + conv.dir_separator;
}

std::string JoinPath(std::string_view dir, std::string_view name) {
  const auto& conv = platform::M().conventions();
  std::string r(dir);
  if (!r.empty() && !conv.IsSeparator(r.back()) && !(conv.drive_letters && r.back() == ':'))
    r.push_back(conv.dir_separator);
  return r + std::string(name);
}

}  // namespace kit
