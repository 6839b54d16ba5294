// The sysop's terminal end to end: a program on the host machine runs in a
// tmux pane, and the pane, read back with its colours, must show what the
// video buffer holds. The program is this test binary itself, started
// again with QZ_TERMINAL_CHILD naming what it does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kit/machine_detect.h"
#include "kit/screen.h"
#include "platform/cp437.h"
#include "platform/host/console/terminal.h"
#include "platform/host/host_machine.h"
#include "platform/host/line/port_table.h"
#include "platform/runtime.h"
#include "support/test_support.h"
#include "support/tmux_pane.h"

namespace {

using testing_support::TempDir;

// ---- the program in the pane ----

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

void WriteDump(platform::Machine& m) {
  std::ofstream f(Env("QZ_DUMP") + ".tmp", std::ios::binary);
  const uint8_t* vram = m.memory().At(platform::Linear(m.console().VideoSegment(), 0));
  f.write(reinterpret_cast<const char*>(vram), 4000);
  f.put(static_cast<char>(m.console().WhereX()));
  f.put(static_cast<char>(m.console().WhereY()));
  f.close();
  std::rename((Env("QZ_DUMP") + ".tmp").c_str(), Env("QZ_DUMP").c_str());
}

// Every byte through the console (as a caller's echo would come), then
// every character in every attribute through the direct writes.
void PaintGlyphs(platform::Machine& m) {
  auto& con = m.console();
  con.SetTextAttr(0x07);
  con.ClrScr();
  // Each byte at its own place, so that the four the console acts on
  // (bell, backspace, LF, CR) move nothing else.
  for (int b = 0; b < 256; ++b) {
    con.GotoXY(1 + b % 64, 1 + b / 64);
    con.SetTextAttr(static_cast<uint8_t>(((b / 32) << 4) | (15 - b % 16)));
    con.Write(static_cast<uint8_t>(b));
  }
  con.GotoXY(1, 7);
  con.SetTextAttr(0x1E);
  con.Write(
      "\x1B[2J\x1B[31mnot a sequence\x1B]0;title\x07\x9B"
      "31m");
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  kit::VideoSeg = con.VideoSegment();
  kit::VideoOfs = 0;
  kit::SnowCheck = false;
  for (int i = 0; i < 256; i += 80)
    for (int j = i; j < std::min(i + 80, 256); ++j)
      kit::WriteAt(static_cast<uint8_t>(1 + j % 80), static_cast<uint8_t>(14 + j / 80), static_cast<uint8_t>(j),
                   all.substr(static_cast<std::size_t>(j), 1));
  kit::BlankRect(1, 24, 80, 25, 0, 7);
  kit::WriteAt(2, 24, 0x70, "status bar");
  con.GotoXY(40, 20);
}

int RunChild(const std::string& what) {
  platform::host::HostMachine machine(0, nullptr);
  machine.AttachTerminal();
  platform::Install(&machine);
  int code = platform::RunProgram([&] {
    auto& con = machine.console();
    if (what == "glyphs") {
      PaintGlyphs(machine);
      WriteDump(machine);
      while (con.ReadKey() != 'q') {
      }
      return;
    }
    con.Write("ready");
    con.KeyPressed();  // the first wait: drawing starts
    WriteDump(machine);
    if (what == "abort") std::abort();
    if (what == "segv") raise(SIGSEGV);
    if (what == "term") raise(SIGTERM);
    if (what == "keys") {
      std::ofstream keys(Env("QZ_KEYS"));
      for (;;) {
        uint8_t k = con.ReadKey();
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X ", k);
        keys << hex << std::flush;
        if (k == 'q') break;
      }
    }
  });
  platform::Install(nullptr);
  return code;
}

[[maybe_unused]] const bool kIsChild = [] {
  if (const char* what = std::getenv("QZ_TERMINAL_CHILD")) _exit(RunChild(what));
  return false;
}();

// ---- the test's side: a private tmux server ----

using testing_support::CompareWithPage;
using testing_support::HaveTmux;
using testing_support::ParsePane;
using testing_support::Quote;
using testing_support::Shell;
using testing_support::Tmux;
using testing_support::WaitFor;

// Runs the test binary as the child "what" in a pane, under sh, which
// records its exit code and the terminal's modes after it.
void StartChild(Tmux& tmux, const std::string& what, int cols = 80, int rows = 25) {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = 0;
  std::string cmd = "env -u FOSSIL LANG=C.UTF-8 QZ_TERMINAL_CHILD=" + what + " QZ_DUMP=" + Quote(tmux.Path("dump")) +
                    " QZ_KEYS=" + Quote(tmux.Path("keys")) + " " + Quote(self) + "; echo $? > " +
                    Quote(tmux.Path("rc")) + "; stty -a > " + Quote(tmux.Path("stty.tmp")) + "; mv " +
                    Quote(tmux.Path("stty.tmp")) + " " + Quote(tmux.Path("stty"));
  tmux.Start(cmd, cols, rows);
}

std::string CompareWithDump(const std::string& pane, const std::string& dump, int rows_shown, int cols_shown) {
  return CompareWithPage(pane, dump, rows_shown, cols_shown);
}

class HostTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  }
  Tmux tmux;
};

