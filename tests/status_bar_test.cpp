// The sysop's status bar: golden rows 24 and 25, cell by cell with their
// attributes, after the events that draw them.
#include "kit/status_bar.h"
#include "kit/drop_file.h"
#include "kit/input.h"
#include "kit/state.h"
#include "kit/watch.h"

#include <gtest/gtest.h>

#include <string>

#include "door/door_main.h"
#include "door/door_state.h"
#include "kit/screen.h"
#include "support/cells.h"
#include "support/drop_files.h"
#include "support/line_fixture.h"

namespace {

using testing_support::LineTest;

constexpr uint8_t kF1 = 0x3B, kF3 = 0x3D, kF4 = 0x3E, kF10 = 0x44, kAltD = 0x20;

std::string DoorSys(const std::string& name, const std::string& location) {
  return testing_support::GapDropFile({.port = "COM0:",
                                       .rate = "2400",
                                       .name = name,
                                       .location = location,
                                       .security = "110",
                                       .minutes = "45",
                                       .graphics = "GR"});
}

// s must not exceed 80 characters: the subtraction is unsigned, so 81 would wrap to a huge count
// and the string constructor would throw.
std::string Pad(const std::string& s) { return s + std::string(80 - s.size(), ' '); }
// A row of 80 cells of one attribute, as AttrText shows a row.
std::string Attrs(uint8_t attr) {
  std::string s;
  for (int i = 0; i < 80; ++i) s += testing_support::HexAttr(attr);
  return s;
}

class StatusBar : public LineTest {
 protected:
  StatusBar() {
    // The clock is set first, because the stamps below are taken from it.
    clock().Set(1995, 3, 15, 14, 5, 9);
    kit::ResetWatchState();
    auto now = machine->clock().Time();
    // Watch stamps of the present moment: minute 14 * 60 + 5 = 845 and slot (5 * 60 + 9) / 5 = 61.
    // With them no minute or slot counts as passed until a test advances the clock.
    kit::LastMinuteStamp = static_cast<uint16_t>(now.hour * 60 + now.minute);
    kit::LastFiveSecondSlot = static_cast<uint16_t>((now.minute * 60 + now.second) / 5);
    kit::StartDate = "03-15-95";
    kit::StartTime = "14:01:30";
    kit::NodeText = "001";
    kit::DoorName.clear();
  }

  // The 80 characters of a row and its 80 attributes as hexadecimal pairs.
  std::string Text(int row) {
    std::string s;
    for (int col = 1; col <= 80; ++col) s += static_cast<char>(con().CharAt(row, col));
    return s;
  }
  std::string Attr(int row) { return testing_support::AttrText(con(), row); }
  // Both bar rows against the two lines they should show from column 2 on.
  void ExpectBar(const std::string& top, const std::string& bottom) {
    EXPECT_EQ(Text(24), Pad(" " + top));
    EXPECT_EQ(Text(25), Pad(" " + bottom));
    EXPECT_EQ(Attr(24), Attrs(0x70));
    EXPECT_EQ(Attr(25), Attrs(0x70));
  }
  std::string Cursor() { return std::to_string(con().WhereX()) + "," + std::to_string(con().WhereY()); }

  // A key for GetKey to return after the sysop keys before it.
  void SysopKeys(std::initializer_list<uint8_t> scans) {
    for (uint8_t s : scans) machine->keyboard().PushExtended(s);
    // GetKey acts on the sysop keys itself and goes on to the next key. The x gives it something
    // to return, and getting it shows that the scans queued ahead were used up.
    machine->keyboard().Push("x");
    EXPECT_EQ(kit::GetKey(), 'x');
  }

