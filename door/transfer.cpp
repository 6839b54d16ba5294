#include "door/transfer.h"

#include "door/door_config.h"
#include "door/door_screen.h"

#include <algorithm>
#include <string>
#include <vector>
#include "door/door_state.h"
#include "door/exit_trap.h"
#include "door/list_lock.h"
#include "door/texts.h"
#include "door/user_file.h"
#include "door/visit_summary.h"
#include "kit/debug_log.h"
#include "kit/display_file.h"
#include "kit/input.h"
#include "kit/machine_detect.h"
#include "kit/output.h"
#include "kit/state.h"
#include "kit/text.h"
#include "kit/watch.h"
#include "launcher/command_resolution.h"
#include "launcher/shell_syntax.h"
#include "launcher/swap_exec.h"
#include "platform/dos_names.h"
#include "platform/exec.h"
#include "platform/machine.h"
#include "platform/node_status.h"
#include "platform/pstring.h"
#include "platform/runtime.h"

namespace door {

namespace {

constexpr std::size_t kMaxBaud = 10;

// Protocol keys and placeholder codes are letters "in either case".
char Upper(uint8_t c) { return platform::AsciiUpper(static_cast<char>(c)); }

bool IsProtocolKey(char key) { return key == 'X' || key == 'Y' || key == 'Z'; }

constexpr uint32_t kGraceMinutes = 1;

// The last lines the child wrote to its standard error: when a command
// could not start its program, the interpreter (or the program that was
// to start it) names that program there.
std::vector<std::string> g_child_lines;
constexpr std::size_t kChildLinesKept = 8;

void ChildErrorLine(std::string_view line) {
  kit::DebugLine(text::kChildErrorLine + std::string(line));
  if (g_child_lines.size() >= kChildLinesKept) g_child_lines.erase(g_child_lines.begin());
  g_child_lines.emplace_back(line);
}

// The words of a command as the interpreter hands them on.
std::vector<std::string> CommandWords(std::string_view command) {
  const platform::Quoting quoting = platform::M().conventions().quoting;
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < command.size()) {
    if (command[i] == ' ' || command[i] == '\t') {
      ++i;
      continue;
    }
    std::size_t end = launcher::UnquotedWordEnd(command, i, " \t", quoting);
    words.push_back(launcher::Unquote(command.substr(i, end - i), quoting));
    i = end;
  }
  return words;
}

// Where word stands last in line as a name of its own: at the start, or
// after a blank, a slash or an opening quote (ASCII or the locale's
// U+2018), and followed by ":" or a closing quote; npos if nowhere.
std::size_t MentionOf(const std::string& line, const std::string& word) {
  static const std::string kOpen = "\xE2\x80\x98", kClose = "\xE2\x80\x99";
  std::size_t best = std::string::npos;
  for (std::size_t p = line.find(word); p != std::string::npos; p = line.find(word, p + 1)) {
    bool starts = p == 0 || std::string_view(" '\"`/").find(line[p - 1]) != std::string_view::npos ||
                  (p >= kOpen.size() && line.compare(p - kOpen.size(), kOpen.size(), kOpen) == 0);
    std::size_t after = p + word.size();
    bool ends = (after < line.size() && std::string_view(":'\"").find(line[after]) != std::string_view::npos) ||
                line.compare(after, kClose.size(), kClose) == 0;
    if (starts && ends) best = p;
  }
  return best;
}

// The program a command could not start, by its name: the interpreter when
// there is none; else the word of the command that the child's last
// complaint names last ("sh: 1: sz: not found", "xargs: sz: No such file
// or directory" both name sz); else the command's first word.
std::string ProgramNotStarted(std::string_view command) {
  if (launcher::ComspecPath.empty()) {
    std::string comspec = launcher::EnvValue(text::kComspec);
    return comspec.empty() ? platform::M().conventions().default_interpreter : comspec;
  }
  std::vector<std::string> words = CommandWords(command);
  for (auto line = g_child_lines.rbegin(); line != g_child_lines.rend(); ++line) {
    std::size_t at = std::string::npos;
    const std::string* named = nullptr;
    for (const std::string& w : words) {
      if (w.empty() || w[0] == '-') continue;
      std::size_t p = MentionOf(*line, w);
      if (p != std::string::npos && (at == std::string::npos || p > at)) {
        at = p;
        named = &w;
      }
    }
    if (named) return *named;
  }
  for (const std::string& w : words)
    if (w.find('=') == std::string::npos) return w;
  return std::string(command);
}

// What the caller may still stay, and a minute more, for the children.
int64_t CallerTimeMs() {
  int16_t left = std::max<int16_t>(kit::DoorInfo.TimeLeft, 0);
  return (static_cast<int64_t>(left) + kGraceMinutes) * 60 * 1000;
}

// The copies of a local visit run on one budget, set for the scope.
class SharedChildBudget {
 public:
  SharedChildBudget() { platform::child_watch.time_left_ms = CallerTimeMs(); }
  ~SharedChildBudget() { platform::child_watch = {}; }
  SharedChildBudget(const SharedChildBudget&) = delete;
  SharedChildBudget& operator=(const SharedChildBudget&) = delete;
};

// A result the child's own end gave, and the interpreter not saying that
// it found nothing to run.
bool Started(uint16_t result) {
  if (!launcher::ChildRan) return false;
  const auto& codes = platform::M().conventions().not_started_codes;
  return (result >> 8) != 0 || std::find(codes.begin(), codes.end(), static_cast<uint8_t>(result)) == codes.end();
}

}  // namespace

