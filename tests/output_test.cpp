/*
 * Checks, byte for byte and cell for cell, how the kit's output calls write the same text to a
 * remote caller and to the local screen. A test picks the kind of caller with Remote(), makes kit
 * calls, then compares the bytes the simulated FOSSIL driver took in sent with the console's
 * cells, attributes and cursor. The kit's state, such as Snoop and StatusBarOn, is global, so it
 * is set before the call it should affect. Later tests feed raw ANSI to the local interpreter, and
 * make the driver slow, stuck or cut off.
 */
#include "kit/output.h"
#include "kit/local_ansi.h"
#include "kit/state.h"
#include "kit/status_bar.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kit/screen.h"
#include "support/cells.h"
#include "support/line_fixture.h"

namespace {

using testing_support::LineTest;

const std::string kEsc = "\x1B";

// In the cell text, aa is the DOS attribute in hex: background (plus 8 for blink) in the first
// digit, foreground in the second. Both column bounds are included, so Cells(1, 1, 2) gives two
// cells.
class OutputTest : public LineTest {
 protected:
  // The local screen as cells "c:aa" for a stretch of one row.
  std::string Cells(int row, int from, int to) { return testing_support::CellText(con(), row, from, to); }
  // Row first, then column, the reverse of the argument order of GotoXY.
  std::string Cursor() { return std::to_string(con().WhereY()) + "," + std::to_string(con().WhereX()); }
};

// DOS and ANSI number the colours differently: DOS blue is 1 and ANSI blue 4, so back 1 becomes
// 44. A foreground of 8 or more is sent as bold plus the colour less 8: 14 gives bold and 6, which
// is 33. Without blink the sequence opens with 0 and then the bold flag; with blink, with the bold
// flag and then 5.
TEST_F(OutputTest, SetColorSequences) {
  Remote();
  const struct {
    uint8_t back, fore, blink;
    const char* seq;
  } cases[] = {
      {0, 7, 0, "[0;0;37;40m"}, {1, 15, 0, "[0;1;37;44m"}, {4, 14, 1, "[1;5;33;41m"},
      {0, 4, 1, "[0;5;31;40m"}, {6, 8, 0, "[0;1;30;43m"},  {3, 1, 2, "[0;0;34;46m"},  // only 1 means blink
  };
  for (const auto& c : cases) {
    fossil().sent.clear();
    kit::SetColor(c.back, c.fore, c.blink);
    EXPECT_EQ(fossil().sent, kEsc + c.seq);
  }
}

TEST_F(OutputTest, SetColorWithoutAnsiOnlyColoursTheLocalScreen) {
  Remote(false);
  kit::SetColor(1, 14, 0);
  EXPECT_EQ(fossil().sent, "");
  EXPECT_EQ(fossil().CountOf(0x19), 0u);
  EXPECT_EQ(con().TextAttr(), 0x1E);
}

// The line end goes out with the foreground set to the background colour, here 30 on 40, and the
// text colour is sent again after it. A plain caller gets the text and CR LF alone.
TEST_F(OutputTest, DisplayLnBytesWithAndWithoutAnsi) {
  Remote(true);
  kit::DisplayLn(0, 14, 0, "Hello");
  EXPECT_EQ(fossil().sent, kEsc + "[0;1;33;40mHello" + kEsc + "[0;0;30;40m\r\n" + kEsc + "[0;1;33;40m");
  EXPECT_EQ(Cells(1, 1, 2), "H:0E e:0E");
  EXPECT_EQ(Cursor(), "2,1");
  EXPECT_EQ(con().TextAttr(), 0x0E);

  platform::sim::ScopedSimMachine m;
  Remote(false);
  m->fossil().loaded = true;
  kit::DisplayLn(0, 14, 0, "Hello");
  EXPECT_EQ(m->fossil().sent, "Hello\r\n");
}

// Repeating a colour does not suppress its sequence: the second call sends the full sequence
// again.
TEST_F(OutputTest, DisplaySendsTheColourEveryTimeAndTracksCurrentColour) {
  Remote();
  kit::Display(1, 2, 0, "a");
  kit::Display(1, 2, 0, "b");
  EXPECT_EQ(fossil().sent, kEsc + "[0;0;32;44ma" + kEsc + "[0;0;32;44mb");
  EXPECT_EQ(kit::CurBack, 1);
  EXPECT_EQ(kit::CurFore, 2);
  EXPECT_EQ(kit::CurBlink, 0);
}

// An inline code is 0x0B, [ and two hex digits laid out like a DOS attribute. In 9F the 9 is blink
// plus background 1, and F is bold white, hence 1;5;37;44. A plain caller gets the text with the
// codes taken out.
TEST_F(OutputTest, InlineColourCodes) {
  const struct {
    const char* text;
    const char* ansi;   // what an ANSI caller gets after the leading colour
    const char* plain;  // what a plain caller gets
  } cases[] = {
      {"a\x0B[1Eb", "a\x1B[0;1;33;44mb", "ab"},
      {"\x0B[9Fz", "\x1B[1;5;37;44mz", "z"},
      {"\x0B[07", "\x1B[0;0;37;40m", ""},
      {"x\x0B[1Ey\x0B[07z", "x\x1B[0;1;33;44my\x1B[0;0;37;40mz", "xyz"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    for (bool ansi : {true, false}) {
      platform::sim::ScopedSimMachine m;
      Remote(ansi);
      m->fossil().loaded = true;
      kit::Display(0, 7, 0, c.text);
      EXPECT_EQ(m->fossil().sent, ansi ? kEsc + "[0;0;37;40m" + c.ansi : std::string(c.plain));
    }
  }
}

TEST_F(OutputTest, InlineCodesShowLocallyOnlyForAnsiCallers) {
  Remote(true);
  kit::Display(0, 7, 0, "a\x0B[1Eb");
  EXPECT_EQ(Cells(1, 1, 2), "a:07 b:1E");

  platform::sim::ScopedSimMachine m;
  Remote(false);
  m->fossil().loaded = true;
  kit::Display(0, 7, 0, "a\x0B[1Eb");
  EXPECT_EQ(m->console().AttrAt(1, 2), 0x07);
  EXPECT_EQ(m->console().RowText(1), "ab");
}

// With Snoop off the local text, attribute and cursor all stay as they were, while the caller
// still gets the line.
TEST_F(OutputTest, SnoopOffKeepsTheLocalScreen) {
  Remote(true);
  kit::Snoop = false;
  con().SetTextAttr(0x1F);
  kit::DisplayLn(0, 12, 0, "secret");
  EXPECT_EQ(Row(1), "");
  EXPECT_EQ(con().TextAttr(), 0x1F);
  EXPECT_EQ(Cursor(), "1,1");
  EXPECT_NE(fossil().sent.find("secret"), std::string::npos);
}

TEST_F(OutputTest, NewLineAndBackspaceBytes) {
  Remote();
  kit::Display(0, 7, 0, "ab");
  fossil().sent.clear();
  kit::NewLine();
  kit::Display(0, 7, 0, "cd");
  fossil().sent.clear();
  // Sent was cleared just before, so only the three bytes of the erase are compared: back,
  // overwrite, back.
  kit::Backspace(' ');
  EXPECT_EQ(fossil().sent, "\b \b");
  EXPECT_EQ(Row(2), "c");
  EXPECT_EQ(Cursor(), "2,2");
  kit::Snoop = false;
  kit::Backspace(' ');  // the local side is written all the same
  EXPECT_EQ(Row(2), "");
}

// The ANSI clear goes out only when the caller has ANSI and the status bar is off; the other
// combinations send a form feed. With the bar on, rows 24 and 25 must survive the clear.
TEST_F(OutputTest, ClearScreenVariants) {
  const struct {
    bool ansi, bar;
    std::string sent;
    bool bar_rows_kept;
  } cases[] = {
      {true, false, kEsc + "[0;1;37;40m" + kEsc + "[2J", false},
      {false, false, "\x0C", false},
      {true, true, "\x0C", true},
      {false, true, "\x0C", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.ansi) + std::to_string(c.bar));
    platform::sim::ScopedSimMachine m;
    Remote(c.ansi);
    auto& f = m->fossil();
    f.loaded = true;
    auto& screen = m->console();
    for (int row = 1; row <= 25; ++row) {
      screen.GotoXY(1, row);
      screen.Write("x");
    }
    // Moves the cursor off the corner, so that finding it at 1,1 afterwards proves the clear homed
    // it.
    screen.GotoXY(5, 10);
    kit::StatusBarOn = c.bar;
    kit::ClearScreen();
    EXPECT_EQ(f.sent, c.sent);
    for (int row = 1; row <= 23; ++row) EXPECT_EQ(screen.RowText(row), "") << row;
    EXPECT_EQ(screen.RowText(24), c.bar_rows_kept ? "x" : "");
    EXPECT_EQ(screen.RowText(25), c.bar_rows_kept ? "x" : "");
    EXPECT_EQ(screen.WhereX(), 1);
    EXPECT_EQ(screen.WhereY(), 1);
  }
}

TEST_F(OutputTest, DisplayLnOnRow23StaysAboveTheBar) {
  Remote();
  kit::StatusBarOn = true;
  for (int i = 1; i <= 23; ++i) kit::DisplayLn(0, 7, 0, "line " + std::to_string(i));
  EXPECT_EQ(Cursor(), "23,1");
  EXPECT_EQ(Row(1), "line 2");
  EXPECT_EQ(Row(22), "line 23");
  EXPECT_EQ(Row(23), "");
  EXPECT_EQ(Row(24), "");
  con().GotoXY(7, 25);
  kit::KeepAboveStatusBar();
  EXPECT_EQ(Cursor(), "23,7");
  EXPECT_EQ(Row(21), "line 23");
}

TEST_F(OutputTest, LocalDisplayReachesOnlyTheColourToTheCaller) {
  Remote(true);
  kit::LocalDisplayLn(0, 15, 0, "sysop only");
  EXPECT_EQ(fossil().sent, kEsc + "[0;1;37;40m");
  EXPECT_EQ(Row(1), "sysop only");
  EXPECT_EQ(Cursor(), "2,1");
  EXPECT_EQ(con().AttrAt(1, 1), 0x0F);
}

// Golden transcripts of the local ANSI interpreter: bytes in, then cells
// and cursor.
struct AnsiCase {
  const char* name;
  std::string bytes;
  int row;  // cells checked on this row, from column 1
  std::string cells;
  std::string cursor;
};

// Moves up or left stop at the edge, but a move down or right past it is not made at all. In m, an
// unknown number turns the foreground black and leaves bold alone: 1;7;99;45 ends as 0x58, bold
// black on 5. Only the first two digits of a number count, so 123C moves 12 columns and Q lands in
// column 13.
TEST_F(OutputTest, LocalAnsiTranscripts) {
  const AnsiCase cases[] = {
      {"H row;col", kEsc + "[2;5HX", 2, "\x20:07 \x20:07 \x20:07 \x20:07 X:07", "2,6"},
      {"H alone homes", "abc" + kEsc + "[HX", 1, "X:07 b:07", "1,2"},
      {"f like H", kEsc + "[3;2fY", 3, "\x20:07 Y:07", "3,3"},
      {"H zero counts as one", kEsc + "[0;0HZ", 1, "Z:07", "1,2"},
      {"H outside is ignored", "ab" + kEsc + "[26;1H" + kEsc + "[1;81Hc", 1, "a:07 b:07 c:07", "1,4"},
      {"A stops at row 1", "\r\n\r\n\r\n" + kEsc + "[10AQ", 1, "Q:07", "1,2"},
      {"A default one", "\r\n\r\n" + kEsc + "[AQ", 2, "Q:07", "2,2"},
      {"B down", kEsc + "[3BQ", 4, "Q:07", "4,2"},
      {"B off the screen is not made", kEsc + "[25BQ", 1, "Q:07", "1,2"},
      {"C right", kEsc + "[3CQ", 1, "\x20:07 \x20:07 \x20:07 Q:07", "1,5"},
      {"C off the screen is not made", "ab" + kEsc + "[79CQ", 1, "a:07 b:07 Q:07", "1,4"},
      {"D stops at column 1", "abc" + kEsc + "[50DQ", 1, "Q:07 b:07 c:07", "1,2"},
      {"D zero does not move", "abc" + kEsc + "[0DQ", 1, "a:07 b:07 c:07 Q:07", "1,5"},
      {"three digits read as two", kEsc + "[123CQ", 1,
       "\x20:07 \x20:07 \x20:07 \x20:07 \x20:07 \x20:07 \x20:07 \x20:07 \x20:07 \x20:07 \x20:07 \x20:07 Q:07", "1,14"},
      {"m bold persists", kEsc + "[1;31mR" + kEsc + "[33mY" + kEsc + "[0mG", 1, "R:0C Y:0E G:07", "1,4"},
      {"m background and blink", kEsc + "[5;32;44mB" + kEsc + "[mN", 1, "B:92 N:07", "1,3"},
      {"m unknown numbers", kEsc + "[1;7;99;45mX", 1, "X:58", "1,2"},
      {"m empty parameters reset", kEsc + "[31;;mX", 1, "X:07", "1,2"},
      {"m three digits read as two", kEsc + "[137;44mX", 1, "X:10", "1,2"},
      {"J clears and homes", "abc\r\ndef" + kEsc + "[2JX", 2, "\x20:07", "1,2"},
      {"K clears to the end", "abcdef\r" + kEsc + "[2C" + kEsc + "[K", 1, "a:07 b:07 \x20:07 \x20:07", "1,3"},
      {"s and u", "ab" + kEsc + "[s\r\n\r\nxyz" + kEsc + "[uQ", 1, "a:07 b:07 Q:07", "1,4"},
      {"u before s goes home", "\r\nab" + kEsc + "[uQ", 1, "Q:07", "1,2"},
      {"open sequence is dropped", "a" + kEsc + "[1;3", 1, "a:07 \x20:07", "1,2"},
      {"other letters end nothing", "a" + kEsc + "[1zbcA!", 1, "a:07 !:07", "1,3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::sim::ScopedSimMachine m;
    // Cases must not inherit parser or cursor state: "u before s goes home" comes right after a
    // case that saves a position.
    kit::StartLocalAnsi();
    kit::SendString(c.bytes);
    auto& screen = m->console();
    // A cell takes four characters and a separating space, which the last one lacks: nine
    // characters give (9 + 1) / 5 = 2 cells.
    int cols = static_cast<int>((c.cells.size() + 1) / 5);
    EXPECT_EQ(testing_support::CellText(screen, c.row, 1, cols), c.cells);
    EXPECT_EQ(std::to_string(screen.WhereY()) + "," + std::to_string(screen.WhereX()), c.cursor);
  }
}

// An unfinished sequence is dropped when its call ends, so the second call's bytes are plain text
// in the old colour.
TEST_F(OutputTest, SequenceSplitOverTwoCallsShowsItsRest) {
  kit::SendString("a" + kEsc + "[1;");
  kit::SendString("31mb");
  EXPECT_EQ(Row(1), "a31mb");
  EXPECT_EQ(con().AttrAt(1, 5), 0x07);
}

TEST_F(OutputTest, BlockWritesFollowWhatTheDriverTakes) {
  Remote(false);
  fossil().block_limit = 7;
  std::string text;
  for (int i = 0; i < 600; ++i) text += static_cast<char>('a' + i % 26);
  kit::SendString(text);
  EXPECT_EQ(fossil().sent, text);
  for (const auto& call : fossil().calls())
    if (call.in.ah() == 0x19) {
      EXPECT_LE(call.in.cx, 255);
    }
  // One watch tick, with its carrier test, before each offer.
  EXPECT_EQ(fossil().CountOf(0x19), (600 + 6) / 7);
  EXPECT_EQ(fossil().CountOf(0x03), fossil().CountOf(0x19));
}

TEST_F(OutputTest, EmptyTextStillMakesOneOffer) {
  Remote();
  kit::SendString("");
  ASSERT_EQ(fossil().CountOf(0x19), 1u);
  EXPECT_EQ(fossil().calls().back().in.cx, 0);
}

TEST_F(OutputTest, LineDroppingInTheMiddleOfABlockWriteEndsWithCarrierLost) {
  Remote();
  auto& f = fossil();
  f.block_limit = 10;
  // The hook runs before the driver takes the bytes. The third offer finds 20 sent and drops the
  // carrier, yet its own 10 still go through, which makes 30; the carrier test before a fourth
  // offer then ends the program.
  f.on_call = [&](const platform::Registers& r) {
    if (r.ah() == 0x19 && f.sent.size() >= 20) f.carrier = false;
  };
  EXPECT_EQ(Exit([] { kit::SendString(std::string(200, 'x')); }), 1);
  EXPECT_TRUE(kit::DoorInfo.LocalMode);
  EXPECT_EQ(f.sent.size(), 30u);
}

// A line that takes nothing more gets the minute a refused character gets;
// anything taken on the way starts the minute again.
TEST_F(OutputTest, LineThatAcceptsNothingEndsWithCode7AfterSixtyOneSecondChanges) {
  const struct {
    std::size_t taken_before_it_stops;
    int offers_at_least;
  } cases[] = {{0, 61}, {25, 61 + 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.taken_before_it_stops);
    Remote(false);
    auto& f = fossil();
    f.sent.clear();
    f.ClearCalls();
    f.block_limit = 5;
    // The clock moves one second per offer, so offers count seconds. With 25 bytes taken in fives,
    // five offers succeed before the 61 refused ones, hence 61 + 5.
    f.on_call = [&](const platform::Registers& r) {
      if (r.ah() != 0x19) return;
      if (f.sent.size() >= c.taken_before_it_stops) f.block_limit = 0;
      clock().Advance(1000);
    };
    EXPECT_EQ(Exit([] { kit::SendString(std::string(200, 'x')); }), 7);
    EXPECT_EQ(f.sent.size(), c.taken_before_it_stops);
    EXPECT_GE(f.CountOf(0x19), static_cast<std::size_t>(c.offers_at_least));
    EXPECT_LE(f.CountOf(0x19), static_cast<std::size_t>(c.offers_at_least + 2));
    // Removed so that the next case's setup does not run under this case's hook.
    f.on_call = nullptr;
  }
}

// Whatever a caller or a file sends, the echo stays on the 80 x 25 page.
TEST_F(OutputTest, GarbageNeverLeavesThePage) {
  // A fixed seed keeps a failing round repeatable.
  uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  const std::string pieces[] = {kEsc,
                                "[",
                                ";",
                                "99",
                                "255",
                                "0",
                                "m",
                                "H",
                                "A",
                                "B",
                                "C",
                                "D",
                                "J",
                                "K",
                                "s",
                                "u",
                                "f",
                                "\r",
                                "\n",
                                "\b",
                                "\x07",
                                std::string(1, '\0'),
                                "\xFF",
                                "x",
                                std::string(300, '9')};
  for (int round = 0; round < 4000; ++round) {
    std::string text;
    // The shift drops the generator's low bits, which repeat after very short periods and would
    // make the choice of pieces far less varied.
    for (int k = 0; k < 12; ++k) text += pieces[(next() >> 8) % std::size(pieces)];
    kit::SendString(text);
    ASSERT_GE(con().WhereX(), 1);
    ASSERT_LE(con().WhereX(), 80);
    ASSERT_GE(con().WhereY(), 1);
    ASSERT_LE(con().WhereY(), 25);
  }
  // One sequence of 100,000 bytes, far longer than the random rounds build.
  kit::SendString(kEsc + std::string(100000, '[') + "m");
  EXPECT_LE(con().WhereY(), 25);
}

}  // namespace
