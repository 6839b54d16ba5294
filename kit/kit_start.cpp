#include "kit/kit_start.h"

#include "kit/debug_log.h"
#include "kit/file_utils.h"
#include "kit/fossil.h"
#include "kit/machine_detect.h"
#include "kit/output.h"
#include "kit/state.h"
#include "kit/status_bar.h"
#include "kit/text.h"
#include "kit/texts.h"
#include "kit/watch.h"
#include "platform/machine.h"
#include "platform/runtime.h"

namespace kit {

namespace {

constexpr uint8_t kDenyNoneReadWrite = 0x42;
constexpr uint32_t kNoticePauseMs = 2000;

platform::ExitProcedure g_saved_exit_proc = nullptr;

// Every end of the program passes here before the application's trap.
void KitExitProc() {
  platform::ExitProc = g_saved_exit_proc;
  platform::M().console().SetTextAttr(0x07);
  ExitHook();
  for (const std::string& note : platform::M().TakeDebugNotes()) DebugLine(note);
}

}  // namespace

std::string ParamStr(std::size_t index) {
  const auto& args = platform::M().process().Args();
  return index >= 1 && index <= args.size() ? args[index - 1] : std::string();
}

std::size_t ParamCount() { return platform::M().process().Args().size(); }

void GetThisNode(uint8_t index) {
  std::string rest = ParamStr(index);
  SetNodeText(rest.size() > 2 ? rest.substr(2) : std::string());
  NodeSwitchGiven = true;
  DebugLine(text::kGetThisNode + NodeText);
}

bool IsNodeSwitch(const std::string& p) {
  if (p.rfind(text::kSwitchNodeLower, 0) != 0 && p.rfind(text::kSwitchNodeUpper, 0) != 0) return false;
  if (!platform::M().conventions().node_switch_digits_only) return true;
  if (p.size() == 2) return false;
  for (std::size_t i = 2; i < p.size(); ++i)
    if (p[i] < '0' || p[i] > '9') return false;
  return true;
}

void ParseCommandLine() {
  NodeText = text::kDefaultNode;
  NodeSwitchGiven = false;
  for (std::size_t i = 1; i <= ParamCount(); ++i) {
    std::string p = ParamStr(i);
    if (IsNodeSwitch(p))
      GetThisNode(static_cast<uint8_t>(i));
    else if (p == text::kSwitchDebugLower || p == text::kSwitchDebugUpper)
      DebugOn = true;
  }
}

void GetEnvironment() {
  auto& proc = platform::M().process();
  if (UpperCase(proc.GetEnv(text::kEnvDebug)) == text::kOn) DebugOn = true;
  DebugLine(text::kGetEnvironmentBegin);
  OutBuff = false;
  std::string out = platform::Cut(proc.GetEnv(text::kEnvOutBuff), 12);
  if (!out.empty()) out = UpperCase(out);
  if (out == text::kOn) OutBuff = true;
  CheckDir(platform::Cut(proc.GetEnv(text::kEnvRaSem), platform::M().conventions().max_rasem));
  DebugLine(text::kGetEnvironmentEnd);
}

void InitXVDoor() {
  DebugLine(text::kInitXVDoorBegin);
  ErrorLogBase = text::kErrorLogBase;
  ResetStatusPages();
  ResetDoorInfo();
  DoorName.clear();
  ResetOutputState();
  ResetFossilState();
  ResetWatchState();
  StartDate = DateText();
  StartTime = TimeText();
  ExitHook = DoNothing;
  LowTimeHook = DoNothing;
  MinuteHook = DoNothing;
  FiveSecondHook = DoNothing;
  IdleHook = ReleaseTimeSlice;
  g_saved_exit_proc = platform::ExitProc;
  platform::ExitProc = KitExitProc;
  platform::Registers r;
  r.ax = 0x3000;
  platform::M().Intr(0x21, r);
  if (r.al() > 2) SetupSharing();
  if (DebugOn) {
    LocalDisplayLn(0, 15, 0, text::kDebugEnabled + NodeText + text::kDebugLogExt);
    platform::M().clock().Delay(kNoticePauseMs);
  }
  DebugLine(text::kInitXVDoorEnd);
}

void StartKit() {
  platform::FileMode = kDenyNoneReadWrite;
  NodeText = text::kDefaultNode;
  ParseCommandLine();
  GetEnvironment();
  InitVideo();
  DetectSystem();
  InitXVDoor();
  DebugLine(text::kKitReady);
}

}  // namespace kit
