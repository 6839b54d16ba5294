// Long display files, many screens of lines, against the design's steps
// written down plainly (support/display_file_reference.h): the door gathers
// many lines for one send and echoes them with the scrolls above the bar
// held back, so what it leaves must be the design's, cell for cell, with
// the cursor, the colours and every byte the caller got. The line takes
// everything here; the timing of a line that waits is the trace test's.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "kit/display_file.h"
#include "support/display_file_reference.h"
#include "support/line_fixture.h"

namespace {

using testing_support::LineTest;

const std::string kDir = "C:\\DISP";

struct Setting {
  bool bar, snoop, ansi, local;
  int lines;
};

struct Outcome {
  std::string sent, video, cursor, colour;
  uint32_t draws;
};

// Lines of text short and long (some wrap, some fill the row exactly),
// colour sequences of both kinds, empty lines, now and then a bell, a
// backspace, an inserted name, a cursor move upwards or a clearing.
std::string LongFile(std::mt19937& rng, int lines) {
  static const char* const kBits[] = {"\x1B[1;31m",
                                      "\x1B[0;32m",
                                      "\x1B[0m",
                                      "\x0B[1E",
                                      "\x0B[9F",
                                      "\x07",
                                      "\x08",
                                      "\x06"
                                      "A",
                                      "\x0B"
                                      "W",
                                      "\xB0\xDB"};
  static const char* const kRare[] = {"\x1B[5A", "\x1B[H", "\x1B[2J", "\x1B[s", "\x1B[u", "\x0C", "\x1B[24;80H"};
  std::string content;
  for (int l = 0; l < lines; ++l) {
    std::string line;
    const unsigned shape = rng() % 10;
    if (shape == 0) {
      // empty
    } else if (shape == 1) {
      line = std::string(80, 'w');
    } else {
      int bits = static_cast<int>(rng() % 6);
      for (int b = 0; b < bits; ++b) {
        const unsigned pick = rng() % 40;
        if (pick == 0)
          line += kRare[rng() % (sizeof kRare / sizeof kRare[0])];
        else if (pick < 10)
          line += kBits[rng() % (sizeof kBits / sizeof kBits[0])];
        else
          line += std::string(1 + rng() % 60, static_cast<char>('a' + rng() % 26));
      }
    }
    content += line.substr(0, 255) + "\r\n";
  }
  return content;
}

class DisplayFileLong : public LineTest {
 protected:
  DisplayFileLong() { machine->fs().PutDir(kDir); }

