/*
 * Runs a series of checks on a node's set-up and gathers their findings in one Report, which
 * CheckMain prints in one piece at the end and turns into the exit code. The door's readers leave
 * their results in globals such as door::DoorConfig and kit::DoorInfo, so CheckMain resets those
 * first, then reads the configuration, and only then runs the checks that depend on it. Readers
 * that may end the program run inside RunQuietly, which turns such an end into a code that can be
 * reported. The port table and the watch directory come from the HostSide callbacks instead.
 */
#include "sysop/node_check.h"

#include <cstdint>
#include <string>

#include "door/door_config.h"
#include "door/door_state.h"
#include "door/exit_reasons.h"
#include "door/listing_scan.h"
#include "door/texts.h"
#include "door/transfer.h"
#include "door/user_file.h"
#include "kit/debug_log.h"
#include "kit/drop_file.h"
#include "kit/kit_start.h"
#include "kit/state.h"
#include "kit/status_bar.h"
#include "kit/text.h"
#include "launcher/command_resolution.h"
#include "platform/dos.h"
#include "platform/machine.h"
#include "platform/runtime.h"
#include "sysop/host_side.h"
#include "sysop/quiet_run.h"
#include "sysop/shown.h"
#include "sysop/texts.h"

namespace sysop {

namespace {

using platform::PathKind;
namespace may = platform::may;

// An empty result means the wanted access is there; any other text is the reason, which the checks
// append to their own line.
std::string AccessProblem(const std::string& path, PathKind kind, int wanted) {
  return platform::M().files().AccessProblem(path, kind, wanted);
}

// Exit codes of kit::GetDorinfo that CheckDropFile reports in words of its own; other nonzero
// codes go through EndText.
constexpr int kDropFileMissing = 4;
constexpr int kDirectoryError = 6;
constexpr uint8_t kDenyNoneReadWrite = 0x42;
constexpr int kWeekDays = 7;

// Collects the findings in the order the checks make them. Only Fail sets failed_, and nothing
// clears it again, so a warning leaves the exit code at 0.
class Report {
 public:
  void Ok(const std::string& s) { Line(text::kOk, s); }
  void Warn(const std::string& s) { Line(text::kWarn, s); }
  void Fail(const std::string& s) {
    failed_ = true;
    Line(text::kFail, s);
  }
  const std::string& out() const { return out_; }
  bool failed() const { return failed_; }

