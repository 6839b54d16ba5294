// The caller's screen, as a real terminal emulator (tmux) draws the bytes
// the door sent, against the sysop's screen, the video buffer: the same
// text in the same colours above the status bar.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "door/door_main.h"
#include "door/user_file.h"
#include "kit/drop_file.h"
#include "platform/dos_names.h"
#include "platform/runtime.h"
#include "platform/sim/sim_machine.h"
#include "support/test_support.h"

namespace {

using testing_support::TempDir;
using testing_support::WriteFile;

struct Cell {
  char ch = ' ';
  int fore = 7, back = 0;  // PC colours
};
using Screen = std::vector<std::vector<Cell>>;

const int kPcOfAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// tmux's capture-pane -e: text with SGR sequences before the cells they colour.
Screen ParseCapture(const std::string& text) {
  Screen screen(25, std::vector<Cell>(80));
  int row = 0, col = 0, fore = 7, back = 0;
  bool bold = false;
  for (std::size_t i = 0; i < text.size() && row < 25; ++i) {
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
      i = end;
      continue;
    }
    if (c == '\n') {
      ++row;
      col = 0;
      continue;
    }
    if (col < 80) screen[row][col++] = Cell{c, (fore & 7) + ((bold || fore > 7) ? 8 : 0), back};
  }
  return screen;
}

bool HaveTmux() { return std::system("tmux -V >/dev/null 2>&1") == 0; }

TEST(CallerScreen, TerminalEmulatorShowsWhatTheSysopSees) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux not installed";
  platform::sim::ScopedSimMachine sim;
  auto& fs = sim->fs();
  fs.PutFile("C:\\BBS\\DOOR.SYS", [] {
    std::string s = "COM1:\r\n";
    for (int i = 2; i <= 21; ++i)
      s += std::string(i == 5 ? "2400" : i == 10 ? "JOHN DOE" : i == 19 ? "30" : i == 20 ? "GR" : "") + "\r\n";
    return s;
  }());
  fs.PutDir("C:\\LISTS");
  fs.PutFile("C:\\LISTS\\QZLIST15.TXT", "x", platform::attr::kArchive, platform::PackDosDate(1995, 3, 14), 0);
  fs.PutFile("C:\\QZDOOR.CFG", "C:\\LISTS\r\nQZLIST*.*\r\n");
  door::UserRecord known;
  known.Name = "John Doe";
  known.LastDownload = door::DateTime{1995, 1, 1, 0, 0, 0};
  auto rec = door::EncodeUserRec(known);
  fs.PutFile("C:\\QZUSERS.DAT", std::string(rec.begin(), rec.end()));
  sim->proc().args = {"C:\\BBS"};

  auto& line = sim->fossil();
  line.loaded = true;
  line.Receive("n");
  // Both screens as they are when the door reads the caller's answer.
  std::string caller_bytes;
  Screen sysop(25, std::vector<Cell>(80));
  line.on_call = [&](const platform::Registers& r) {
    if (r.ah() != 0x02 || !caller_bytes.empty()) return;
    caller_bytes = line.sent;
    for (int row = 1; row <= 25; ++row)
      for (int col = 1; col <= 80; ++col) {
        uint8_t a = sim->console().AttrAt(row, col);
        sysop[row - 1][col - 1] = Cell{static_cast<char>(sim->console().CharAt(row, col)), a & 15, (a >> 4) & 7};
      }
  };
  EXPECT_EQ(platform::RunProgram(door::DoorProgram), 0);
  ASSERT_FALSE(caller_bytes.empty());

  // A BBS terminal clears its screen on a form feed; tmux wants it spelt out.
  std::string for_tmux;
  for (char c : caller_bytes) for_tmux += c == '\x0C' ? std::string("\x1B[2J\x1B[H") : std::string(1, c);
  TempDir dir;
  WriteFile(dir / "bytes", for_tmux);
  std::string sock = dir / "sock";
  std::string tmux = "tmux -S " + sock + " -f /dev/null ";
  ASSERT_EQ(std::system((tmux + "new-session -d -x 80 -y 25 \"stty raw -echo; cat " + dir / "bytes" + "; sleep 30\"").c_str()), 0);
  std::string capture;
  for (int i = 0; i < 100; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::system((tmux + "capture-pane -p -e -N > " + dir / "pane").c_str());
    capture = testing_support::ReadFile(dir / "pane");
    if (capture.find("Download them?") != std::string::npos) break;
  }
  std::system((tmux + "kill-server 2>/dev/null").c_str());
  Screen caller = ParseCapture(capture);

  int compared = 0;
  for (int row = 0; row < 23; ++row) {
    std::string want, got;
    for (int col = 0; col < 80; ++col) {
      want += sysop[row][col].ch;
      got += caller[row][col].ch;
      if (sysop[row][col].ch != ' ' && sysop[row][col].ch == caller[row][col].ch) {
        ++compared;
        EXPECT_EQ(caller[row][col].fore, sysop[row][col].fore) << "row " << row + 1 << " col " << col + 1;
        EXPECT_EQ(caller[row][col].back, sysop[row][col].back) << "row " << row + 1 << " col " << col + 1;
      }
    }
    EXPECT_EQ(got, want) << "row " << row + 1;
  }
  EXPECT_GT(compared, 80);
}

}  // namespace
