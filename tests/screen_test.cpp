/*
 * Checks the kit's direct screen writes, rectangle operations, held scrolls and retrace waits
 * against a simulated machine's video memory. The shared fixture paints an 80 by 25 page whose
 * cells tell where they came from and keeps the same page in expected. A test calls the kit, makes
 * the same change to expected by hand and compares the two cell by cell. The held-scroll cases go
 * further and run each step both on the simulated console and on a small model that scrolls at
 * once. The retrace tests count port reads instead of looking at cells.
 */
#include "kit/screen.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "kit/machine_detect.h"
#include "platform/heap.h"
#include "platform/sim/sim_machine.h"

namespace {

constexpr int kCols = 80, kRows = 25;

// Character first, then attribute, the order of the two bytes in video memory. SaveRect buffers
// are compared in that order too.
struct Cell {
  uint8_t ch, attr;
  bool operator==(const Cell&) const = default;
};
using Screen = std::array<std::array<Cell, kCols>, kRows>;

// The attribute goes through int because a uint8_t would print as a character. The stream is set
// back to decimal so that numbers printed after a cell are not in hex.
std::ostream& operator<<(std::ostream& os, const Cell& c) {
  return os << "'" << static_cast<char>(c.ch) << "'/" << std::hex << static_cast<int>(c.attr) << std::dec;
}

class DirectWrites : public ::testing::Test {
 protected:
  void SetUp() override {
    // These are globals of the kit that some tests change (a buffer at 3000h, SnowCheck on), so
    // they are set again before each test. Paint uses the segment and offset, so they must be set
    // before it runs.
    kit::VideoSeg = 0xB800;
    kit::VideoOfs = 0;
    kit::SnowCheck = false;
    // Every row its own letter and attribute, every column its own digit
    // in the attribute's low nibble, so a moved cell shows where it came from.
    for (int r = 0; r < kRows; ++r)
      for (int c = 0; c < kCols; ++c) Put(expected, r + 1, c + 1, Cell{Letter(r + 1), Attr(r + 1, c + 1)});
    Paint(expected);
  }
  // Row 1 is 'A' and row 25 is 'Y', so the letter alone names the row.
  static uint8_t Letter(int row) { return static_cast<uint8_t>('A' + row - 1); }
  // Row 3, column 17 gives 31h. The high nibble repeats every 8 rows and the low one every 16
  // columns, so a shift by 16 columns would not show in a painted cell.
  static uint8_t Attr(int row, int col) { return static_cast<uint8_t>((row % 8) << 4 | (col % 16)); }
  // Takes row before column, both from 1, while the kit's calls take column before row.
  // WriteAt(79, 3, ...) is therefore matched by Put(expected, 3, 79, ...).
  static void Put(Screen& s, int row, int col, Cell c) { s[row - 1][col - 1] = c; }
  void Paint(const Screen& s) {
    auto& mem = sim->memory();
    for (int r = 0; r < kRows; ++r)
      for (int c = 0; c < kCols; ++c) {
        // A row is 160 bytes, two for each cell, with the character at the even offset and the
        // attribute after it. Row 2, column 2 starts at byte 162.
        mem.Poke(kit::VideoSeg, static_cast<uint16_t>(kit::VideoOfs + r * 160 + c * 2), s[r][c].ch);
        mem.Poke(kit::VideoSeg, static_cast<uint16_t>(kit::VideoOfs + r * 160 + c * 2 + 1), s[r][c].attr);
      }
  }
  // Reads at the current VideoSeg and VideoOfs, so a test that points them elsewhere would compare
  // that buffer and not the page at B800h.
  Screen Read() {
    Screen s;
    auto& mem = sim->memory();
    for (int r = 0; r < kRows; ++r)
      for (int c = 0; c < kCols; ++c)
        s[r][c] = Cell{mem.Peek(kit::VideoSeg, static_cast<uint16_t>(kit::VideoOfs + r * 160 + c * 2)),
                       mem.Peek(kit::VideoSeg, static_cast<uint16_t>(kit::VideoOfs + r * 160 + c * 2 + 1))};
    return s;
  }
  // Compares cell by cell, naming the first few that differ.
  void ExpectScreen(const Screen& want) {
    Screen got = Read();
    // The counter goes up only for cells that differ, since && stops before it otherwise. A page
    // that is wrong all over reports five cells instead of 2000.
    int shown = 0;
    for (int r = 0; r < kRows; ++r)
      for (int c = 0; c < kCols; ++c)
        if (!(got[r][c] == want[r][c]) && shown++ < 5)
          ADD_FAILURE() << "row " << r + 1 << " col " << c + 1 << ": got " << got[r][c] << ", want " << want[r][c];
  }
  platform::sim::ScopedSimMachine sim;
  // Starts as the painted page. Tests change only the cells they expect to change, so a stray
  // write anywhere else on the page fails the comparison as well.
  Screen expected;
};

TEST_F(DirectWrites, WriteAtEmptyWritesNothing) {
  kit::WriteAt(5, 5, 0x1F, "");
  kit::WriteCharsAt(5, 5, "");
  ExpectScreen(expected);
}

TEST_F(DirectWrites, WriteAtRunsOnIntoTheNextRow) {
  kit::WriteAt(79, 3, 0x1E, "wxyz");
  Put(expected, 3, 79, Cell{'w', 0x1E});
  Put(expected, 3, 80, Cell{'x', 0x1E});
  Put(expected, 4, 1, Cell{'y', 0x1E});
  Put(expected, 4, 2, Cell{'z', 0x1E});
  ExpectScreen(expected);
}

TEST_F(DirectWrites, WriteCharsAtKeepsTheAttributes) {
  kit::WriteCharsAt(10, 7, "\x01\xDB\xFF");
  // The cast to uint8_t matters for DBh and FFh, which are negative where char is signed. The
  // attributes expected are the painted ones, because only the character bytes may change.
  for (int i = 0; i < 3; ++i) Put(expected, 7, 10 + i, Cell{static_cast<uint8_t>("\x01\xDB\xFF"[i]), Attr(7, 10 + i)});
  ExpectScreen(expected);
}

TEST_F(DirectWrites, WriteAtTakesAtMost255Characters) {
  kit::WriteAt(1, 1, 0x07, std::string(300, '*'));
  // 255 characters fill rows 1 to 3 and 15 columns of row 4. From column 16 of row 4 on, the
  // painted cells must still be there.
  for (int i = 0; i < 255; ++i) Put(expected, 1 + i / kCols, 1 + i % kCols, Cell{'*', 0x07});
  ExpectScreen(expected);
}

TEST_F(DirectWrites, BlankRectStatusBarRows) {
  kit::BlankRect(1, 24, 80, 25, 0, 7);
  // Foreground 0 on background 7 gives 7 * 16 + 0 = 70h.
  for (int r = 24; r <= 25; ++r)
    for (int c = 1; c <= kCols; ++c) Put(expected, r, c, Cell{' ', 0x70});
  ExpectScreen(expected);
}

TEST_F(DirectWrites, BlankRectComputesTheAttributeInEightBits) {
  kit::BlankRect(3, 2, 5, 3, 14, 17);  // 17 * 16 + 14 = 011Eh, kept as 1Eh
  for (int r = 2; r <= 3; ++r)
    for (int c = 3; c <= 5; ++c) Put(expected, r, c, Cell{' ', 0x1E});
  ExpectScreen(expected);
}

// The name becomes the last part of the test's name, so it has to be unique and made of letters,
// digits or underscores.
struct ScrollCase {
  const char* name;
  uint32_t heap_free;
  bool moves;
};

class ScrollCases : public DirectWrites, public ::testing::WithParamInterface<ScrollCase> {};

// The caller-area scroll needs 80 x 22 x 2 = 3520 bytes of heap; without
// them nothing moves, and the bottom row is blanked all the same.
TEST_P(ScrollCases, CallerAreaScroll) {
  sim->bios().SetHeapFree(GetParam().heap_free);
  kit::ScrollRectUp(1, 1, 80, 23);
  for (int r = 1; r <= 23; ++r)
    for (int c = 1; c <= kCols; ++c) {
      // With enough heap, row 1 shows row 2's letter and attributes, and row 22 shows row 23's.
      // Row 23 has no row below it in the area, so it keeps its own attributes and loses only its
      // characters. Without enough heap, every row is its own source.
      int from = GetParam().moves && r < 23 ? r + 1 : r;
      uint8_t ch = r == 23 ? ' ' : Letter(from);
      Put(expected, r, c, Cell{ch, Attr(from, c)});
    }
  ExpectScreen(expected);
}

INSTANTIATE_TEST_SUITE_P(Heap, ScrollCases,
                         ::testing::Values(ScrollCase{"Plenty", platform::kUnlimitedHeap, true},
                                           ScrollCase{"JustEnough", 3520, true}, ScrollCase{"OneShort", 3519, false},
                                           ScrollCase{"None", 0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DirectWrites, ScrollInsideARectangleLeavesTheRestAlone) {
  kit::ScrollRectUp(10, 5, 12, 7);
  // Letters and attributes move up together within columns 10 to 12. The last row is blanked in
  // characters only, so the attributes of row 7 end up on both rows 6 and 7.
  for (int c = 10; c <= 12; ++c) {
    Put(expected, 5, c, Cell{Letter(6), Attr(6, c)});
    Put(expected, 6, c, Cell{Letter(7), Attr(7, c)});
    Put(expected, 7, c, Cell{' ', Attr(7, c)});
  }
  ExpectScreen(expected);
}

TEST_F(DirectWrites, SaveRectLaysCellsRowAfterRow) {
  std::vector<uint8_t> buf(2 * 3 * 2);
  kit::SaveRect(4, 2, 5, 4, buf);
  std::vector<uint8_t> want;
  // Rows outside, columns inside, with no gap between rows. The first two bytes are 'B' and 24h,
  // from row 2, column 4.
  for (int r = 2; r <= 4; ++r)
    for (int c = 4; c <= 5; ++c) {
      want.push_back(Letter(r));
      want.push_back(Attr(r, c));
    }
  EXPECT_EQ(buf, want);
}

TEST_F(DirectWrites, RestoreRectPutsASavedRectangleElsewhere) {
  std::vector<uint8_t> buf(3 * 2 * 2);
  kit::SaveRect(1, 1, 3, 2, buf);
  // The buffer carries no position, only cells in order, so a rectangle of the same 3 by 2 shape
  // can go anywhere. Here it ends exactly at the last cell of the page.
  kit::RestoreRect(78, 24, 80, 25, buf);
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 3; ++c) Put(expected, 24 + r, 78 + c, Cell{Letter(1 + r), Attr(1 + r, 1 + c)});
  ExpectScreen(expected);
}

TEST_F(DirectWrites, RectBuffersShorterThanTheRectangleAreNotOverrun) {
  std::vector<uint8_t> buf(3, 0xAA);  // one cell and a half
  // The span covers two of the three bytes, so the AAh behind it shows whether SaveRect writes
  // past what it was given.
  kit::SaveRect(1, 1, 80, 25, std::span<uint8_t>(buf.data(), 2));
  EXPECT_EQ(buf, (std::vector<uint8_t>{'A', Attr(1, 1), 0xAA}));
  // Three bytes hold one whole cell, and the odd byte must be dropped. Row 5, column 6 therefore
  // stays 'E' with attribute 56h and does not become AAh.
  kit::RestoreRect(5, 5, 80, 25, std::span<const uint8_t>(buf.data(), 3));
  Put(expected, 5, 5, Cell{'A', Attr(1, 1)});
  ExpectScreen(expected);
}

struct MoveCase {
  const char* name;
  int x1, y1, x2, y2, dx, dy;
};

class MoveCases : public DirectWrites, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(MoveCases, OverlapComesOutRight) {
  const MoveCase& m = GetParam();
  // Source and target may overlap, so the expected cells are taken from a copy. In DownRight, row
  // 2, column 3 receives the cell of row 1, column 1 but is itself the source for row 3, column 5.
  Screen before = expected;
  kit::MoveRect(static_cast<uint8_t>(m.x1), static_cast<uint8_t>(m.y1), static_cast<uint8_t>(m.x2),
                static_cast<uint8_t>(m.y2), static_cast<uint8_t>(m.dx), static_cast<uint8_t>(m.dy));
  for (int r = m.y1; r <= m.y2; ++r)
    for (int c = m.x1; c <= m.x2; ++c) Put(expected, m.dy + r - m.y1, m.dx + c - m.x1, before[r - 1][c - 1]);
  ExpectScreen(expected);
}

// A plain copy from first cell to last would spoil DownRight, and one from last to first would
// spoil UpLeft, so both directions are needed.
INSTANTIATE_TEST_SUITE_P(Directions, MoveCases,
                         ::testing::Values(MoveCase{"DownRight", 1, 1, 10, 5, 3, 2},
                                           MoveCase{"UpLeft", 5, 5, 20, 9, 2, 3}, MoveCase{"Apart", 1, 1, 4, 2, 70, 20},
                                           MoveCase{"OntoItself", 3, 3, 9, 9, 3, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DirectWrites, ShadowBufferIsWhereTheWritesGo) {
  kit::VideoSeg = 0x3000;
  kit::VideoOfs = 0x0100;
  kit::WriteAt(2, 2, 0x4F, "hi");
  auto& mem = sim->memory();
  EXPECT_EQ(mem.Peek(0x3000, 0x0100 + 160 + 2), 'h');
  EXPECT_EQ(mem.Peek(0x3000, 0x0100 + 160 + 3), 0x4F);
  EXPECT_EQ(mem.Peek(0x3000, 0x0100 + 160 + 4), 'i');
  EXPECT_EQ(sim->console().CharAt(2, 2), 'B');  // the page at B800h is untouched
}

// Drives every operation once; with SnowCheck clear no port is read.
void EveryOperation() {
  // Room for the four cells of the 2 by 2 rectangle that SaveRect fills and RestoreRect then
  // writes out.
  std::vector<uint8_t> buf(4 * 2);
  kit::WriteAt(1, 1, 0x07, "ab");
  kit::WriteCharsAt(1, 2, "ab");
  kit::SaveRect(1, 1, 2, 2, buf);
  kit::RestoreRect(3, 3, 4, 4, buf);
  kit::MoveRect(1, 1, 2, 2, 5, 5);
  kit::ScrollRectUp(1, 1, 2, 2);
  kit::BlankRect(1, 1, 2, 2, 7, 0);
}

TEST_F(DirectWrites, NoRetraceWaitWithoutSnowCheck) {
  EveryOperation();
  EXPECT_EQ(sim->bios().port_reads, 0u);
}

// Each access waits once: the sim port alternates 00h, 01h, so a wait
// reads it twice (no retrace, then a horizontal retrace beginning).
TEST_F(DirectWrites, EveryAccessWaitsWithSnowCheck) {
  // A cell counts as one access though it is two bytes. The operations below make 30 accesses,
  // which at two reads each is 60 port reads. Changing a size in EveryOperation changes this sum.
  kit::SnowCheck = true;
  EveryOperation();
  // WriteAt 2, WriteCharsAt 2, SaveRect 4, RestoreRect 4, MoveRect 4 + 4,
  // ScrollRectUp 2 + 2 (moved row) + 2 (blanked characters), BlankRect 4.
  EXPECT_EQ(sim->bios().port_reads, 2u * (2 + 2 + 4 + 4 + 8 + 2 + 2 + 2 + 4));
}

// Held scrolls against the screen each step would leave unheld, written
// down here cell by cell: the console's teletype (a line end on row 25
// moves rows 2 to 25 up and blanks row 25 in the attribute of that
// moment) and ScrollRectUp's whole rows (the bottom row's characters
// blanked, its attributes kept), in any order, with reads and writes
// between them.
struct HeldStep {
  // One struct serves all kinds, and each uses only some fields. kGoto and kWriteAt take column in
  // a and row in b, kScroll takes top and bottom, and kClrEol, kClrScr, kLook and kSettle take
  // nothing.
  enum Kind { kAttr, kText, kScroll, kGoto, kClrEol, kClrScr, kWriteAt, kLook, kSettle } kind;
  int a = 0, b = 0;  // attribute; scroll top and bottom; column and row
  std::string text = {};
};

struct HeldCase {
  const char* name;
  std::vector<HeldStep> steps;
};

// Every line its own text and attribute.
std::vector<HeldStep> ColourLines(int lines, int first_attr) {
  std::vector<HeldStep> steps;
  for (int i = 0; i < lines; ++i) {
    steps.push_back({HeldStep::kAttr, (first_attr + 7 * i) & 0xFF});
    steps.push_back({HeldStep::kText, 0, 0, "line " + std::to_string(i) + "\r\n"});
  }
  return steps;
}

std::vector<HeldStep> Scrolls(int count, int top, int bottom) {
  return std::vector<HeldStep>(static_cast<std::size_t>(count), HeldStep{HeldStep::kScroll, top, bottom});
}

std::vector<HeldStep> Join(std::initializer_list<std::vector<HeldStep>> parts) {
  std::vector<HeldStep> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

class HeldScrollCases : public DirectWrites, public ::testing::WithParamInterface<HeldCase> {
 protected:
  // The unheld screen, step by step.
  struct Model {
    Screen cells;
    // Row, column and attribute must match the GotoXY(1, 25) and SetTextAttr(0x07) that the test
    // gives the console before its first step.
    int row = 24, col = 0;  // 0-based
    uint8_t attr = 0x07;
    // The blank row takes the attribute current at this moment, in contrast to Scroll, which
    // leaves the bottom row's attributes as they were.
    void ScreenScroll() {
      for (int r = 0; r < kRows - 1; ++r) cells[r] = cells[r + 1];
      for (auto& c : cells[kRows - 1]) c = Cell{' ', attr};
    }
    void LineFeed() {
      if (++row >= kRows) {
        row = kRows - 1;
        ScreenScroll();
      }
    }
    void Text(const std::string& text) {
      for (char ch : text) {
        if (ch == '\r') {
          col = 0;
        } else if (ch == '\n') {
          LineFeed();
        } else {
          cells[row][col] = Cell{static_cast<uint8_t>(ch), attr};
          // The wrap comes as soon as column 80 is written, not with the next character. 200
          // characters from column 1 of row 25 scroll twice and leave the cursor at column 41.
          if (++col >= kCols) {
            col = 0;
            LineFeed();
          }
        }
      }
    }
    void Scroll(int top, int bottom) {
      // Going from the top down, each row is read before it is overwritten. Area 5 to 20 moves
      // rows 6 to 20 up by one and leaves rows 1 to 4 and 21 to 25 alone.
      for (int r = top - 1; r < bottom - 1; ++r) cells[r] = cells[r + 1];
      for (auto& c : cells[bottom - 1]) c.ch = ' ';
    }
    void ClrEol() {
      for (int c = col; c < kCols; ++c) cells[row][c] = Cell{' ', attr};
    }
    void ClrScr() {
      for (auto& r : cells)
        for (auto& c : r) c = Cell{' ', attr};
      row = col = 0;
    }
    void WriteAt(int at_col, int at_row, uint8_t at_attr, const std::string& text) {
      // A running cell number lets text go on into the next row. Column 1, row 23 is cell 1760.
      // The model's cursor and current attribute are not touched.
      int i = (at_row - 1) * kCols + at_col - 1;
      for (char ch : text) {
        cells[i / kCols][i % kCols] = Cell{static_cast<uint8_t>(ch), at_attr};
        ++i;
      }
    }
  };
};

TEST_P(HeldScrollCases, SettleToTheUnheldScreen) {
  auto& con = sim->console();
  Model model;
  model.cells = expected;
  con.GotoXY(1, 25);
  con.SetTextAttr(0x07);
  // From here until ReleaseScrolls the console and the kit may have scrolls pending, while the
  // model has already carried out each one. Each step is applied to both sides in the same order.
  kit::HoldScrolls();
  for (const HeldStep& st : GetParam().steps) {
    switch (st.kind) {
      case HeldStep::kAttr:
        con.SetTextAttr(static_cast<uint8_t>(st.a));
        model.attr = static_cast<uint8_t>(st.a);
        break;
      case HeldStep::kText:
        con.Write(st.text);
        model.Text(st.text);
        break;
      case HeldStep::kScroll:
        kit::ScrollRectUp(1, st.a, kCols, st.b);
        model.Scroll(st.a, st.b);
        break;
      case HeldStep::kGoto:
        con.GotoXY(st.a, st.b);
        model.col = st.a - 1;
        model.row = st.b - 1;
        break;
      case HeldStep::kClrEol:
        con.ClrEol();
        model.ClrEol();
        break;
      case HeldStep::kClrScr:
        con.ClrScr();
        model.ClrScr();
        break;
      case HeldStep::kWriteAt:
        kit::WriteAt(static_cast<uint8_t>(st.a), static_cast<uint8_t>(st.b), 0x4E, st.text);
        model.WriteAt(st.a, st.b, 0x4E, st.text);
        break;
      case HeldStep::kLook: {
        // What a reader is given while scrolls are pending.
        for (int r = 1; r <= kRows; ++r)
          for (int c = 1; c <= kCols; ++c)
            ASSERT_EQ((Cell{con.CharAt(r, c), con.AttrAt(r, c)}), model.cells[r - 1][c - 1])
                << "CharAt/AttrAt row " << r << " col " << c;
        std::vector<uint8_t> saved(kCols * 2 * 3);
        // Rows 9 to 11 lie inside both caller areas used by the cases, 1 to 23 and 5 to 20, so
        // pending scrolls of either kind affect what SaveRect must hand back. CharAt above takes
        // row first, SaveRect column first.
        kit::SaveRect(1, 9, kCols, 11, saved);
        for (int i = 0; i < kCols * 3; ++i)
          ASSERT_EQ((Cell{saved[2 * i], saved[2 * i + 1]}), model.cells[8 + i / kCols][i % kCols]) << "SaveRect " << i;
        break;
      }
      case HeldStep::kSettle:
        // The model does nothing here, since settling must not change what the screen shows.
        kit::SettleScrolls();
        break;
    }
  }
  // ExpectScreen reads video memory itself, so the hold is ended before the comparison.
  kit::ReleaseScrolls();
  ExpectScreen(model.cells);
  // The model counts from 0 and the console from 1. Holding scrolls must not shift the cursor
  // either.
  EXPECT_EQ(con.WhereX(), model.col + 1);
  EXPECT_EQ(con.WhereY(), model.row + 1);
  // Released, scrolls move rows at once again.
  con.Write("\r\nafter");
  model.Text("\r\nafter");
  kit::ScrollRectUp(1, 1, kCols, 23);
  model.Scroll(1, 23);
  ExpectScreen(model.cells);
}

// The line counts are chosen around the 24 rows a console scroll moves: 5 is fewer, 24 brings what
// stood on row 25 up to row 1, and 61 goes round more than twice. The joined cases switch between
// scroll areas or put writes, clears and reads between scrolls, where a pending scroll has to be
// accounted for.
INSTANTIATE_TEST_SUITE_P(
    Interleavings, HeldScrollCases,
    ::testing::Values(HeldCase{"ConsoleFewerLinesThanTheScreen", ColourLines(5, 0x1F)},
                      HeldCase{"ConsoleAColourALineAroundTheRing", ColourLines(61, 0x17)},
                      HeldCase{"ConsoleExactlyTheArea", ColourLines(24, 0x30)},
                      HeldCase{"ConsoleWrapsPastColumn80",
                               {{HeldStep::kAttr, 0x5A},
                                {HeldStep::kText, 0, 0, std::string(200, 'w')},
                                {HeldStep::kAttr, 0x21},
                                {HeldStep::kText, 0, 0, std::string(170, 'v') + "\r\n"}}},
                      HeldCase{"CallerAreaThenConsoleThenCallerArea", Join({Scrolls(5, 1, 23), ColourLines(3, 0x2C),
                                                                            Scrolls(30, 1, 23), ColourLines(2, 0x61)})},
                      HeldCase{"TwoCallerAreas", Join({Scrolls(3, 1, 23), Scrolls(4, 5, 20), Scrolls(2, 1, 23)})},
                      HeldCase{"LooksWhilePending", Join({ColourLines(3, 0x1E),
                                                          {{HeldStep::kLook}},
                                                          ColourLines(30, 0x42),
                                                          {{HeldStep::kLook}},
                                                          Scrolls(4, 1, 23),
                                                          {{HeldStep::kLook}},
                                                          Scrolls(2, 5, 20),
                                                          {{HeldStep::kLook}}})},
                      HeldCase{"WritesAboveTheBottomRowWhilePending",
                               Join({ColourLines(4, 0x3B),
                                     {{HeldStep::kGoto, 7, 10}, {HeldStep::kText, 0, 0, "up here"}},
                                     {{HeldStep::kGoto, 1, 25}},
                                     ColourLines(3, 0x52),
                                     {{HeldStep::kWriteAt, 70, 12, "across rows"}},
                                     ColourLines(2, 0x13),
                                     Scrolls(3, 1, 23),
                                     {{HeldStep::kWriteAt, 1, 7, "kit"}}})},
                      HeldCase{"BottomRowWritesAndClearsWhilePending",
                               Join({ColourLines(6, 0x70),
                                     {{HeldStep::kText, 0, 0, "part"}, {HeldStep::kGoto, 3, 25}},
                                     {{HeldStep::kAttr, 0x4F}, {HeldStep::kClrEol}},
                                     ColourLines(2, 0x12),
                                     Scrolls(2, 1, 23),
                                     {{HeldStep::kWriteAt, 1, 23, "bottom"}, {HeldStep::kWriteAt, 1, 24, "bar"}}})},
                      HeldCase{"SettledMidwayAndCleared", Join({ColourLines(7, 0x24),
                                                                {{HeldStep::kSettle}},
                                                                ColourLines(9, 0x35),
                                                                {{HeldStep::kClrScr}},
                                                                ColourLines(30, 0x46)})}),
    [](const auto& info) { return std::string(info.param.name); });

// The status bytes the port gives in turn, and how many reads one access should take to get
// through them.
struct WaitCase {
  const char* name;
  std::vector<uint8_t> status;
  unsigned reads;
};

class RetraceCases : public DirectWrites, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(RetraceCases, OneAccessWaitsAsThePortSays) {
  kit::SnowCheck = true;
  for (uint8_t s : GetParam().status) sim->bios().cga_status.push_back(s);
  kit::WriteCharsAt(1, 1, "x");
  EXPECT_EQ(sim->bios().port_reads, GetParam().reads);
  // The read count shows that the wait did not go on too long, and the empty queue that it did not
  // end early. Both are needed because the port still answers once the queued bytes are used up.
  EXPECT_TRUE(sim->bios().cga_status.empty());
}

// HorizontalRunning takes two reads of 01h, three of 00h and the 01h that begins the next retrace,
// six in all. VerticalAfterHorizontal shows that 08h ends the wait even while a horizontal retrace
// is being let go, after two reads.
INSTANTIATE_TEST_SUITE_P(
    Port, RetraceCases,
    ::testing::Values(WaitCase{"VerticalRetrace", {0x08}, 1}, WaitCase{"VerticalWinsOverHorizontal", {0x09}, 1},
                      // A horizontal retrace already running is let go: wait for the next to begin.
                      WaitCase{"HorizontalRunning", {0x01, 0x01, 0x00, 0x00, 0x00, 0x01}, 6},
                      WaitCase{"HorizontalBegins", {0x00, 0x00, 0x01}, 3},
                      WaitCase{"VerticalAfterHorizontal", {0x01, 0x08}, 2}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