 private:
  void Line(const char* level, const std::string& s) { out_ += std::string(level) + s + "\n"; }
  std::string out_;
  bool failed_ = false;
};

std::string Dec(int64_t v) { return kit::Decimal(v); }

// A directory as the door names it, without the separator it ends in.
std::string DirOf(std::string dir) {
  // The size test keeps a root directory that is nothing but the separator; an empty setting
  // becomes ".", the current directory.
  char sep = platform::M().conventions().dir_separator;
  if (dir.size() > 1 && dir.back() == sep) dir.pop_back();
  return dir.empty() ? "." : dir;
}

// Four octal digits, the top one for the set-id and sticky bits: mode 0750 gives "0750".
std::string Octal(unsigned mode) {
  std::string s;
  for (int shift = 9; shift >= 0; shift -= 3) s.push_back(static_cast<char>('0' + ((mode >> shift) & 7)));
  return s;
}

// Days since 1 March of year 0, for going back a week across months.
int64_t DayNumber(int64_t y, int64_t m, int64_t d) {
  // January and February count as the end of the year before, which puts the leap day last in its
  // year. The month term below then needs no leap year case: March gives 0 days, April (153 + 2) /
  // 5 = 31.
  y -= m <= 2;
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe;
}

// Goes through a day number and back, so that month and year ends and leap days come out right;
// the time of day is kept. Seven days before 3 March 2024 the day of the year (from 1 March) is
// 361, so mp is 11 and d is 361 - 337 + 1 = 25: 25 February 2024.
door::DateTime DaysBefore(const door::DateTime& t, int days) {
  int64_t z = DayNumber(t.Year, t.Month, t.Day) - days;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  // Takes out the leap days before dividing by 365; the last term keeps the final day of a
  // 400-year era from spilling into a year 400.
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t d = doy - (153 * mp + 2) / 5 + 1;
  int64_t m = mp < 10 ? mp + 3 : mp - 9;
  int64_t y = yoe + era * 400 + (m <= 2);
  return door::DateTime{
      static_cast<uint16_t>(y), static_cast<uint16_t>(m), static_cast<uint16_t>(d), t.Hour, t.Min, t.Sec};
}

// What a door reader's end means to the sysop.
std::string EndText(int code) { return door::ErrorCodeText(code); }

// Stops at a directory that cannot be read, since counts from it would mean nothing. No match at
// all is a warning; matches with none from the past week are still OK, and the counts show it.
void CheckListings(Report& r) {
  const std::string dir = DirOf(door::DoorConfig.ListDir);
  if (std::string why = AccessProblem(dir, PathKind::kDirectory, may::kRead | may::kRun); !why.empty()) {
    r.Fail(text::kListDir + Shown(dir) + ": " + why);
    return;
  }
  r.Ok(text::kListDir + Shown(dir) + text::kReadable);
  const door::DateTime week_ago = DaysBefore(door::NowStamp(), kWeekDays);
  int64_t matched = 0, offered = 0;
  door::ForEachListing([&](const std::string& name, const door::DateTime& stamp) {
    ++matched;
    // The offered files are a subset of the matched ones: a listable name, and a stamp newer than
    // this moment a week ago.
    if (door::ListableName(name) && door::IsNewer(stamp, week_ago)) ++offered;
  });
  std::string counts = Dec(matched) + text::kListingsMatch + Shown(door::DoorConfig.ListMask.str()) + "; " +
                       Dec(offered) + text::kListingsWeek;
  if (matched == 0)
    r.Warn(counts);
  else
    r.Ok(counts);
}

void CheckCopyDir(Report& r) {
  std::string dir = DirOf(door::DoorConfig.CopyDir);
  if (std::string why = AccessProblem(dir, PathKind::kDirectory, may::kWrite | may::kRun); !why.empty())
    r.Fail(text::kCopyDir + Shown(dir) + ": " + why);
  else
    r.Ok(text::kCopyDir + Shown(dir) + text::kWritable);
}

// The program a template starts: its first word, found as the launcher
// finds a program.
void CheckTemplates(Report& r) {
  // Has to come before ComspecPath is read and before programs are resolved below.
  launcher::InitCommandProcessor();
  if (launcher::ComspecPath.empty())
    r.Fail(text::kNoInterpreter);
  else
    r.Ok(text::kInterpreter + Shown(launcher::ComspecPath.str()));
  const auto& conv = platform::M().conventions();
  for (int i = 0; i < 3; ++i) {
    std::string key = std::string(text::kProtocolWord) + static_cast<char>('X' + i);
    std::string command = door::BuildCommand(door::DoorConfig.ProtocolCmd[static_cast<std::size_t>(i)].str());
    std::size_t start = command.find_first_not_of(" \t");
    // A blank template is only a warning, and the remaining protocols are still checked.
    if (start == std::string::npos) {
      r.Warn(key + text::kNoCommand);
      continue;
    }
    command.erase(0, start);
    // The position counts from 1, with 0 for no separator, hence cut - 1: a separator found at 4
    // leaves the first three characters. A command that begins with a separator gives an empty
    // program, reported as not found.
    int cut = launcher::FirstCharOf(command, conv.separator_set);
    std::string program = cut > 0 ? command.substr(0, static_cast<std::size_t>(cut - 1)) : command;
    // Kept apart from program so that the messages can show both the word in the template and the
    // file it led to.
    std::string path = program;
    int kind = program.empty() ? launcher::program_kind::kNoName : launcher::ResolveProgram(path);
    if (kind <= 0 || kind == launcher::program_kind::kNoProgram) {
      r.Fail(key + ": " + Shown(program) + text::kNotOnPath);
      continue;
    }
    if (std::string why = AccessProblem(path, PathKind::kFile, may::kRun); !why.empty())
      r.Fail(key + ": " + Shown(path) + ": " + why);
    else
      r.Ok(key + ": " + Shown(program) + text::kIs + Shown(path));
  }
}

// No demo file configured is a warning, but one that is named and not there is a failure.
void CheckDemoFile(Report& r) {
  const std::string demo = door::DoorConfig.DemoFile.str();
  if (demo.empty()) {
    r.Warn(text::kNoDemo);
    return;
  }
  if (!door::FileExists(demo)) {
    r.Fail(text::kDemo + Shown(demo) + text::kMissing);
    return;
  }
  if (std::string why = AccessProblem(demo, PathKind::kFile, may::kRead); !why.empty())
    r.Fail(text::kDemo + Shown(demo) + ": " + why);
  else
    r.Ok(text::kDemo + Shown(demo) + text::kExists);
}

void CheckDirectories(Report& r) {
  std::string logs = DirOf(kit::LogDirectory());
  if (std::string why = AccessProblem(logs, PathKind::kDirectory, may::kWrite | may::kRun); !why.empty())
    r.Fail(text::kLogDir + Shown(logs) + ": " + why + text::kLogDirEnd);
  else
    r.Ok(text::kLogDir + Shown(logs) + text::kWritable);
  // Here kWritable loses its first character, because it follows kWorkDir directly and not a path.
  if (std::string why = AccessProblem(".", PathKind::kDirectory, may::kWrite | may::kRun); !why.empty())
    r.Fail(text::kWorkDir + why + text::kWorkDirEnd);
  else
    r.Ok(text::kWorkDir + std::string(text::kWritable).substr(1));
}

// A missing user file is fine. An existing one is opened for reading and writing, so that a
// read-only file shows up here, and is then locked and released at once to learn whether locks
// work.
void CheckUserFile(Report& r) {
  const char* name = door::text::kUserFile;
  if (!door::FileExists(name)) {
    r.Ok(text::kUsersNone);
    return;
  }
  auto& files = platform::M().files();
  uint16_t handle = 0;
  uint16_t err = files.Open(name, platform::open_mode::kReadWrite | platform::open_mode::kDenyNone, handle);
  if (err != 0) {
    r.Fail(text::kUsersFile + EndText(err) + (err == platform::dos_error::kAccessDenied ? text::kUsersReadOnly : ""));
    return;
  }
  uint32_t size = 0;
  err = files.Seek(handle, 0, platform::SeekFrom::kEnd, size);
  // Each step runs only if the one before succeeded, so the unlock never touches a region this
  // check did not lock. The first error stays in err for the branches below.
  if (err == 0) err = files.LockRegion(handle, 0, door::kWholeUserFile);
  if (err == 0) (void)files.UnlockRegion(handle, 0, door::kWholeUserFile);
  (void)files.Close(handle);
  std::string records = Dec(size / door::kUserRecSize) + text::kRecords;
  // A size that is no whole number of records is reported ahead of any lock result.
  if (size % door::kUserRecSize != 0) {
    r.Fail(text::kUsersFile + Dec(size) + text::kUsersTorn + records + text::kAnd + Dec(size % door::kUserRecSize) +
           text::kBytesMore);
  } else if (err == platform::dos_error::kInvalidFunction) {
    r.Warn(text::kUsersFile + records + text::kUsersNoLocks);
  } else if (err == platform::dos_error::kLockViolation) {
    // A lock held elsewhere is OK: the refusal itself shows that locking works.
    r.Ok(text::kUsersFile + records + text::kUsersBusy);
  } else if (err != 0) {
    r.Fail(text::kUsersFile + EndText(err));
  } else {
    r.Ok(text::kUsersFile + records + text::kUsersLockable);
  }
}

void CheckPortTable(Report& r, const PortTableView& table) {
  if (table.every_port_stdio) {
    r.Ok(text::kFossilUnset);
    return;
  }
  for (const auto& e : table.errors) r.Fail(text::kFossil + Shown(e));
  for (const auto& e : table.entries) {
    if (e.problem.empty())
      r.Ok(text::kFossil + Shown(e.text));
    else
      r.Fail(text::kFossil + Shown(e.text) + ": " + e.problem);
  }
  // A table that is set but yields neither entries nor errors would otherwise leave no line at
  // all.
  if (table.entries.empty() && table.errors.empty()) r.Fail(text::kFossilEmpty);
}

void CheckWatchDirectory(Report& r, const WatchDirectoryView& w) {
  std::string head = text::kWatchDir + Shown(w.dir);
  // The order matters: a problem hides everything else, and the modes are looked at only for a
  // directory that exists.
  if (!w.problem.empty()) {
    r.Fail(text::kWatchDir + Shown(w.problem) + text::kWatchNoScreen);
  } else if (!w.exists) {
    r.Ok(head + text::kWatchMade + Octal(w.wanted_mode));
  } else if (w.modes_right) {
    r.Ok(head + text::kWatchOwned + Octal(w.mode));
  } else if (w.mode & 022) {
    r.Fail(head + text::kWatchMode + Octal(w.mode) + text::kWatchOpen + Octal(w.wanted_mode));
  } else {
    r.Warn(head + text::kWatchMode + Octal(w.mode) + text::kWatchSets + Octal(w.wanted_mode));
  }
}

void CheckDropFile(Report& r, const std::string& path) {
  uint8_t attrs = 0;
  // Tested first, so that a mistyped path is told apart from a directory without a drop file in
  // it.
  if (platform::M().files().GetAttr(path, attrs) != 0) {
    r.Fail(text::kDropFile + Shown(path) + text::kNoSuchPath);
    return;
  }
  int end = RunQuietly([&] { kit::GetDorinfo(path); });
  if (end == kDropFileMissing) {
    r.Fail(std::string(text::kDropFile) + text::kNoDropFile + Shown(path));
    return;
  }
  if (end == kDirectoryError) {
    r.Fail(text::kDropFile + Shown(path) + text::kCannotEnter);
    return;
  }
  if (end != 0) {
    // DropFileRead is still empty when the reader ended before it settled on a file; the path from
    // the command line is shown then.
    r.Fail(text::kDropFile + Shown(kit::DropFileRead.empty() ? path : kit::DropFileRead) + ": " + EndText(end));
    return;
  }
  const kit::DoorInfoRec& d = kit::DoorInfo;
  r.Ok(text::kDropFile + Shown(kit::DropFileRead) + ": " + kit::DropFileStyle);
  // ComPort counts from 0, so port 0 is shown as 1.
  std::string where = d.LocalMode ? std::string(text::kLocal) : text::kRemoteOn + Dec(d.ComPort + 1);
  std::string caller = text::kCaller + Shown(d.UserName.str()) + text::kNode + kit::NodeText.str() + ", " + where +
                       ", " + Dec(d.TimeLeft) + text::kMinutes + (d.Graphics == 1 ? text::kAnsi : text::kPlain);
  // A missing name outranks missing minutes: the caller line is written once, at the gravest level
  // that applies.
  if (d.UserName.empty())
    r.Fail(caller + text::kNoName);
  else if (d.TimeLeft <= 0)
    r.Warn(caller + text::kNoMinutes);
  else
    r.Ok(caller);
  // A local caller uses no port, so there is no driver to ask about.
  if (d.LocalMode) return;
  // The driver's own words for a port it has no line for.
  if (std::string why = platform::M().caller_line().WhyNoDriver(d.ComPort); !why.empty()) r.Fail(why + text::kNoDriver);
}

// A door reader that ended the checks it was part of.
void Stopped(Report& r, int end) {
  if (end != 0) r.Fail(text::kStopped + EndText(end));
}

}  // namespace

int CheckMain(const HostSide& host, const std::vector<std::string>& args) {
  auto& process = platform::M().process();
  // Refused before any hook is set or state is reset.
  if (args.size() > 1) {
    process.WriteStderr(text::kCheckUsage);
    return 1;
  }
  // The door's start-up, less everything that writes (the debug log) or
  // talks to the line: not one FOSSIL call reaches the driver.
  platform::M().HookInterrupt(0x14, [](platform::Registers&) { return true; });
  kit::StartDebugLog();
  platform::FileMode = kDenyNoneReadWrite;
  // These resets must precede ReadConfig and the checks, which fill and read the same globals.
  kit::ResetDoorInfo();
  kit::ResetStatusPages();
  kit::OutBuff = true;
  door::ResetDoorState();
  door::ResetDoorConfig();
  door::ResetUserFile();
  launcher::ResetCommandResolution();

  Report r;
  int end = RunQuietly(door::ReadConfig);
  if (end != 0) {
    r.Fail(text::kConfig + EndText(end));
  } else {
    r.Ok(text::kConfigRead);
    // The four checks need the configuration, so they run only after a successful read. If one
    // ends the program, the later ones of the group are skipped, but the lines already in r stay
    // and the next group still runs.
    Stopped(r, RunQuietly([&] {
              CheckListings(r);
              CheckCopyDir(r);
              CheckTemplates(r);
              CheckDemoFile(r);
            }));
  }
  // These two run even when the configuration could not be read.
  Stopped(r, RunQuietly([&] {
            CheckDirectories(r);
            CheckUserFile(r);
          }));
  // Both callbacks must be set, since calling an empty std::function throws.
  CheckPortTable(r, host.port_table());
  CheckWatchDirectory(r, host.watch_directory());
  if (!args.empty()) CheckDropFile(r, args[0]);
  process.WriteStdout(r.out());
  return r.failed() ? 1 : 0;
}

}  // namespace sysop