  void ReadDropFile(const std::string& name, const std::string& location) {
    machine->fs().PutFile("C:\\BBS\\DOOR.SYS", DoorSys(name, location));
    // A failed assertion leaves only this helper; the calling test goes on.
    ASSERT_EQ(Exit([] { kit::GetDorinfo("C:\\BBS"); }), 0);
  }
};

TEST_F(StatusBar, PageOneAfterTheDropFileThenAMinutePasses) {
  kit::DoorName = "VELDRIN[tm] Download Door";
  ReadDropFile("JOHN SMITH-JONES", "SPRINGFIELD, USA");
  kit::StatusBarOn = true;
  con().GotoXY(7, 12);
  kit::DrawStatusBar();
  // The drop file's capitals come out in proper case, after a hyphen too, and the 25-character
  // door name is cut to its first 20.
  ExpectBar("John Smith-Jones of Springfield, Usa at 2400 Bps                    [Line 001]",
            "Security: 110    Time : 45 Min       [ANSI]              VELDRIN[tm] Download");
  EXPECT_EQ(Cursor(), "7,12");

  // The minute's redraw shows the charged minute.
  clock().Advance(51000);  // 14:06:00
  kit::WatchTick();
  EXPECT_EQ(Text(25), Pad(" Security: 110    Time : 44 Min       [ANSI]              VELDRIN[tm] Download"));
  // Selecting a page draws it at once, and the cursor stays where it was before the first draw.
  kit::SelectStatusPage(3);
  ExpectBar("Program started on: 03-15-95 at 14:01   Current Time : 14:06   44 Min   Left",
            "Flags:  A:[        ]  B:[        ]  C:[        ]  D:[        ]   [Snoop ON]");
  EXPECT_EQ(Cursor(), "7,12");
}

TEST_F(StatusBar, TheFiveSecondRedrawAdvancesTheClock) {
  kit::StatusBarOn = true;
  // Setting the variable draws nothing; the tick below is the first to paint the page.
  kit::StatusPage = 3;
  clock().Advance(51000);  // 14:06:00: a new slot and a new minute
  kit::WatchTick();
  EXPECT_EQ(Text(24).substr(56, 5), "14:06");
  // Five seconds move the slot from 72 to 73 within minute 14:06, so this redraw comes from the
  // slot alone and the time left stays at 59.
  clock().Advance(5000);
  kit::StatusTop[3] = "lost";  // page 3 is the kit's: rebuilt at every redraw
  kit::WatchTick();
  EXPECT_EQ(Text(24), Pad(" Program started on: 03-15-95 at 14:01   Current Time : 14:06   59 Min   Left"));
  // Nothing is drawn while the bar is off.
  kit::StatusBarOn = false;
  // Blanks in attribute 07h replace the bar, so a stray redraw would show in text and colour. The
  // 60 seconds that follow cross both a slot and a minute.
  kit::BlankRect(1, 24, 80, 25, 7, 0);
  clock().Advance(60000);
  kit::WatchTick();
  EXPECT_EQ(Text(24), std::string(80, ' '));
  EXPECT_EQ(Attr(24), Attrs(0x07));
}

TEST_F(StatusBar, TildeCodesAtTheirWidths) {
  // Fields have fixed widths, padded or cut: ~R 8, ~S 5, ~C 5, ~A 6, ~B 10. The speed is the text
  // before the first blank, in proper case, plus Bps. A tilde without a known capital after it
  // becomes ? and the next character is read afresh, so ~~R gives ? and then the time.
  struct Case {
    const char* what;
    std::string tmpl;
    int16_t time_left;
    uint16_t security;
    uint8_t graphics;
    std::string baud;
    std::string shown;
  } cases[] = {
      {"time left", "<~R>", 45, 0, 0, "", "<45 Min  >"},
      {"time left cut", "<~R>", 12345, 0, 0, "", "<12345 Mi>"},
      {"time left negative", "<~R>", -3, 0, 0, "", "<-3 Min  >"},
      {"security", "<~S>", 0, 7, 0, "", "<7    >"},
      {"security widest", "<~S>", 0, 65535, 0, "", "<65535>"},
      {"clock", "<~C>", 0, 0, 0, "", "<14:05>"},
      {"ansi", "<~A>", 0, 0, 1, "", "<[ANSI]>"},
      {"no ansi", "<~A>", 0, 0, 0, "", "<      >"},
      {"speed", "<~B>", 0, 0, 0, "2400 BAUD,N,8,1", "<2400 Bps  >"},
      {"speed without a blank", "<~B>", 0, 0, 0, "38400", "<38400 Bps >"},
      {"speed proper case", "<~B>", 0, 0, 0, "LOCAL x", "<Local Bps >"},
      {"speed cut", "<~B>", 0, 0, 0, "1234567 BAUD", "<1234567 Bp>"},
      {"speed empty", "<~B>", 0, 0, 0, "", "< Bps      >"},
      {"unknown letter", "a~Xb", 0, 0, 0, "", "a?Xb"},
      {"lower-case letter", "~r", 0, 0, 0, "", "?r"},
      {"tilde at the end", "ab~", 0, 0, 0, "", "ab?"},
      {"two tildes", "~~R", 7, 0, 0, "", "?7 Min   "},
      {"all five", "~R~S~C~A~B", 9, 2, 1, "9600 B", "9 Min   2    14:05[ANSI]9600 Bps  "},
      {"cut to 78", std::string(70, '.') + "~B", 0, 0, 0, "2400 B", std::string(70, '.') + "2400 Bps"},
  };
  kit::StatusBarOn = true;
  // Page 5 keeps the texts assigned here; page 3 would be rebuilt at the redraw.
  kit::StatusPage = 5;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    kit::DoorInfo.TimeLeft = c.time_left;
    kit::DoorInfo.Security = c.security;
    kit::DoorInfo.Graphics = c.graphics;
    kit::DoorInfo.BaudText = c.baud;
    kit::StatusTop[5] = c.tmpl;
    // The leading ~S moves the same codes five columns to the right, which gives the bottom row a
    // cut of its own: 5, 70 dots and a speed of 10 make 85, of which 78 are shown.
    kit::StatusBottom[5] = "~S" + c.tmpl;
    kit::DrawStatusBar();
    EXPECT_EQ(Text(24), Pad(" " + c.shown));
    std::string security = std::to_string(c.security);
    security.resize(5, ' ');
    EXPECT_EQ(Text(25), Pad(" " + (security + c.shown).substr(0, 78)));
    EXPECT_EQ(Attr(24), Attrs(0x70));
    EXPECT_EQ(Text(24)[79], ' ');  // column 80 stays blank
  }
}

