// The caller's screen, as a real terminal emulator (tmux) draws the bytes
// the door sent, against the sysop's screen, the video buffer: the same
// glyphs in the same colours above the status bar, each time the door
// waits for a key. A BBS terminal gets the door's bytes as they are; a
// UTF-8 terminal gets them as a +utf8 line sends them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "door/door_main.h"
#include "door/user_file.h"
#include "kit/drop_file.h"
#include "platform/cp437.h"
#include "platform/dos_names.h"
#include "platform/host/line/codec/utf8_line.h"
#include "platform/runtime.h"
#include "platform/sim/sim_machine.h"
#include "support/drop_files.h"
#include "support/test_support.h"

namespace {

using testing_support::TempDir;
using testing_support::WriteFile;

struct Cell {
  char32_t ch = ' ';
  int fore = 7, back = 0;  // PC colours
};
using Screen = std::vector<std::vector<Cell>>;

const int kPcOfAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// One character of UTF-8 text at i, i moved past it.
char32_t NextCodePoint(const std::string& text, std::size_t& i) {
  auto c = static_cast<unsigned char>(text[i++]);
  int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
  char32_t cp = more == 0 ? c : c & (0x3F >> more);
  for (; more > 0 && i < text.size(); --more) cp = (cp << 6) | (static_cast<unsigned char>(text[i++]) & 0x3F);
  return cp;
}

// tmux's capture-pane -e: text with SGR sequences before the cells they colour.
Screen ParseCapture(const std::string& text) {
  Screen screen(25, std::vector<Cell>(80));
  int row = 0, col = 0, fore = 7, back = 0;
  bool bold = false;
  for (std::size_t i = 0; i < text.size() && row < 25;) {
    char c = text[i];
    if (c == '\x1B' && i + 1 < text.size() && text[i + 1] == '[') {
      std::size_t end = text.find_first_of("ABCDEFGHJKSTfmnsu", i + 2);
      if (end == std::string::npos) break;
      if (text[end] == 'm') {
        std::string params = text.substr(i + 2, end - i - 2);
        if (params.empty()) params = "0";
        std::size_t at = 0;
        while (at <= params.size()) {
          std::size_t semi = params.find(';', at);
          int n = std::atoi(params.substr(at, semi - at).c_str());
          if (n == 0) {
            fore = 7, back = 0, bold = false;
          } else if (n == 1) {
            bold = true;
          } else if (n == 22) {
            bold = false;
          } else if (n >= 30 && n <= 37) {
            fore = kPcOfAnsi[n - 30];
          } else if (n == 39) {
            fore = 7;
          } else if (n >= 40 && n <= 47) {
            back = kPcOfAnsi[n - 40];
          } else if (n == 49) {
            back = 0;
          } else if (n >= 90 && n <= 97) {
            fore = kPcOfAnsi[n - 90] + 8;
          }
          if (semi == std::string::npos) break;
          at = semi + 1;
        }
      }
      i = end + 1;
      continue;
    }
    if (c == '\n') {
      ++row;
      col = 0;
      ++i;
      continue;
    }
    char32_t cp = NextCodePoint(text, i);
    if (col < 80) screen[row][col++] = Cell{cp, (fore & 7) + ((bold || fore > 7) ? 8 : 0), back};
  }
  return screen;
}

std::string Utf8(char32_t cp) {
  std::string s;
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xC0 | (cp >> 6));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    s += static_cast<char>(0xE0 | ((cp >> 12) & 0x0F));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return s;
}

bool HaveTmux() { return std::system("tmux -V >/dev/null 2>&1") == 0; }

