#include "kit/debug_log.h"

#include "kit/state.h"
#include "kit/text.h"
#include "kit/texts.h"
#include "platform/machine.h"
#include "platform/pstring.h"
#include "platform/runtime.h"
#include "platform/system_log.h"

namespace kit {

namespace {

// StartDebugLog has run and ProgDir is not looked up yet.
bool g_prog_dir_pending = false;

std::string Two(unsigned v) {
  return std::string{static_cast<char>('0' + v / 10 % 10), static_cast<char>('0' + v % 10)};
}

}  // namespace

std::string DirectoryOf(std::string_view path) {
  const auto& conv = platform::M().conventions();
  std::size_t cut = std::string_view::npos;
  for (std::size_t i = path.size(); i-- > 0;) {
    if (conv.IsSeparator(path[i]) || (conv.drive_letters && path[i] == ':')) {
      cut = i;
      break;
    }
  }
  return cut == std::string_view::npos ? std::string() : std::string(path.substr(0, cut + 1));
}

void StartDebugLog() {
  DebugOn = false;
  ErrorLogBase = text::kDebugLogBase;
  NodeText = text::kDefaultNode;
  ProgDir.clear();
  g_prog_dir_pending = true;
  LogDir = platform::M().process().LogDirectory();
}

const std::string& ProgramDirectory() {
  if (g_prog_dir_pending) {
    g_prog_dir_pending = false;
    ProgDir =
        platform::Cut(DirectoryOf(platform::M().process().ProgramPath()), platform::M().conventions().max_prog_dir);
  }
  return ProgDir;
}

const std::string& LogDirectory() { return LogDir.empty() ? ProgramDirectory() : LogDir; }

std::string DateText() {
  platform::DosDate d = platform::M().clock().Date();
  return Two(d.month) + "-" + Two(d.day) + "-" + Two(d.year % 100);
}

std::string TimeText() {
  platform::DosTime t = platform::M().clock().Time();
  return Two(t.hour) + ":" + Two(t.minute) + ":" + Two(t.second);
}

std::string LogTimeText() {
  platform::DosTime t = platform::M().clock().Time();
  return Two(t.hour) + ":" + Two(t.minute) + ":" + Two(t.second) + "." + Two(t.hundredths);
}

void DebugLine(std::string_view message) {
  if (!DebugOn) return;
  platform::TextFile log;
  std::string name = LogDirectory() + text::kDebugLogBase + NodeText + text::kDebugLogExt;
  log.Assign(name);
  uint16_t err = log.TryAppend();
  if (err != 0) err = log.TryRewrite();
  if (err == 0) {
    std::string line = " % " + DateText() + "  " + LogTimeText() + "   " + std::string(message);
    log.WriteLn(platform::Cut(line, platform::kStringCapacity));
    err = log.TryClose();
  }
  // A full disk or a read-only directory is no reason to fail the visit:
  // the log goes quiet and the sysop hears of it once.
  if (err != 0) {
    DebugOn = false;
    std::string note = text::kDebugLogFailed + name + text::kDosErrorWord + Decimal(err);
    platform::M().process().NoteForSysop(note + "\n");
    platform::M().system_log().Write(platform::LogLevel::kWarning, note);
  }
}

}  // namespace kit