TEST_F(StatusBar, PageOneTopKeepsLineAtItsPlaceUpToFiftyCharacters) {
  // The fixed parts take 28 characters (" of ", " at ", a speed of 10 and the line's 10), which
  // leaves 50 of the 78 for name and location. AL and X use 3, so 47 blanks follow the speed; 26
  // and 25 make 51 and push the closing bracket off.
  struct Case {
    std::string name, location, top;
  } cases[] = {
      {"AL", "X", "Al of X at 2400 Bps  " + std::string(47, ' ') + "[Line 001]"},
      {std::string(25, 'A'), std::string(25, 'B'),
       "A" + std::string(24, 'a') + " of B" + std::string(24, 'b') + " at 2400 Bps  [Line 001]"},
      // 51 characters together: no blanks at all, and the line is cut at 78.
      {std::string(26, 'A'), std::string(25, 'B'),
       ("A" + std::string(25, 'a') + " of B" + std::string(24, 'b') + " at 2400 Bps  [Line 001]").substr(0, 78)},
      {std::string(35, 'A'), std::string(200, 'B'),
       ("A" + std::string(34, 'a') + " of B" + std::string(199, 'b')).substr(0, 78)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.size() + c.location.size());
    ReadDropFile(c.name, c.location);
    kit::StatusBarOn = true;
    kit::DrawStatusBar();
    EXPECT_EQ(Text(24), Pad(" " + c.top));
  }
}

TEST_F(StatusBar, DoorNameEndsTwentyCharactersAfterTheFixedText) {
  // Trailing blanks are dropped before the name is padded on the left to 20, so Door gets 16
  // blanks in front with or without its three behind.
  const struct {
    const char* door_name;
    const char* shown;
  } cases[] = {
      {"VELDRIN[tm] Download", "VELDRIN[tm] Download"},
      {"Door", "                Door"},
      {"Door   ", "                Door"},
      {"", "                    "},
  };
  kit::DoorInfo.TimeLeft = 45;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.door_name);
    kit::DoorName = c.door_name;
    kit::BuildStatusPages();
    // The stored text still holds the tilde codes; drawing fills them in, so the row below shows
    // values that the text does not have.
    EXPECT_EQ(kit::StatusBottom[1], std::string("Security: ~S  Time : ~R     ~A              ") + c.shown);
    kit::StatusBarOn = true;
    kit::DrawStatusBar();
    EXPECT_EQ(Text(25), Pad(std::string(" Security: 0      Time : 45 Min                           ") + c.shown));
  }
}

TEST_F(StatusBar, F10HidesTheBarAndF3BringsBackPageThree) {
  kit::StatusBarOn = true;
  kit::StatusTop[1] = "page one";
  kit::DrawStatusBar();
  con().GotoXY(4, 9);
  // A colour unlike the bar's 70h and the plain 07h, so the rows show which attribute cleared
  // them.
  con().SetTextAttr(0x1E);
  SysopKeys({kF10});
  EXPECT_FALSE(kit::StatusBarOn);
  EXPECT_EQ(kit::StatusPage, 10);
  // Cleared by the console in its own colour, from column 1 to the end.
  EXPECT_EQ(Text(24), std::string(80, ' '));
  EXPECT_EQ(Text(25), std::string(80, ' '));
  EXPECT_EQ(Attr(24), Attrs(0x1E));
  EXPECT_EQ(Attr(25), Attrs(0x1E));
  EXPECT_EQ(Cursor(), "4,9");

  // Off: the watch leaves the rows alone.
  clock().Advance(60000);
  kit::WatchTick();
  EXPECT_EQ(Attr(24), Attrs(0x1E));

  SysopKeys({kF3});
  EXPECT_TRUE(kit::StatusBarOn);
  EXPECT_EQ(kit::StatusPage, 3);
  // 59 minutes: the minute that passed while the bar was hidden was charged all the same.
  ExpectBar("Program started on: 03-15-95 at 14:01   Current Time : 14:06   59 Min   Left",
            "Flags:  A:[        ]  B:[        ]  C:[        ]  D:[        ]   [Snoop ON]");
  EXPECT_EQ(Cursor(), "4,9");
}

