#include "door/door_main.h"

#include <string>

#include "door/door_state.h"
#include "door/exit_trap.h"
#include "door/texts.h"
#include "kit/debug_log.h"
#include "kit/drop_file.h"
#include "kit/fossil.h"
#include "kit/kit_start.h"
#include "kit/output.h"
#include "kit/status_bar.h"
#include "launcher/launcher.h"
#include "platform/machine.h"
#include "platform/runtime.h"

namespace door {

platform::PString<8> DoorVersion;
bool UserFound = false;
uint16_t UserIndex = 0;
uint16_t NewCount = 0;
char Answer = 0;
bool Sent = false;

void ResetDoorState() {
  DoorVersion.clear();
  UserFound = false;
  UserIndex = 0;
  NewCount = 0;
  Answer = 0;
  Sent = false;
}

namespace {

constexpr int kNoFossil = 1;

void LocalLine(std::string_view s) {
  auto& con = platform::M().console();
  con.Write(s);
  con.Write("\r\n");
}

}  // namespace

void BlankLine() { kit::DisplayLn(0, 7, 0, " "); }

void CenterLine(const char* text, uint8_t fore, uint8_t back) {
  std::string s(text);
  int n = 40 - static_cast<int>(s.size() / 2);
  for (int i = 0; i < n; ++i) kit::Display(0, 0, 0, " ");
  kit::DisplayLn(back, fore, 0, s);
}

void DoorProgram() {
  ResetDoorState();
  kit::StartDebugLog();
  kit::StartLocalAnsi();
  kit::StartKit();
  launcher::StartLauncher();

  kit::ExitHook = Trapexit;
  kit::GetDorinfo(kit::ParamStr(1));
  if (!kit::InitFossil()) {
    platform::M().console().Write(7);
    LocalLine(text::kFossilMissing);
    platform::Halt(kNoFossil);
  }
  LocalLine(text::kFossilDetected);
  kit::SetColor(0, 7, 0);
  kit::DoorName = text::kDoorName;
  DoorVersion = text::kDoorVersion;
  kit::StatusBarOn = true;
  kit::ClearScreen();
  platform::Halt(0);
}

}  // namespace door