std::string BuildCommand(std::string_view templ) {
  std::string s(templ);
  std::size_t from = 0;
  for (std::size_t p = s.find('*', from); p != std::string::npos; p = s.find('*', from)) {
    std::string value;
    bool has_code = p + 1 < s.size();
    char code = has_code ? Upper(static_cast<uint8_t>(s[p + 1])) : 0;
    if (code == 'B') {
      // The rate's leading digits only: the rest of DOOR.SYS's rate line
      // (";touch<TAB>x", say) must not reach the command interpreter.
      const std::string& baud = kit::DoorInfo.BaudText;
      std::size_t blank = baud.find(' ');
      std::size_t digits = 0;
      if (blank != std::string::npos)
        while (digits < std::min(blank, kMaxBaud) && baud[digits] >= '0' && baud[digits] <= '9') ++digits;
      value = baud.substr(0, digits);
    } else if (code == 'P') {
      value = kit::Decimal(kit::DoorInfo.ComPort + 1);
    }
    s = platform::Cut(s.substr(0, p) + value + (has_code ? s.substr(p + 2) : std::string()), platform::kStringCapacity);
    // An inserted value holds no star; the search goes on behind it.
    from = p + value.size();
  }
  return s;
}

bool RunCommand(std::string_view command) {
  const auto& conv = platform::M().conventions();
  std::string comspec = launcher::EnvValue(text::kComspec);
  std::string params = conv.run_switch + " " + std::string(command);
  if (conv.comspec_split_at_blanks) {
    // "/bin/sh -e" names the program and its own leading switches, which
    // go before the run switch.
    std::size_t start = comspec.find_first_not_of(" \t");
    comspec.erase(0, start == std::string::npos ? comspec.size() : start);
    std::size_t blank = comspec.find_first_of(" \t");
    if (blank != std::string::npos) {
      std::size_t args = comspec.find_first_not_of(" \t", blank);
      if (args != std::string::npos) params = comspec.substr(args) + " " + params;
      comspec.resize(blank);
    }
  }
  // A child runs no longer than the caller may stay, and a minute more,
  // unless it runs on a budget already set (the copies of a local visit).
  bool own_budget = platform::child_watch.time_left_ms < 0;
  if (own_budget) platform::child_watch.time_left_ms = CallerTimeMs();
  platform::child_watch.error_line = ChildErrorLine;
  g_child_lines.clear();
  uint16_t result = launcher::SwapExec(comspec, params, launcher::kDoorSwapMethods);
  bool time_up = platform::child_watch.ended_for_time;
  platform::child_watch.ended_for_time = false;
  if (own_budget) platform::child_watch = {};
  if (conv.log_child_results)
    kit::DebugLine(text::kCommandResult + HexWord(result) + text::kCommandFor + std::string(command));
  if (!Started(result))
    LogCommandNotStarted(conv.names_setup_faults ? ProgramNotStarted(command) : std::string(command), result);
  // Only a lost carrier ends the door here: the minute's charge would cut
  // a local copy in half or drop a finished transfer before its date is
  // stored. The main flow runs the whole watch once that is done.
  kit::CarrierWatch();
  // A child the host ended because the caller's time was up has sent
  // nothing whole: the visit ends for the time, and no date is stored.
  if (time_up) platform::Halt(kit::kTimeLimitExit);
  return result == 0;
}

