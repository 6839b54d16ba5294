// Display files: small fixtures, byte by byte against what the caller
// receives, and the local screen after the echo.
#include "kit/display_file.h"
#include "kit/input.h"
#include "kit/local_ansi.h"
#include "kit/output.h"
#include "kit/state.h"
#include "kit/watch.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "kit/status_bar.h"
#include "kit/text.h"
#include "platform/runtime.h"
#include "support/line_fixture.h"
#include "support/random_display_file.h"
#include "support/test_support.h"

namespace {

using testing_support::LineTest;

const std::string kEsc = "\x1B";
const std::string kDir = "C:\\DISP";

platform::sim::SimMachine* g_sim = nullptr;
void IdleAdvances() { g_sim->sim_clock().Advance(30000); }

class DisplayFile : public LineTest {
 protected:
  DisplayFile() {
    g_sim = &*machine;
    clock().Set(1995, 3, 15, 14, 5, 9);
    auto now = machine->clock().Time();
    kit::LastMinuteStamp = static_cast<uint16_t>(now.hour * 60 + now.minute);
    kit::LastFiveSecondSlot = static_cast<uint16_t>((now.minute * 60 + now.second) / 5);
    kit::DoorInfo.UserName = "JOHN SMITH-JONES";
    kit::DoorInfo.FirstName = "JOHN";
    kit::DoorInfo.Location = "SPRINGFIELD, USA";
    kit::DoorInfo.BaudText = "2400 BAUD,N,8,1";
    machine->fs().PutDir(kDir);
  }
  ~DisplayFile() override { g_sim = nullptr; }