TEST_F(HostTerminal, PaneShowsEveryGlyphAndAttributeOfTheVideoBuffer) {
  StartChild(tmux, "glyphs");
  ASSERT_TRUE(WaitFor([&] { return testing_support::FileExists(tmux.Path("dump")); }));
  std::string dump = testing_support::ReadFile(tmux.Path("dump"));
  ASSERT_EQ(dump.size(), 4002u);
  std::string diff;
  bool same = WaitFor([&] { return (diff = CompareWithDump(tmux.Capture(), dump, 25, 80)).empty(); });
  EXPECT_TRUE(same) << diff;
  // The four bytes the console acts on are the only ones not on screen.
  for (int b = 0; b < 256; ++b) {
    bool acted_on = b == 7 || b == 8 || b == 10 || b == 13;
    uint8_t at = static_cast<uint8_t>(dump[static_cast<std::size_t>(((b / 64) * 80 + b % 64) * 2)]);
    EXPECT_EQ(at == b, !acted_on) << b;
  }
  EXPECT_EQ(tmux.Cursor(), "39,19\n");
  tmux.Keys("q");
  ASSERT_TRUE(WaitFor([&] { return tmux.Ended(); }));
  EXPECT_EQ(tmux.ExitCode(), 0);
}

struct KeyCase {
  const char* tmux_keys;
  const char* pc_bytes;
};

TEST_F(HostTerminal, TerminalKeysBecomePcKeys) {
  const KeyCase cases[] = {
      {"a", "61"},        {"Z", "5A"},        {"Enter", "0D"},    {"BSpace", "08"},  {"Tab", "09"},
      {"F1", "00 3B"},    {"F9", "00 43"},    {"F10", "00 44"},   {"M-d", "00 20"},  {"Up", "00 48"},
      {"Down", "00 50"},  {"Left", "00 4B"},  {"Right", "00 4D"}, {"Home", "00 47"}, {"End", "00 4F"},
      {"PPage", "00 49"}, {"NPage", "00 51"}, {"IC", "00 52"},    {"DC", "00 53"},   {"C-a", "01"},
  };
  StartChild(tmux, "keys");
  ASSERT_TRUE(WaitFor([&] { return testing_support::FileExists(tmux.Path("dump")); }));
  std::string want;
  for (const auto& c : cases) {
    tmux.Keys(c.tmux_keys);
    want += std::string(c.pc_bytes) + " ";
    // One key at a time, so that escape sequences are not run together.
    ASSERT_TRUE(WaitFor([&] { return testing_support::ReadFile(tmux.Path("keys")) == want; }))
        << c.tmux_keys << ": " << testing_support::ReadFile(tmux.Path("keys"));
  }
  tmux.Keys("q");
  ASSERT_TRUE(WaitFor([&] { return tmux.Ended(); }));
  EXPECT_EQ(tmux.ExitCode(), 0);
}

TEST_F(HostTerminal, CtrlCIsCtrlBreak) {
  StartChild(tmux, "keys");
  ASSERT_TRUE(WaitFor([&] { return testing_support::FileExists(tmux.Path("dump")); }));
  tmux.Keys("C-c");
  ASSERT_TRUE(WaitFor([&] { return tmux.Ended(); }));
  EXPECT_EQ(tmux.ExitCode(), 255);
  EXPECT_EQ(testing_support::ReadFile(tmux.Path("keys")), "");
}

struct EndCase {
  const char* child;
  int exit_code;
};

class TerminalEnds : public HostTerminal, public ::testing::WithParamInterface<EndCase> {};

TEST_P(TerminalEnds, TerminalIsRestored) {
  StartChild(tmux, GetParam().child);
  ASSERT_TRUE(WaitFor([&] { return testing_support::FileExists(tmux.Path("dump")); }));
  if (std::string(GetParam().child) == "keys") tmux.Keys("q");
  ASSERT_TRUE(WaitFor([&] { return tmux.Ended(); }));
  EXPECT_EQ(tmux.ExitCode(), GetParam().exit_code);
  std::istringstream modes(testing_support::ReadFile(tmux.Path("stty")));
  std::set<std::string> on;
  for (std::string word; modes >> word;) on.insert(word);
  for (const char* mode : {"icanon", "echo", "isig", "icrnl", "ixon", "opost"}) EXPECT_TRUE(on.count(mode)) << mode;
}

INSTANTIATE_TEST_SUITE_P(Ends, TerminalEnds,
                         ::testing::Values(EndCase{"keys", 0}, EndCase{"abort", 128 + SIGABRT},
                                           EndCase{"segv", 128 + SIGSEGV},
                                           // SIGTERM asks the program to end: it goes on to its own end.
                                           EndCase{"term", 0}),
                         [](const auto& info) { return std::string(info.param.child); });

