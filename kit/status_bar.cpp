#include "kit/status_bar.h"

#include <string>
#include <string_view>

#include "kit/debug_log.h"
#include "kit/screen.h"
#include "kit/state.h"
#include "kit/text.h"
#include "kit/texts.h"
#include "platform/machine.h"

namespace kit {

std::array<platform::PString<78>, 11> StatusTop;
std::array<platform::PString<78>, 11> StatusBottom;
uint8_t StatusPage = 1;
uint32_t StatusBarDraws = 0;

namespace {

constexpr uint8_t kTopRow = 24;
constexpr uint8_t kBottomRow = 25;
constexpr uint8_t kLastCallerRow = 23;
constexpr uint8_t kBarAttr = 0x70;  // black on light grey
constexpr uint8_t kBarOffPage = 10;
constexpr std::size_t kLineWidth = 78;
constexpr int kPage1Room = 50;  // name and location together, before "[Line" moves
constexpr std::size_t kDoorNameWidth = 20;

platform::Console& Con() { return platform::M().console(); }

std::string PadRight(std::string s, std::size_t width) {
  s.resize(width, ' ');  // cuts a longer value too
  return s;
}

std::string UpToBlank(std::string_view s) { return std::string(s.substr(0, s.find(' '))); }

// The five live values, worked out once per redraw so that one bar never
// shows two different clocks.
struct TildeValues {
  std::string time_left, security, clock, ansi, speed;
};

TildeValues CurrentTildeValues() {
  TildeValues v;
  v.time_left = PadRight(Decimal(DoorInfo.TimeLeft) + text::kTildeMinutes, 8);
  v.security = PadRight(Decimal(DoorInfo.Security), 5);
  v.clock = TimeText().substr(0, 5);
  v.ansi = DoorInfo.Graphics == 1 ? std::string(text::kTildeAnsi) : std::string(6, ' ');
  v.speed = PadRight(ProperCase(UpToBlank(DoorInfo.BaudText)) + text::kTildeBps, 10);
  return v;
}

// A tilde with an unknown letter becomes "?" and the letter is scanned as
// any other character, so "~~R" still shows the time left after the "?".
// Inserted values are never scanned again.
std::string ExpandTildes(std::string_view line, const TildeValues& v) {
  std::string out;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '~') {
      out.push_back(line[i]);
      continue;
    }
    const std::string* value = nullptr;
    if (i + 1 < line.size()) {
      switch (line[i + 1]) {
        case 'R':
          value = &v.time_left;
          break;
        case 'S':
          value = &v.security;
          break;
        case 'C':
          value = &v.clock;
          break;
        case 'A':
          value = &v.ansi;
          break;
        case 'B':
          value = &v.speed;
          break;
        default:
          break;
      }
    }
    if (value) {
      out += *value;
      ++i;
    } else {
      out.push_back('?');
    }
  }
  return out.substr(0, kLineWidth);
}

void RebuildPage3() {
  StatusTop[3] = text::kPage3Started + StartDate + text::kPage3At + StartTime.str().substr(0, 5) + text::kPage3Clock;
  StatusBottom[3] =
      std::string(text::kPage3Flags) + (Snoop ? text::kPage3SnoopOn : text::kPage3SnoopOff) + text::kPage3FlagsEnd;
}

}  // namespace

void ResetStatusPages() {
  for (auto& s : StatusTop) s.clear();
  for (auto& s : StatusBottom) s.clear();
  StatusPage = 1;
  StatusBarOn = false;
  StatusBarDraws = 0;
}

void BuildStatusPages() {
  std::string name = ProperCase(DoorInfo.UserName);
  std::string location = ProperCase(DoorInfo.Location);
  int blanks = kPage1Room - static_cast<int>(DoorInfo.Location.size()) - static_cast<int>(DoorInfo.UserName.size());
  StatusTop[1] = name + text::kPage1Of + location + text::kPage1At + std::string(blanks > 0 ? blanks : 0, ' ') +
                 text::kPage1Line + NodeText + text::kPage1LineEnd;
  std::string door_name = TrimRight(DoorName);
  StatusBottom[1] = text::kPage1Bottom + std::string(kDoorNameWidth - door_name.size(), ' ') + door_name;
}

void DrawStatusBar() {
  ++StatusBarDraws;
  auto& con = Con();
  // The caller's text never stays in the bar's rows. Once scrolled out of
  // them, the cursor is left in row 23 of its column (where the scroll put
  // it), not taken back into the bar.
  while (con.WhereY() > kLastCallerRow) KeepAboveStatusBar();
  int col = con.WhereX(), row = con.WhereY();
  BlankRect(1, kTopRow, 80, kBottomRow, 0, 7);
  TildeValues values = CurrentTildeValues();
  RebuildPage3();
  // Only pages 1 to 10 exist; any other number shows as an empty page.
  if (StatusPage >= 1 && StatusPage <= kBarOffPage) {
    WriteAt(2, kTopRow, kBarAttr, ExpandTildes(StatusTop[StatusPage], values));
    WriteAt(2, kBottomRow, kBarAttr, ExpandTildes(StatusBottom[StatusPage], values));
  }
  con.GotoXY(col, row);
}

void SelectStatusPage(uint8_t page) {
  if (!StatusBarOn) StatusBarOn = true;
  StatusPage = page;
  if (page == kBarOffPage) {
    StatusBarOn = false;
    auto& con = Con();
    int col = con.WhereX(), row = con.WhereY();
    for (int r = kTopRow; r <= kBottomRow; ++r) {
      con.GotoXY(1, r);
      con.ClrEol();
    }
    con.GotoXY(col, row);
  }
  if (StatusBarOn) DrawStatusBar();
}

void KeepAboveStatusBar() {
  auto& con = Con();
  if (con.WhereY() < kTopRow) return;
  int col = con.WhereX();
  ScrollRectUp(1, 1, 80, kLastCallerRow);
  con.GotoXY(col, kLastCallerRow);
}

}  // namespace kit