std::string CopyCommand(std::string_view path, std::string_view copy_dir) {
  if (platform::M().conventions().drive_letters)
    return text::kDosCopy + std::string(path) + " " + std::string(copy_dir);
  // An empty copy directory means the interpreter's current directory.
  return text::kHostCopy + launcher::ShellQuote(path) + " " +
         launcher::ShellQuote(copy_dir.empty() ? std::string_view(".") : copy_dir);
}

void ProtocolMenu() {
  platform::SetActivity(text::kActivityMenu);
  kit::ClearScreen();
  char key = Upper(UserRec.Protocol);
  while (!IsProtocolKey(key)) {
    BlankLine();
    CenterLine(text::kChooseProtocol, 11, 0);
    BlankLine();
    for (char letter : {'X', 'Y', 'Z'}) {
      ColorText(text::kMenuOpen, 15);
      ColorText(std::string(1, letter), 14);
      ColorText(text::kMenuClose, 15);
      ColorLine(text::kMenuModem, 10);
    }
    BlankLine();
    kit::ReleaseTimeSlice();
    key = Upper(kit::GetKey());
  }
  platform::SetActivity(text::kActivityTransfer);
  Visit.protocol = key;
  Sent = RunCommand(BuildCommand(DoorConfig.ProtocolCmd[static_cast<std::size_t>(key - 'X')]));
}

void LocalCopy() {
  const platform::Conventions& conv = platform::M().conventions();
  std::string copy_dir = DoorConfig.CopyDir;
  if (!copy_dir.empty() && copy_dir.back() == conv.dir_separator) copy_dir.pop_back();
  platform::TextFile list;
  list.Assign(text::kListFileLower);
  // A DOS name never holds a Ctrl-Z; a host name may, and the list's line
  // for it must not end the list there.
  if (conv.names_hold_ctrl_z) list.KeepCtrlZ();
  list.Reset();
  // One failed copy and the caller has not got every listing: the date
  // stays, and the same files are offered again next time.
  platform::SetActivity(text::kActivityCopying);
  // All of them together run no longer than the caller may stay, and a
  // minute more.
  SharedChildBudget budget;
  bool all = true;
  while (!list.Eof()) all = RunCommand(CopyCommand(list.ReadLn(conv.max_list_line), copy_dir)) && all;
  list.Close();
  Sent = all;
}

void NewUserVisit() {
  platform::SetActivity(text::kActivityWelcome);
  kit::ShowFile(text::kWelcomeFile, "");
  AddUser();
  BlankLine();
  if (kit::DoorInfo.LocalMode) return;
  platform::SetActivity(text::kActivityQuestion);
  Answer = kit::AskYesNo(text::kDemoOffer, 15);
  if (Answer == 'Y') {
    // The demonstration's list is a list like any other for a node that
    // shares the directory.
    LockList();
    platform::TextFile list;
    list.Assign(text::kListFile);
    list.Rewrite();
    list.WriteLn(DoorConfig.DemoFile);
    list.Close();
    ProtocolMenu();
    UnlockList();
  }
}

}  // namespace door
