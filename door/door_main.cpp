/*
 * Runs one caller's visit from start to exit: it starts the modules, loads the caller's details,
 * checks for the FOSSIL driver, then scans the listings and offers what is new. The number of new
 * files arrives in NewCount and the outcome of a transfer in Sent, globals shared with other door
 * modules, so ResetDoorState has to run first. The visit ends through Halt, and Trapexit, hooked
 * in early, turns the exit code into log entries or a closing line.
 */
#include "door/door_main.h"

#include <string>

#include "door/door_config.h"
#include "door/door_screen.h"
#include "door/door_state.h"
#include "door/exit_trap.h"
#include "door/list_lock.h"
#include "door/listing_scan.h"
#include "door/texts.h"
#include "door/transfer.h"
#include "door/user_file.h"
#include "door/visit_summary.h"
#include "kit/debug_log.h"
#include "kit/drop_file.h"
#include "kit/fossil.h"
#include "kit/input.h"
#include "kit/kit_start.h"
#include "kit/local_ansi.h"
#include "kit/output.h"
#include "kit/state.h"
#include "kit/status_bar.h"
#include "kit/text.h"
#include "kit/watch.h"
#include "launcher/launcher.h"
#include "platform/machine.h"
#include "platform/node_status.h"
#include "platform/runtime.h"

namespace door {

platform::PString<8> DoorVersion;
bool UserFound = false;
uint32_t UserIndex = 0;
uint16_t NewCount = 0;
char Answer = 0;
bool Sent = false;

// Clears what other modules remember as well as the globals here; a set-up fault left over would
// otherwise be added to a later exit's log entry.
void ResetDoorState() {
  DoorVersion.clear();
  UserFound = false;
  UserIndex = 0;
  NewCount = 0;
  Answer = 0;
  Sent = false;
  platform::ResetNodeStatus();
  ResetListLock();
  NoteSetupFault({});
  ResetVisitFacts();
}

namespace {

// Trapexit logs code 1 as "Carrier Lost", so it is the set-up fault noted before the Halt that
// tells a missing driver apart.
constexpr int kNoFossil = 1;

// Registered as a callback and reads DoorInfo at each call, so the time left is the value of that
// moment.
void CallerDetails(platform::NodeStatus& s) {
  s.user_name = kit::DoorInfo.UserName;
  s.location = kit::DoorInfo.Location;
  s.time_left = kit::DoorInfo.TimeLeft;
}

void LocalLine(std::string_view s) {
  auto& con = platform::M().console();
  con.Write(s);
  con.Write("\r\n");
}

}  // namespace

// The texts are put together once, from current values: DoorInfo and DoorVersion must be filled
// before the call, or the pages show them empty.
void SetStatusTexts() {
  using kit::DoorInfo;
  kit::StatusTop[2] = text::kStatusName + DoorInfo.UserName;
  kit::StatusBottom[2] = text::kStatusSecurity + kit::Decimal(DoorInfo.Security) + text::kStatusTime +
                         kit::Decimal(DoorInfo.TimeLeft) + text::kStatusGap +
                         (DoorInfo.Graphics == 1 ? text::kStatusAnsi : text::kStatusAscii) + text::kStatusHelpKey;
  kit::StatusTop[8] = text::kStatusTitle;
  kit::StatusBottom[8] = text::kStatusVersion + DoorVersion + text::kStatusCredit;
  kit::StatusTop[9] = text::kStatusHelpTop;
  kit::StatusBottom[9] = text::kStatusHelpBottom;
}

void DoorProgram() {
  ResetDoorState();
  kit::StartDebugLog();
  kit::StartLocalAnsi();
  kit::StartKit();
  launcher::StartLauncher();

  kit::ExitHook = Trapexit;
  kit::GetDorinfo(kit::ParamStr(1));
  platform::SetCallerDetails(CallerDetails);
  platform::SetActivity(text::kActivityStarting);
  if (!kit::InitFossil()) {
    NoteSetupFault(platform::M().caller_line().WhyNoDriver(kit::DoorInfo.ComPort));
    platform::M().console().Write(7);
    LocalLine(text::kFossilMissing);
    platform::Halt(kNoFossil);
  }
  LocalLine(text::kFossilDetected);
  kit::SetColor(0, 7, 0);
  // Published once the caller has the first byte: setting up the node's
  // socket and its thread is most of what the door does before it.
  if (std::string note = platform::M().PublishNode(kit::NodeText); !note.empty()) kit::DebugLine(note);
  kit::DoorName = text::kDoorName;
  DoorVersion = text::kDoorVersion;
  kit::StatusBarOn = true;
  kit::ClearScreen();
  ReadConfig();
  FindUser();
  SetStatusTexts();
  if (!UserFound) NewUserVisit();
  BlankLine();
  CenterLine(text::kScanning, 6, 0);
  platform::SetActivity(text::kActivityScanning);
  LockList();
  ScanListings();
  BlankLine();
  if (NewCount == 0) {
    CenterLine(text::kNoUpdates, 15, 0);
    platform::Halt(0);
  }
  CenterLine(text::kOfferStart + kit::Decimal(NewCount) + text::kOfferEnd, 15, 0);
  Visit.offered = NewCount;
  platform::SetActivity(text::kActivityQuestion);
  Answer = kit::AskYesNo("", 0);  // already the capital letter
  if (Answer == 'Y') {
    if (kit::DoorInfo.LocalMode) {
      LocalCopy();
      Visit.protocol = 'C';
    } else {
      ProtocolMenu();
    }
    // Counts the whole batch or nothing: with 12 new files, Visit.sent becomes 12 or is left
    // alone.
    if (Sent) Visit.sent = NewCount;
    UnlockList();
    // The date is taken now, after the transfer, and the visit is complete:
    // a transfer that ran past the caller's last minute still got every
    // file to the caller.
    if (Sent) StoreDownload();
  }
  // Releases the list after any answer but 'Y'; after a 'Y' it was already released before
  // StoreDownload.
  UnlockList();
  platform::Halt(0);
}

}  // namespace door