// The caller's terminal: what tmux shows once it has drawn the bytes. It
// has the 23 rows the sysop's screen has above the status bar, so both
// scroll at the same row.
Screen Draw(const std::string& bytes) {
  TempDir dir;
  WriteFile(dir / "bytes", bytes);
  std::string tmux = "tmux -u -S " + dir / "sock" + " -f /dev/null ";
  // The title is set after the last byte: once tmux shows it, every byte
  // before it has been drawn.
  std::string shell = "stty raw -echo; cat " + dir / "bytes" + "; printf '\\033]2;drawn\\033\\\\'; sleep 60";
  EXPECT_EQ(std::system((tmux + "new-session -d -x 80 -y 23 \"" + shell + "\"").c_str()), 0);
  for (int i = 0; i < 400; ++i) {
    std::system((tmux + "display -p '#{pane_title}' > " + dir / "title 2>/dev/null").c_str());
    if (testing_support::ReadFile(dir / "title") == "drawn\n") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_EQ(testing_support::ReadFile(dir / "title"), "drawn\n") << "tmux did not draw the bytes in 10 s";
  std::system((tmux + "capture-pane -p -e -N > " + dir / "pane").c_str());
  std::system((tmux + "kill-server 2>/dev/null").c_str());
  return ParseCapture(testing_support::ReadFile(dir / "pane"));
}

// Both screens each time the door reads a key.
struct Moment {
  std::string caller_bytes;  // everything sent so far
  Screen sysop;
};

enum class Terminal { kBbs, kUtf8 };

class CallerScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTmux()) GTEST_SKIP() << "tmux not installed";
    auto& fs = sim->fs();
    fs.PutDir("C:\\LISTS");
    fs.PutFile("C:\\LISTS\\QZLIST15.TXT", "x", platform::attr::kArchive, platform::PackDosDate(1995, 3, 14), 0);
    fs.PutFile("C:\\QZDOOR.CFG", "C:\\LISTS\r\nQZLIST*.*\r\nC:\\COPY\r\nDSX\r\nDSY\r\nDSZ\r\nC:\\DEMO.ZIP\r\n");
    for (const char* name : {"QZNEWUSE.ANS", "QZNEWUSE.ASC"})
      fs.PutFile(std::string("C:\\") + name,
                 testing_support::ReadFile(testing_support::SourcePath(std::string("demo/") + name)));
    sim->proc().args = {"C:\\BBS"};
    sim->sim_clock().Set(1995, 3, 15, 14, 30, 17);
  }
  void Caller(bool ansi) {
    sim->fs().PutFile("C:\\BBS\\DOOR.SYS",
                      testing_support::GapDropFile({.rate = "2400", .graphics = ansi ? "GR" : "NG"}));
  }
  void Known() {
    door::UserRecord known;
    known.Name = "John Doe";
    known.LastDownload = door::DateTime{1995, 1, 1, 0, 0, 0};
    auto rec = door::EncodeUserRec(known);
    sim->fs().PutFile("C:\\QZUSERS.DAT", std::string(rec.begin(), rec.end()));
  }
  std::vector<Moment> Visit(const std::string& keys) {
    auto& line = sim->fossil();
    line.loaded = true;
    line.Receive(keys);
    std::vector<Moment> moments;
    line.on_call = [&](const platform::Registers& r) {
      if (r.ah() != 0x02) return;
      Moment m;
      m.caller_bytes = line.sent;
      m.sysop.assign(25, std::vector<Cell>(80));
      for (int row = 1; row <= 25; ++row)
        for (int col = 1; col <= 80; ++col) {
          uint8_t a = sim->console().AttrAt(row, col);
          m.sysop[row - 1][col - 1] =
              Cell{platform::Cp437ToUnicode(sim->console().CharAt(row, col)), a & 15, (a >> 4) & 7};
        }
      moments.push_back(m);
    };
    EXPECT_EQ(platform::RunProgram(door::DoorProgram), 0);
    return moments;
  }
  // What the terminal gets: a BBS terminal clears on a form feed, which
  // tmux wants spelt out; a UTF-8 terminal gets what a +utf8 line sends.
  static std::string Sent(const std::string& door_bytes, Terminal terminal) {
    std::string out;
    if (terminal == Terminal::kUtf8) {
      platform::host::Utf8Encoder().Encode(reinterpret_cast<const uint8_t*>(door_bytes.data()), door_bytes.size(), out);
      return out;
    }
    for (char c : door_bytes) out += c == '\x0C' ? std::string("\x1B[2J\x1B[H") : std::string(1, c);
    return out;
  }
  // Rows 1 to 23 (the status bar is the sysop's own) glyph by glyph, and
  // for a caller with ANSI the colours of every glyph that is not a blank
  // (a caller without gets no colour; the sysop still sees some).
  void ExpectSameScreens(const Moment& m, Terminal terminal, const std::string& when, bool ansi = true) {
    Screen caller = Draw(Sent(m.caller_bytes, terminal));
    int compared = 0;
    for (int row = 0; row < 23; ++row) {
      std::string want, got;
      for (int col = 0; col < 80; ++col) {
        const Cell& s = m.sysop[row][col];
        const Cell& c = caller[row][col];
        want += Utf8(s.ch);
        got += Utf8(c.ch);
        if (ansi && s.ch != ' ' && s.ch == c.ch) {
          ++compared;
          EXPECT_EQ(c.fore, s.fore) << when << ", row " << row + 1 << " col " << col + 1;
          EXPECT_EQ(c.back, s.back) << when << ", row " << row + 1 << " col " << col + 1;
        }
      }
      EXPECT_EQ(got, want) << when << ", row " << row + 1;
    }
    if (ansi) {
      EXPECT_GT(compared, 40) << when;
    }
  }

  platform::sim::ScopedSimMachine sim;
};