TEST_F(HostTerminal, SmallTerminalShowsWhatFitsAndSaysSo) {
  StartChild(tmux, "glyphs", 60, 20);
  ASSERT_TRUE(WaitFor([&] { return testing_support::FileExists(tmux.Path("dump")); }));
  std::string dump = testing_support::ReadFile(tmux.Path("dump"));
  std::string diff;
  EXPECT_TRUE(WaitFor([&] { return (diff = CompareWithDump(tmux.Capture(), dump, 19, 60)).empty(); })) << diff;
  auto rows = ParsePane(tmux.Capture());
  ASSERT_GE(rows.size(), 20u);
  std::string last;
  for (const auto& cell : rows[19]) last.push_back(static_cast<char>(cell.glyph));
  EXPECT_EQ(last.rfind("Screen cut: terminal 60x20 < 80x25", 0), 0u) << last;
  // Grown to full size, it redraws the whole page.
  tmux.Resize(80, 25);
  EXPECT_TRUE(WaitFor([&] { return (diff = CompareWithDump(tmux.Capture(), dump, 25, 80)).empty(); })) << diff;
  tmux.Keys("q");
  ASSERT_TRUE(WaitFor([&] { return tmux.Ended(); }));
}

// The door on the demo node's local visit, run in a terminal: it draws
// its screen there while it waits, and its last screen stays when it ends.
TEST_F(HostTerminal, DoorDrawsItsLocalVisit) {
  TempDir node;
  Shell("cp -r " + Quote(testing_support::SourcePath("demo")) + "/. " + Quote(node.path()));
  std::string cmd = "cd " + Quote(node.path()) + " && env -u FOSSIL " + Quote(testing_support::BinPath("qzdoor")) +
                    " node1; echo $? > " + Quote(tmux.Path("rc")) + "; stty -a > " + Quote(tmux.Path("stty.tmp")) +
                    "; mv " + Quote(tmux.Path("stty.tmp")) + " " + Quote(tmux.Path("stty"));
  tmux.Start(cmd, 80, 25);
  // Whatever the visit shows first is drawn while the door waits for a key.
  auto drawn = [&] {
    for (const auto& row : ParsePane(tmux.Capture()))
      for (const auto& cell : row)
        if (cell.glyph != ' ') return true;
    return false;
  };
  EXPECT_TRUE(WaitFor(drawn));
  // Answer no to every question, go on past every pause.
  for (int i = 0; i < 10 && !tmux.Ended(); ++i) {
    tmux.Keys(i % 2 ? "Enter" : "N");
    for (int j = 0; j < 20 && !tmux.Ended(); ++j) usleep(50 * 1000);
  }
  ASSERT_TRUE(WaitFor([&] { return tmux.Ended(); })) << tmux.Capture();
  EXPECT_LT(tmux.ExitCode(), 128);  // ended by the door, not by a signal
  EXPECT_NE(testing_support::ReadFile(tmux.Path("stty")).find("icanon"), std::string::npos);
  std::string pane = tmux.Capture(true);
  EXPECT_NE(pane.find(" - Terminate - "), std::string::npos) << pane;
}

// Without a controlling terminal the console stays headless.
// Without a controlling terminal nothing is drawn anywhere: a door that
// ends at once (no drop file where it looks) writes no terminal control to its handles.
TEST(HostTerminalHeadless, NoTerminalNoRenderer) {
  TempDir node;
  Shell("cp -r " + Quote(testing_support::SourcePath("demo")) + "/. " + Quote(node.path()));
  auto r = testing_support::Run(testing_support::BinPath("qzdoor"), {"nowhere"}, node.path());
  EXPECT_NE(r.exit_code, 0);
  EXPECT_EQ(r.out.find('\x1B'), std::string::npos);
  EXPECT_EQ(r.err.find('\x1B'), std::string::npos);
}

// /dev/null stands in for the terminal: a character device with a number.
TEST(PortTable, WhichEntriesReachTheTerminal) {
  struct stat st {};
  ASSERT_EQ(stat("/dev/null", &st), 0);
  unsigned long dev = st.st_rdev;
  int fd = open("/dev/null", O_RDONLY);
  ASSERT_GE(fd, 0);
  std::string on_fd = "COM2=fd:" + std::to_string(fd);
  struct Case {
    std::string table;
    int port;
    bool reaches;
  } cases[] = {
      {"COM1=tty:/dev/null", 0, true},
      {"COM1=tty:/dev/null+telnet", -1, true},
      {"com1=tty:/dev/null", 0, true},
      {"COM1=tty:/dev/null", 1, false},  // another port
      {"COM1=tcp:localhost:23 COM2=listen:0.0.0.0:2323", -1, false},
      {"COM1=tty:/dev/zero", 0, false},
      {on_fd, 1, true},
      {on_fd, 0, false},
      {"COM1=fd:x", 0, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(platform::host::PortTableReachesTerminal(platform::host::ParsePortTable(c.table, true), dev, c.port),
              c.reaches)
        << c.table << " " << c.port;
  EXPECT_FALSE(platform::host::PortTableReachesTerminal(platform::host::ParsePortTable("COM1=tty:/dev/null", true), 0,
                                                        -1));  // no terminal at all
  close(fd);
}

}  // namespace