  Outcome Run(const std::string& content, const Setting& s, const std::string& screen, int col, int row,
              bool reference) {
    machine->fs().PutFile(kDir + "\\T.ASC", content);
    testing_support::ResetKitState(*machine);
    kit::StatusTop[1] = "~C ~R bar top";
    kit::StatusBottom[1] = "bar bottom ~A";
    kit::DoorInfo.UserName = "JOHN SMITH-JONES";
    kit::DoorInfo.FirstName = "JOHN";
    kit::StatusBarOn = s.bar;
    kit::Snoop = s.snoop;
    fossil().carrier = true;
    fossil().accepts_chars = true;
    fossil().block_limit = SIZE_MAX;
    fossil().sent.clear();
    if (s.local) {
      kit::DoorInfo.LocalMode = true;
      kit::DoorInfo.Graphics = s.ansi ? 1 : 0;
    } else {
      Remote(s.ansi);
    }
    uint8_t* video = machine->memory().At(platform::Linear(con().VideoSegment(), 0));
    std::copy(screen.begin(), screen.end(), video);
    con().GotoXY(col, row);
    con().SetTextAttr(0x07);
    const uint32_t draws = kit::StatusBarDraws;
    Exit([&] {
      if (reference)
        reference::ShowFile("T.ASC", kDir);
      else
        kit::ShowFile("T.ASC", kDir);
    });
    Outcome o;
    o.sent = fossil().sent;
    o.video.assign(reinterpret_cast<const char*>(video), 4000);
    o.cursor =
        std::to_string(con().WhereX()) + "," + std::to_string(con().WhereY()) + "/" + std::to_string(con().TextAttr());
    o.colour = std::to_string(kit::CurBack) + "," + std::to_string(kit::CurFore) + "," + std::to_string(kit::CurBlink);
    o.draws = kit::StatusBarDraws - draws;
    return o;
  }
};

std::string FirstCellDifference(const std::string& a, const std::string& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (a[i] != b[i])
      return "row " + std::to_string(i / 160 + 1) + " col " + std::to_string(i % 160 / 2 + 1) +
             (i % 2 ? " attribute" : " character");
  return "none";
}

TEST_F(DisplayFileLong, ManyScreensEndAsTheDesignLeavesThem) {
  std::mt19937 rng(25);
  // From a few screens to more than one gathered piece of the line.
  const int kLines[] = {30, 60, 200, 1200};
  for (int round = 0; round < 48 && !HasFailure(); ++round) {
    Setting s{round % 4 != 3, round % 5 != 4, round % 3 != 2, round % 7 == 6, kLines[round % 4]};
    SCOPED_TRACE("round " + std::to_string(round) + " bar " + std::to_string(s.bar) + " snoop " +
                 std::to_string(s.snoop) + " ansi " + std::to_string(s.ansi) + " local " + std::to_string(s.local) +
                 " lines " + std::to_string(s.lines));
    std::string screen(4000, '\0');
    for (char& c : screen) c = static_cast<char>(rng() & 0xFF);
    const int col = 1 + static_cast<int>(rng() % 80), row = 1 + static_cast<int>(rng() % 25);
    const std::string file = LongFile(rng, s.lines);
    const Outcome door = Run(file, s, screen, col, row, false);
    const Outcome design = Run(file, s, screen, col, row, true);
    EXPECT_EQ(door.sent, design.sent);
    EXPECT_TRUE(door.video == design.video) << "first difference: " << FirstCellDifference(door.video, design.video);
    EXPECT_EQ(door.cursor, design.cursor);
    EXPECT_EQ(door.colour, design.colour);
    EXPECT_EQ(door.draws, design.draws);
  }
}

// Lines of glyphs and colour sequences alone, which the door echoes from the
// numbers it read while it gathered them: sequences of none to a dozen
// numbers, numbers empty or of one to four digits, bold, blink, every
// colour, one of them reset.
std::string ColourFile(std::mt19937& rng, int lines) {
  static const char* const kNumbers[] = {"",   "0",  "1",  "5",  "7",   "30", "31",
                                         "37", "40", "42", "47", "137", "05", "4444"};
  std::string content;
  for (int l = 0; l < lines; ++l) {
    std::string line;
    const int bits = static_cast<int>(rng() % 8);
    for (int b = 0; b < bits; ++b) {
      if (rng() % 3 == 0) {
        line += std::string(1 + rng() % 70, static_cast<char>('a' + rng() % 26));
        continue;
      }
      std::string seq = "\x1B[";
      const int numbers = static_cast<int>(rng() % 13);
      for (int n = 0; n < numbers; ++n) {
        if (n > 0) seq += ';';
        seq += kNumbers[rng() % (sizeof kNumbers / sizeof kNumbers[0])];
      }
      line += seq + "m";
    }
    content += line.substr(0, 255) + "\r\n";
  }
  return content;
}

TEST_F(DisplayFileLong, ColourSequencesOfEveryShapeEndAsTheDesignLeavesThem) {
  std::mt19937 rng(2027);
  for (int round = 0; round < 12 && !HasFailure(); ++round) {
    Setting s{round % 2 == 0, true, true, round % 6 == 5, 300};
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string screen(4000, '\x07');
    const std::string file = ColourFile(rng, s.lines);
    const Outcome door = Run(file, s, screen, 1, 1, false);
    const Outcome design = Run(file, s, screen, 1, 1, true);
    EXPECT_EQ(door.sent, design.sent);
    EXPECT_TRUE(door.video == design.video) << "first difference: " << FirstCellDifference(door.video, design.video);
    EXPECT_EQ(door.cursor, design.cursor);
  }
}

}  // namespace