TEST_F(CallerScreen, TerminalEmulatorShowsWhatTheSysopSees) {
  Caller(true);
  Known();
  auto moments = Visit("n");
  ASSERT_EQ(moments.size(), 1u);
  ExpectSameScreens(moments[0], Terminal::kBbs, "at the question");
}

class WelcomeScreen : public CallerScreen, public ::testing::WithParamInterface<bool> {};

// The demo's welcome files, box drawing and all, to a caller with ANSI and
// to one without; each key wait shows one screen, not the last ones piled
// up, because the clears reach the terminal.
TEST_P(WelcomeScreen, Utf8TerminalShowsTheWelcomeFileAsTheSysopSees) {
  Caller(GetParam());
  auto moments = Visit("\rNn");  // the welcome pause, the demonstration, the listings
  ASSERT_EQ(moments.size(), 3u);
  const char* when[] = {"in the welcome file", "at the demonstration offer", "at the question"};
  for (std::size_t i = 0; i < moments.size(); ++i) ExpectSameScreens(moments[i], Terminal::kUtf8, when[i], GetParam());
  if (GetParam()) {
    EXPECT_NE(moments[0].caller_bytes.find('\xC9'), std::string::npos) << "the welcome file has box drawing";
  }
}

INSTANTIATE_TEST_SUITE_P(Files, WelcomeScreen, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Ansi" : "Ascii"; });

// Yes to the listings, the protocol menu, a wrong key that draws the menu
// again, then a protocol.
TEST_F(CallerScreen, Utf8TerminalShowsTheMenuAsTheSysopSees) {
  Caller(true);
  Known();
  auto moments = Visit("Yqz");
  ASSERT_EQ(moments.size(), 3u);
  const char* when[] = {"at the question", "in the menu", "in the menu drawn again"};
  for (std::size_t i = 0; i < moments.size(); ++i) ExpectSameScreens(moments[i], Terminal::kUtf8, when[i]);
  // The menu comes on a screen of its own.
  auto clears = [&](std::size_t i) {
    return std::count(moments[i].caller_bytes.begin(), moments[i].caller_bytes.end(), '\x0C');
  };
  EXPECT_LT(clears(0), clears(1));
}

}  // namespace
