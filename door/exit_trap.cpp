#include "door/exit_trap.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "door/exit_reasons.h"
#include "door/texts.h"
#include "door/visit_summary.h"
#include "kit/debug_log.h"
#include "kit/state.h"
#include "kit/text.h"
#include "kit/texts.h"
#include "platform/machine.h"
#include "platform/runtime.h"

namespace door {

namespace {

constexpr uint32_t kReadPauseMs = 1000;

std::string Stamp() { return text::kEntryMark + kit::DateText() + "  " + kit::TimeText() + "   "; }

void ConsoleLine(std::string_view s) {
  auto& con = platform::M().console();
  con.Write(s);
  con.Write("\r\n");
}

// Adds an entry to a log; a log that does not exist yet is created with its
// header. A log that cannot be written (a full disk, a read-only
// directory) must not turn this end into another: the BBS still gets the
// real exit code, and the sysop hears of it on standard error.
// code: the exit code the door ends with, named in the note (-1: none).
void WriteLog(const std::string& ext, const std::vector<std::string>& lines, int code) {
  platform::TextFile log;
  std::string name = kit::LogDirectory() + kit::ErrorLogBase + kit::NodeText + ext;
  log.Assign(name);
  uint16_t err = log.TryAppend();
  if (err != 0 && (err = log.TryRewrite()) == 0) {
    log.WriteLn(text::kLogHeader + kit::DoorName + text::kLogHeaderNode + kit::NodeText);
    log.WriteLn(" ");
  }
  if (err == 0) {
    for (const auto& line : lines) log.WriteLn(line);
    err = log.TryClose();
  }
  if (err != 0) {
    std::string note = text::kLogFailed + name + kit::text::kDosErrorWord + kit::Decimal(err) +
                       (code >= 0 ? text::kLogFailedCode + kit::Decimal(code) : std::string());
    platform::M().process().NoteForSysop(note + "\n");
    SystemLogEntry(platform::LogLevel::kWarning, note);
  }
}

// What the next end is due to, when the door knows it is a set-up mistake.
std::string g_setup_fault;

bool NamesSetupFaults() { return platform::M().conventions().names_setup_faults; }

}  // namespace

// Each entry of the error logs goes to the system log as well, first, so a
// log beside the program that cannot be written loses nothing there.
void SystemLogEntry(platform::LogLevel level, std::string_view entry) {
  platform::M().system_log().Write(level, text::kSystemLogNode + kit::NodeText + ": " + std::string(entry));
}

std::string FullName(const std::string& name) {
  const platform::Conventions& cv = platform::M().conventions();
  if (name.empty() || cv.IsSeparator(name[0]) || (cv.drive_letters && name.size() > 1 && name[1] == ':')) return name;
  std::string dir;
  if (platform::M().files().GetCurrentDir(0, dir) != 0) return name;
  if (!dir.empty() && !cv.IsSeparator(dir.back())) dir += cv.dir_separator;
  return dir + name;
}

namespace {

// A set-up mistake, for the sysop who tries the door by hand.
void TellSysop(std::string_view note) {
  platform::M().process().NoteForSysop(text::kSystemLogNode + kit::NodeText + ": " + std::string(note) + "\n");
}

}  // namespace

void NoteSetupFault(std::string note) { g_setup_fault = std::move(note); }

void LogSetupWarning(std::string_view note) {
  if (!NamesSetupFaults()) return;
  SystemLogEntry(platform::LogLevel::kWarning, note);
  WriteLog(text::kErrorExt, {Stamp() + std::string(note), ""}, -1);
  TellSysop(note);
}

std::string HexWord(uint16_t value) { return platform::Hex4(value); }

void LogCommandNotStarted(std::string_view program, uint16_t result) {
  std::string entry = text::kCommandNotStarted + HexWord(result) + text::kCommandNotStartedEnd + std::string(program);
  SystemLogEntry(platform::LogLevel::kError, entry);
  WriteLog(text::kRunErrorExt, {Stamp() + entry, ""}, -1);
  if (NamesSetupFaults()) TellSysop(entry);
}

void TerminateText(int code) {
  platform::M().console().Write(kit::DoorName + text::kTerminate);
  if (code >= 0 && code <= 8) {
    ConsoleLine(TerminateReasonText(code));
  } else if (code == 10) {
    platform::Halt(0);
  }
}

void Trapexit() {
  kit::DebugLine(text::kTrapexitBegin);
  int code = platform::ExitCode();
  Visit.run_error = platform::ErrorPending();
  if (platform::ErrorPending()) {
    uint32_t addr = platform::ErrorAddr();
    std::string where_seg = HexWord(static_cast<uint16_t>(addr >> 16));
    std::string where_ofs = HexWord(static_cast<uint16_t>(addr));
    std::string failure = text::kErrorColon + kit::Decimal(code) + " (" + where_seg + ":" + where_ofs + ")";
    SystemLogEntry(platform::LogLevel::kError, failure);
    SystemLogEntry(platform::LogLevel::kError, ErrorCodeText(code));
    ConsoleLine(Stamp() + text::kErrorColon + kit::Decimal(code) + " @ " + where_seg + ":" + where_ofs);
    ConsoleLine(Stamp() + ErrorCodeText(code));
    std::vector<std::string> entries{Stamp() + failure, Stamp() + ErrorCodeText(code)};
    // The design's two entries say what failed, not on which file: the
    // host adds the file, which is what a new sysop has to go and fix.
    if (NamesSetupFaults() && !platform::FaultFile().empty()) {
      std::string file = FullName(platform::FaultFile());
      SystemLogEntry(platform::LogLevel::kError, text::kFaultFile + file);
      entries.push_back(Stamp() + text::kFaultFile + file);
      TellSysop(ErrorCodeText(code) + ": " + file);
    }
    entries.push_back("");
    WriteLog(text::kRunErrorExt, entries, code);
    platform::ClearErrorAddr();
    return;
  }
  if (code == 0 || code == 10 || code == 255) {
    TerminateText(code);
    return;
  }
  SystemLogEntry(platform::LogLevel::kWarning, ExitReasonText(code));
  if (code >= 1 && code <= 9) ConsoleLine(Stamp() + ExitReasonText(code));
  std::vector<std::string> entries{Stamp() + ExitReasonText(code)};
  if (NamesSetupFaults() && !g_setup_fault.empty()) {
    std::string note = text::kFaultSetup + g_setup_fault;
    SystemLogEntry(platform::LogLevel::kWarning, note);
    entries.push_back(Stamp() + note);
    TellSysop(ExitReasonText(code) + ": " + g_setup_fault);
  }
  entries.push_back("");
  WriteLog(text::kErrorExt, entries, code);
  TerminateText(code);
  // The pause lets the sysop read the line; a door the system told to end
  // (a BBS's SIGHUP or SIGTERM, with its SIGKILL a few seconds behind) ends
  // at once instead.
  if (!platform::M().process().EndRequested()) platform::M().clock().Delay(kReadPauseMs);
}

}  // namespace door