  // Shows a file of this content to a caller on the line; returns what
  // the caller received.
  std::string Show(const std::string& content, bool ansi = false) {
    machine->fs().PutFile(kDir + "\\T.ASC", content);
    Remote(ansi);
    fossil().sent.clear();
    EXPECT_EQ(Exit([] { kit::ShowFile("T.ASC", kDir); }), 0);
    return fossil().sent;
  }
  // The blocks the driver was handed.
  std::vector<std::string> Blocks() {
    std::vector<std::string> blocks;
    for (const auto& call : fossil().calls())
      if (call.in.ah() == 0x19) blocks.push_back(call.block);
    return blocks;
  }
  std::string Cursor() { return std::to_string(con().WhereX()) + "," + std::to_string(con().WhereY()); }
};

TEST_F(DisplayFile, TheCallersFormIsChosenAndTheNameUpperCased) {
  struct Case {
    const char* what;
    bool ansi, ans_file, asc_file;
    const char* name;
    std::string sent;
  } cases[] = {
      {"ansi caller, both files", true, true, true, "qznewuse", "ans\r\n"},
      {"ansi caller, no .ANS", true, false, true, "qznewuse", "asc\r\n"},
      {"plain caller, both files", false, true, true, "qznewuse", "asc\r\n"},
      {"a name with a dot is used as given", true, true, true, "qznewuse.ans", "ans\r\n"},
      {"neither file", false, false, false, "qznewuse", "ShowFile Error: missing file: C:\\DISP\\QZNEWUSE.ASC\r\n"},
      {"neither file, ansi caller", true, false, false, "QZNEWUSE",
       kEsc + "[0;0;34;40mShowFile Error: missing file: " + kEsc + "[0;0;35;40mC:\\DISP\\QZNEWUSE.ASC" + kEsc +
           "[0;0;30;40m\r\n" + kEsc + "[0;0;35;40m"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    machine.Reset();
    g_sim = &*machine;
    machine->fs().PutDir(kDir);
    if (c.ans_file) machine->fs().PutFile(kDir + "\\QZNEWUSE.ANS", "ans\r\n");
    if (c.asc_file) machine->fs().PutFile(kDir + "\\QZNEWUSE.ASC", "asc\r\n");
    Remote(c.ansi);
    std::string name = c.name;
    ASSERT_EQ(Exit([&] { kit::ShowFile(name, "c:\\disp"); }), 0);
    EXPECT_EQ(fossil().sent, c.sent);
  }
}

TEST_F(DisplayFile, TheMissingFileLineInBlueAndMagentaAndTheVisitGoesOn) {
  // A directory where the file should be cannot be opened either.
  machine->fs().PutDir(kDir + "\\QZNEWUSE.ASC");
  ASSERT_EQ(Exit([] { kit::ShowFile("QZNEWUSE", ""); }), 0);
  EXPECT_EQ(Row(1), "ShowFile Error: missing file: QZNEWUSE.ASC");
  EXPECT_EQ(con().AttrAt(1, 1), 0x01);
  EXPECT_EQ(con().AttrAt(1, 30), 0x01);
  EXPECT_EQ(con().AttrAt(1, 31), 0x05);
  EXPECT_EQ(Cursor(), "1,2");
  EXPECT_EQ(Show("ok\r\n"), "ok\r\n");  // a later file still shows
  EXPECT_EQ(Exit([] { kit::ShowFile("T", kDir + "\\"); }), 0);
  EXPECT_EQ(fossil().sent, "ok\r\nok\r\n");  // a trailing separator is kept single
}

TEST_F(DisplayFile, ControlCodesByteByByte) {
  struct Case {
    const char* what;
    std::string line, sent;
  } cases[] = {
      {"caller's name",
       "Hello \x06"
       "A",
       "Hello John Smith-Jones\r\n"},
      {"caller facts",
       "\x06"
       "B|\x06"
       "C|\x06"
       "W|\x06"
       "X|\x06"
       "Q",
       "Springfield, Usa|Hidden|John|NO|N/A\r\n"},
      {"clock texts",
       "\x0B"
       "I \x0B"
       "J",
       "14:05:09 03-15-95\r\n"},
      {"zeros and time left",
       "\x0B"
       "L\x0B"
       "N\x0B"
       "P \x0B"
       "O",
       "000 60\r\n"},
      {"system facts",
       "\x0B"
       "R|\x0B"
       "W|\x0B"
       "X|\x0B"
       "B|\x0B"
       "Q",
       "2400|JOHN|NO|N/A|N/A\r\n"},
      {"prompts", "\x0B]497 \x0B]496 \x0B]258", "***MESSAGE*** from on node Press (RETURN) to continue:\r\n"},
      {"ignored codes",
       "a\x02\x03\x04\x05"
       "b",
       "ab\r\n"},
      {"an ESC without [ is a character", "\x1BX", "\x1BX\r\n"},
      {"an ANSI sequence", "a\x1B[1;31mb", "a\x1B[1;31mb\r\n"},
      {"a ^F whose letter is ^K: the ^K code counts", "\x06\x0BI", "14:05:09\r\n"},
      {"NULs are characters", std::string("a\0b", 3), std::string("a\0b\r\n", 5)},
      // The cases where a code runs into the end of its line.
      {"^F last", "a\x06", "aN/A\r\n"},
      {"^K last", "a\x0B", "aN/A\r\n"},
      {"^K[ with no digits", "a\x0B[", "a\r\n"},
      {"^K[ with one digit", "a\x0B[1", "a\r\n"},
      {"^K] with two digits", "a\x0B]49", "aN/A\r\n"},
      {"^K] with an unknown number takes its three digits", "\x0B]123x", "N/Ax\r\n"},
      {"an ESC [ with no final letter is dropped", "a\x1B[12;4", "a\r\n"},
      {"a sequence of 80 goes whole", "a\x1B[" + std::string(77, '1') + "mb",
       "a\x1B[" + std::string(77, '1') + "mb\r\n"},
      {"a sequence of 81 is dropped", "a\x1B[" + std::string(78, '1') + "mb", "ab\r\n"},
      {"a lone ESC at the end", "a\x1B", "a\x1B\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Show(c.line + "\r\n"), c.sent);
  }
  kit::DoorInfo.Graphics = 1;
  EXPECT_EQ(Show("\x06X \x0BX\r\n", true), "YES YES\r\n");
}

TEST_F(DisplayFile, AnAnsiSequenceReachesTheLocalEchoInOnePiece) {
  fossil().ClearCalls();
  std::string sent = Show("ab\x1B[2;5Hc\x1B[1;33md\r\n", true);
  EXPECT_EQ(sent, "ab\x1B[2;5Hc\x1B[1;33md\r\n");
  // The line goes to the driver in one block; the echo still takes the
  // sequences whole.
  EXPECT_EQ(Blocks(), std::vector<std::string>{sent});
  EXPECT_EQ(Row(1), "ab");
  EXPECT_EQ(Row(2), "    cd");
  EXPECT_EQ(con().AttrAt(2, 6), 0x0E);
  EXPECT_EQ(Cursor(), "1,3");
}

TEST_F(DisplayFile, ColourCodesSetTheColourAndItStays) {
  struct Case {
    std::string code, sent;
    uint8_t back, fore, blink, attr;
  } cases[] = {
      {"1E", kEsc + "[0;1;33;44m", 1, 14, 0, 0x1E},
      {"9F", kEsc + "[1;5;37;44m", 1, 15, 1, 0x9F},
      {"07", kEsc + "[0;0;37;40m", 0, 7, 0, 0x07},
      // A digit that is no capital hexadecimal digit keeps its half of the
      // colour in force before (white on black at the start).
      {"z2", kEsc + "[0;0;32;40m", 0, 2, 0, 0x02},
      {"4e", kEsc + "[0;1;37;41m", 4, 15, 0, 0x4F},
      {"C?", kEsc + "[1;5;37;41m", 4, 15, 1, 0xCF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    kit::CurFore = 15;
    kit::CurBack = 0;
    kit::CurBlink = 0;
    EXPECT_EQ(Show("\x0B[" + c.code + "x\r\n", true), c.sent + "x\r\n");
    EXPECT_EQ(kit::CurBack, c.back);
    EXPECT_EQ(kit::CurFore, c.fore);
    EXPECT_EQ(kit::CurBlink, c.blink);
    EXPECT_EQ(con().AttrAt(con().WhereY() - 1, 1), c.attr);  // the x, echoed
    EXPECT_EQ(con().TextAttr(), c.attr);
  }
  // Without ANSI the caller gets no colour, the local screen does.
  EXPECT_EQ(Show("\x0B[1Ex\r\n"), "x\r\n");
  EXPECT_EQ(con().TextAttr(), 0x1E);
}

TEST_F(DisplayFile, PausesWaitsAndClears) {
  auto before = clock().delayed_ms();
  EXPECT_EQ(Show("a\x17"
                 "b\r\n"),
            "ab\r\n");
  EXPECT_EQ(clock().delayed_ms() - before, 2000u);

  // ^A waits for Enter through GetKey; other keys are used up by the wait.
  fossil().Receive("qz\r");
  EXPECT_EQ(Show("a\x01"
                 "b\r\n"),
            "ab\r\n");
  EXPECT_TRUE(fossil().rx.empty());

  // ^L clears both screens; without ANSI and without the bar: a form feed.
  EXPECT_EQ(Show("a\x0C"
                 "b\r\n\x0C\x0C\r\n\x0C\r\nc"),
            "a\x0C"
            "b\r\n\x0C\x0C\r\n\x0C\r\nc\r\n");
  EXPECT_EQ(Row(1), "");  // the line end after the last clear
  EXPECT_EQ(Row(2), "c");
}

TEST_F(DisplayFile, AnIdleCallerAtAPauseIsEndedByTheWatch) {
  kit::IdleHook = IdleAdvances;
  machine->fs().PutFile(kDir + "\\T.ASC", "\x01never\r\n");
  Remote();
  EXPECT_EQ(Exit([] { kit::ShowFile("T.ASC", kDir); }), kit::kInactivityExit);
  EXPECT_EQ(fossil().sent.find("never"), std::string::npos);
}

TEST_F(DisplayFile, LinesEndsAndTheEndOfTheFile) {
  struct Case {
    const char* what;
    std::string content, sent;
  } cases[] = {
      {"an empty line is a line end", "a\r\n\r\nb", "a\r\n\r\nb\r\n"},
      {"Ctrl-Z ends the file",
       "a\r\nb\x1A"
       "c\r\nd\r\n",
       "a\r\nb\r\n"},
      {"Ctrl-Z first",
       "\x1A"
       "abc\r\n",
       ""},
      {"an empty file", "", ""},
      {"a line past 255 is cut", std::string(300, 'x') + "\r\ny", std::string(255, 'x') + "\r\ny\r\n"},
      {"one 100 KB line", std::string(100 * 1024, 'z'), std::string(255, 'z') + "\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Show(c.content), c.sent);
  }
  // A value past 80 characters is cut to 80, the line end still follows.
  kit::DoorInfo.Location = std::string(100, 'L');
  EXPECT_EQ(Show("\x06"
                 "B\r\n"),
            "L" + std::string(79, 'l') + "\r\n");
}

TEST_F(DisplayFile, TheBarIsDrawnAroundTheFileAndTheTextKeptAboveIt) {
  kit::StatusBarOn = true;
  kit::StatusTop[1] = "bar top";
  kit::StatusBottom[1] = "bar bottom";
  std::string content;
  for (int i = 1; i <= 40; ++i) content += "line " + std::to_string(i) + "\r\n";
  // The echo of a full clear takes the bar away; the redraw at the end
  // (after the Ctrl-Z too) brings it back.
  content +=
      "\x1B[2Jlast\x1A"
      "gone\r\n";
  std::string sent = Show(content, true);
  EXPECT_EQ(sent.substr(0, 8), "line 1\r\n");
  EXPECT_EQ(sent.substr(sent.size() - 10), "\x1B[2Jlast\r\n");
  EXPECT_EQ(Row(1), "last");
  EXPECT_EQ(Row(24), " bar top");
  EXPECT_EQ(Row(25), " bar bottom");
  EXPECT_EQ(con().AttrAt(24, 1), 0x70);
  EXPECT_EQ(con().AttrAt(25, 80), 0x70);
  EXPECT_EQ(Cursor(), "1,2");

  // Forty lines without a clear: the last ones stand in rows 1 to 23.
  content.resize(content.find("\x1B"));
  Show(content, false);
  EXPECT_EQ(Row(22), "line 40");
  EXPECT_EQ(Row(1), "line 19");
  EXPECT_EQ(Cursor(), "1,23");
  EXPECT_EQ(Row(24), " bar top");
}

// A lone ESC at the end of a line takes the line end into its sequence on
// the local echo, which drops what is unfinished: the next line goes on in
// the same row there, while the caller's terminal gets ESC CR LF.
TEST_F(DisplayFile, ALoneEscAtTheEndOfALineOnTheLocalScreen) {
  EXPECT_EQ(Show("ab\x1B\r\ncd\r\n"), "ab\x1B\r\ncd\r\n");
  EXPECT_EQ(Row(1), "abcd");
}

TEST_F(DisplayFile, RandomBytesShowWhatTheyCanAndStayOnTheScreen) {
  std::mt19937 rng(6);
  kit::StatusBarOn = true;
  kit::StatusTop[1] = "bar";
  for (int round = 0; round < 20; ++round) {
    std::string content(4000, '\0');
    for (char& c : content) c = static_cast<char>(rng() & 0xFF);
    // Each pause gets its Enter, so the file runs to its end.
    std::size_t pauses = 0;
    for (char c : content) pauses += c == 0x01;
    fossil().Receive(std::string(pauses, '\r'));
    Show(content, round % 2 == 0);
    EXPECT_GE(con().WhereY(), 1);
    EXPECT_LE(con().WhereY(), 23);
    EXPECT_LE(con().WhereX(), 80);
    EXPECT_EQ(Row(24), " bar");
  }
}

// ShowFile as it once sent a file: every position of a line a SendString
// of its own, the cursor kept above the bar after each. It is the referee
// for the gathered sending, which must leave the caller the same bytes and
// the local screen the same cells. Only the codes the generator below
// makes are known to it (no ^W, no clock facts).
void KeepAboveAsBefore() {
  if (kit::StatusBarOn && platform::M().console().WhereY() > 23) kit::KeepAboveStatusBar();
}

void ReferenceLine(std::string_view line) {
  const std::size_t n = line.size();
  for (std::size_t j = 0; j < n; ++j) {
    const char c = line[j];
    std::string piece(1, c);
    if (c == 0x01) {
      piece.clear();
      while (kit::GetKey() != '\r') {
      }
    } else if (c >= 0x02 && c <= 0x05) {
      piece.clear();
    } else if (c == 0x0C) {
      piece.clear();
      kit::ClearScreen();
    }
    if (c == 0x06) {
      ++j;
      piece = "N/A";
      if (j < n)
        piece = line[j] == 'A'   ? kit::ProperCase(kit::DoorInfo.UserName)
                : line[j] == 'W' ? kit::ProperCase(kit::DoorInfo.FirstName)
                                 : "N/A";
    }
    if (j < n && line[j] == 0x0B) {
      ++j;
      piece = "N/A";
      if (j < n && line[j] == '[') {
        piece.clear();
        if (j + 2 < n) {
          // A digit that is none keeps its half of the colour.
          auto digit = [](char d) { return d >= '0' && d <= '9' ? d - '0' : d >= 'A' && d <= 'F' ? d - 'A' + 10 : -1; };
          int high = digit(line[j + 1]), low = digit(line[j + 2]);
          uint8_t back = high < 0 ? kit::CurBack : static_cast<uint8_t>(high & 7);
          uint8_t blink = high < 0 ? kit::CurBlink : (high > 7 ? 1 : 0);
          uint8_t fore = low < 0 ? kit::CurFore : static_cast<uint8_t>(low);
          kit::SetColor(back, fore, blink);
          kit::CurBack = back;
          kit::CurFore = fore;
          kit::CurBlink = blink;
          j += 2;
        } else {
          j = n - 1;
        }
      } else if (j < n && line[j] == ']') {
        if (j + 3 < n) {
          if (line.substr(j + 1, 3) == "497") piece = "***MESSAGE*** from";
          j += 3;
        } else {
          j = n - 1;
        }
      } else if (j < n) {
        piece = line[j] == 'O' ? kit::Decimal(kit::DoorInfo.TimeLeft) : line[j] == 'L' ? "0" : "N/A";
      }
    }
    if (j + 1 < n && line[j] == 0x1B && line[j + 1] == '[') {
      std::size_t end = j + 2;
      while (end < n && std::string_view("ABCDfHJKmus").find(line[end]) == std::string_view::npos) ++end;
      if (end < n && end - j + 1 <= 80) kit::SendString(line.substr(j, end - j + 1));
      j = end < n ? end : n - 1;
      piece.clear();
    }
    if (piece.size() > 80) piece.resize(80);
    if (j + 1 >= n) piece += "\r\n";
    kit::SendString(piece);
    KeepAboveAsBefore();
  }
}

void ReferenceShowFile(const std::string& name) {
  if (kit::StatusBarOn) kit::DrawStatusBar();
  platform::TextFile file;
  file.Assign(name);
  file.Reset();
  while (!file.Eof()) {
    std::string line = file.ReadLn(255);
    if (line.empty()) {
      kit::SendString("\r\n");
      KeepAboveAsBefore();
      continue;
    }
    ReferenceLine(line);
  }
  file.Close();
  if (kit::StatusBarOn) kit::DrawStatusBar();
}

// Lines of the codes above, glyphs and the console's own controls, runs
// long enough to wrap, and cursor moves onto the bar's rows.
std::string RandomDisplayFile(std::mt19937& rng) {
  static const char* const kBits[] = {
      "a",
      "Z",
      " ",
      "\x07",
      "\x08",
      "\x1B",
      "\x02",
      "\x05",
      "\x06"
      "A",
      "\x06"
      "W",
      "\x06"
      "Q",
      "\x06",
      "\x0B"
      "O",
      "\x0B"
      "L",
      "\x0B"
      "B",
      "\x0B",
      "\x0B[1E",
      "\x0B[9F",
      "\x0B[07",
      "\x0B[",
      "\x0B[4",
      "\x0B]497",
      "\x0B]49",
      "\x0B]123",
      "\x1B[1;33m",
      "\x1B[0m",
      "\x1B[2;5H",
      "\x1B[25H",
      "\x1B[24;80H",
      "\x1B[10A",
      "\x1B[5B",
      "\x1B[K",
      "\x1B[s",
      "\x1B[u",
      "\x1B[C",
      "\x1B[12",
      "\x1B[2J",
      "\x0C",
      "\x01",
      "\xB0\xDB",
  };
  return testing_support::RandomDisplayFile(rng, kBits, {30, 40, 8, 120});
}

TEST_F(DisplayFile, TheCallerAndTheLocalScreenGetWhatEveryPositionSentAloneGave) {
  std::mt19937 rng(15);
  kit::StatusTop[1] = "bar top";
  kit::StatusBottom[1] = "bar bottom";
  struct Outcome {
    std::string sent, cells;
    int col = 0, row = 0;
    uint8_t attr = 0, fore = 0, back = 0, blink = 0;
  };
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    std::string content = RandomDisplayFile(rng);
    std::size_t pauses = 0;
    for (char c : content) pauses += c == 0x01;
    const bool bar = round % 4 != 3, snoop = round % 5 != 4, ansi = round % 3 != 2;
    const int start_col = 1 + static_cast<int>(rng() % 80), start_row = 18 + static_cast<int>(rng() % 8);
    std::string screen_before(4000, '\0');
    for (int i = 0; i < 4000; ++i) screen_before[i] = static_cast<char>(rng() & 0xFF);
    machine->fs().PutFile(kDir + "\\T.ASC", content);
    Outcome outcomes[2];
    for (int run = 0; run < 2; ++run) {
      kit::StartLocalAnsi();
      kit::ResetOutputState();
      kit::StatusBarOn = bar;
      kit::Snoop = snoop;
      Remote(ansi);
      uint8_t* video = machine->memory().At(platform::Linear(kit::VideoSeg, 0));
      std::copy(screen_before.begin(), screen_before.end(), video);
      con().GotoXY(start_col, start_row);
      con().SetTextAttr(0x07);
      fossil().sent.clear();
      fossil().Receive(std::string(pauses, '\r'));
      ASSERT_EQ(Exit([&] {
                  if (run == 0)
                    kit::ShowFile("T.ASC", kDir);
                  else
                    ReferenceShowFile(kDir + "\\T.ASC");
                }),
                0);
      Outcome& o = outcomes[run];
      o.sent = fossil().sent;
      o.cells.assign(reinterpret_cast<const char*>(video), 4000);
      o.col = con().WhereX();
      o.row = con().WhereY();
      o.attr = con().TextAttr();
      o.fore = kit::CurFore;
      o.back = kit::CurBack;
      o.blink = kit::CurBlink;
    }
    EXPECT_EQ(outcomes[0].sent, outcomes[1].sent);
    for (int row = 1; row <= 25; ++row)
      EXPECT_EQ(outcomes[0].cells.substr((row - 1) * 160, 160), outcomes[1].cells.substr((row - 1) * 160, 160))
          << "row " << row;
    EXPECT_EQ(outcomes[0].col, outcomes[1].col);
    EXPECT_EQ(outcomes[0].row, outcomes[1].row);
    EXPECT_EQ(outcomes[0].attr, outcomes[1].attr);
    EXPECT_EQ(outcomes[0].fore, outcomes[1].fore);
    EXPECT_EQ(outcomes[0].back, outcomes[1].back);
    EXPECT_EQ(outcomes[0].blink, outcomes[1].blink);
    if (HasFailure()) {
      ADD_FAILURE() << "content: " << testing::PrintToString(content) << " bar " << bar << " snoop " << snoop
                    << " ansi " << ansi << " at " << start_col << "," << start_row;
      break;
    }
  }
}

}  // namespace

namespace {

// The demo node's welcome files, as a first-time caller sees them: the
// name put in, every line inside the 80 columns, the pause at the end.
TEST_F(DisplayFile, TheDemoWelcomeFiles) {
  for (bool ansi : {true, false}) {
    SCOPED_TRACE(ansi);
    machine.Reset();
    g_sim = &*machine;
    clock().Set(1995, 3, 15, 14, 5, 9);
    kit::ResetWatchState();
    kit::LastMinuteStamp = 14 * 60 + 5;
    kit::LastFiveSecondSlot = (5 * 60 + 9) / 5;
    kit::DoorInfo.UserName = "JOHN SMITH-JONES";
    kit::DoorInfo.TimeLeft = 45;
    kit::StatusBarOn = true;
    kit::StatusTop[1] = "bar";
    for (const char* name : {"QZNEWUSE.ANS", "QZNEWUSE.ASC"})
      machine->fs().PutFile(std::string("C:\\") + name,
                            testing_support::ReadFile(testing_support::SourcePath("demo/") + name));
    Remote(ansi);
    fossil().Receive("\r");
    ASSERT_EQ(Exit([] { kit::ShowFile("QZNEWUSE", ""); }), 0);
    EXPECT_TRUE(fossil().rx.empty());  // the pause took its Enter
    std::string screen;
    bool welcomed = false, time_left = false;
    for (int row = 1; row <= 23; ++row) {
      screen += Row(row) + "\n";
      welcomed |= Row(row).find("Welcome, John Smith-Jones!") != std::string::npos;
      time_left |= Row(row).find("You have 45 minutes left") != std::string::npos;
    }
    EXPECT_TRUE(welcomed) << screen;
    EXPECT_TRUE(time_left) << screen;
    EXPECT_EQ(Row(1).size(), 78u) << screen;  // the clear came first
    EXPECT_EQ(con().CharAt(1, 1), ansi ? 0xC9 : '=');
    // Nothing ran into column 80, so no line wrapped.
    for (int row = 1; row <= 23; ++row) EXPECT_EQ(con().CharAt(row, 80), ' ') << row;
    EXPECT_EQ(Row(24), " bar");
    EXPECT_EQ(fossil().sent.find('\x01'), std::string::npos);
    if (getenv("SHOW_DEMO")) printf("%s", screen.c_str());
  }
}

}  // namespace