TEST_F(StatusBar, AnEmptyPageShowsTwoBlankGreyRows) {
  // Page 1 gets text first, so that anything of it left on the rows after F4 would be seen.
  kit::StatusTop[1] = "something";
  kit::StatusBottom[1] = "else";
  kit::StatusBarOn = true;
  kit::DrawStatusBar();
  SysopKeys({kF4});
  ExpectBar("", "");
  // Page 10 is never drawn by the keys, but a program may ask for it with
  // the bar on: it is the off switch there too.
  kit::SelectStatusPage(10);
  EXPECT_FALSE(kit::StatusBarOn);
  EXPECT_EQ(Attr(24), Attrs(0x07));
}

TEST_F(StatusBar, AltDShowsSnoopOnPageThreeAndOnlyWhileTheBarIsOn) {
  Remote();
  kit::StatusBarOn = true;
  // Alt-D flips Snoop, here from on to off; page 3 is already up, so the flip must show without
  // another key.
  SysopKeys({kF3, kAltD});
  EXPECT_FALSE(kit::Snoop);
  EXPECT_EQ(Text(25), Pad(" Flags:  A:[        ]  B:[        ]  C:[        ]  D:[        ]   [Snoop OFF]"));
  // With the bar hidden Alt-D still flips Snoop but draws nothing; the bracket reads ON once F1
  // and F3 bring page 3 back.
  SysopKeys({kF10, kAltD});
  EXPECT_TRUE(kit::Snoop);
  EXPECT_EQ(Text(25), std::string(80, ' '));
  SysopKeys({kF1, kF3});
  EXPECT_EQ(Text(25), Pad(" Flags:  A:[        ]  B:[        ]  C:[        ]  D:[        ]   [Snoop ON]"));
}

TEST_F(StatusBar, ACursorInTheBarRowsIsScrolledUpAndLeftInRow23) {
  // Each row gets its own number, so the rows afterwards tell how far the screen moved: by one
  // line only, although the cursor stood two rows below row 23.
  for (int row = 1; row <= 25; ++row) {
    con().GotoXY(1, row);
    con().Write("row " + std::to_string(row));
  }
  kit::StatusBarOn = true;
  con().GotoXY(12, 25);
  kit::DrawStatusBar();
  EXPECT_EQ(Cursor(), "12,23");
  EXPECT_EQ(Row(1), "row 2");
  EXPECT_EQ(Row(22), "row 23");
  EXPECT_EQ(Row(23), "");
  ExpectBar("", "");
}

// The door's own pages, 2, 8 and 9, as the function keys show them.
TEST_F(StatusBar, TheDoorsPages) {
  kit::DoorInfo.UserName = "John Smith";
  kit::DoorInfo.Security = 110;
  kit::DoorInfo.TimeLeft = 45;
  kit::DoorInfo.Graphics = 1;
  door::DoorVersion = "1.00";
  // The record and the version must be filled before this call, which builds the texts from them.
  door::SetStatusTexts();
  kit::StatusBarOn = true;
  kit::SelectStatusPage(2);
  ExpectBar("Name : John Smith", "Security : 110    Time : 45      [ANSI]                          [F9 = Help]");
  kit::SelectStatusPage(8);
  ExpectBar("                           VELDRIN[tm] Download Door",
            "               Version 1.00   by the qzdoor authors");
  kit::SelectStatusPage(9);
  ExpectBar("F1 - F3 General User Info     F8 = Program Info        F9 = StatusBar Help ",
            "                                                      F10 = Turn Off StatusBar");

  // Large values make page 2's bottom line longer than 78: it is cut.
  kit::DoorInfo.Security = 65535;
  kit::DoorInfo.TimeLeft = -32768;
  kit::DoorInfo.Graphics = 0;
  door::SetStatusTexts();
  EXPECT_EQ(
      kit::StatusBottom[2],
      std::string("Security : 65535    Time : -32768      [ASCII]                          [F9 = Help]").substr(0, 78));
  // The texts are copied once: a later change of the record is not shown.
  kit::DoorInfo.UserName = "Someone Else";
  kit::SelectStatusPage(2);
  EXPECT_EQ(Text(24), Pad(" Name : John Smith"));
}

}  // namespace
