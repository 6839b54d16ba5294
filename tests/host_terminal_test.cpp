// The sysop's terminal end to end: a program on the host machine runs in a
// tmux pane, and the pane, read back with its colours, must show what the
// video buffer holds. The program is this test binary itself, started
// again with QZ_TERMINAL_CHILD naming what it does.
#include <gtest/gtest.h>
#include <fcntl.h>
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
#include "platform/host/host_machine.h"
#include "platform/host/host_terminal.h"
#include "platform/runtime.h"
#include "support/test_support.h"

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
  con.Write("\x1B[2J\x1B[31mnot a sequence\x1B]0;title\x07\x9B" "31m");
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

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string Shell(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  pclose(p);
  return out;
}

bool WaitFor(const std::function<bool()>& done) {
  // A generous bound for a loaded machine; the condition is what is tested.
  for (int i = 0; i < 400; ++i) {
    if (done()) return true;
    usleep(50 * 1000);
  }
  return done();
}

class Tmux {
 public:
  Tmux() {
    testing_support::WriteFile(dir_ / "tmux.conf",
                               "set -g default-terminal tmux-256color\nset -g remain-on-exit on\nset -g status off\n");
  }
  ~Tmux() { Shell(Base() + " kill-server 2>/dev/null"); }
  std::string Base() const { return "tmux -u -S " + Quote(dir_ / "sock") + " -f " + Quote(dir_ / "tmux.conf"); }
  std::string Path(const std::string& name) const { return dir_ / name; }

  // Runs the test binary as the child "what" in a pane, under sh, which
  // records its exit code and the terminal's modes after it.
  void StartChild(const std::string& what, int cols = 80, int rows = 25) {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = 0;
    std::string cmd = "env -u FOSSIL LANG=C.UTF-8 QZ_TERMINAL_CHILD=" + what + " QZ_DUMP=" + Quote(Path("dump")) +
                      " QZ_KEYS=" + Quote(Path("keys")) + " " + Quote(self) + "; echo $? > " + Quote(Path("rc")) +
                      "; stty -a > " + Quote(Path("stty.tmp")) + "; mv " + Quote(Path("stty.tmp")) + " " + Quote(Path("stty"));
    Start(cmd, cols, rows);
  }
  void Start(const std::string& cmd, int cols, int rows) {
    Shell(Base() + " new-session -d -x " + std::to_string(cols) + " -y " + std::to_string(rows) + " " +
          Quote("sh -c " + Quote(cmd)));
  }
  std::string Capture(bool history = false) const {
    return Shell(Base() + " capture-pane -p -e -N" + (history ? " -S -100" : "") + " -t 0");
  }
  void Keys(const std::string& keys) const { Shell(Base() + " send-keys -t 0 " + keys); }
  std::string Cursor() const { return Shell(Base() + " display -p -t 0 '#{cursor_x},#{cursor_y}'"); }
  void Resize(int cols, int rows) const {
    Shell(Base() + " resize-window -t 0 -x " + std::to_string(cols) + " -y " + std::to_string(rows));
  }
  bool Ended() const { return testing_support::FileExists(Path("stty")); }
  int ExitCode() const { return std::atoi(testing_support::ReadFile(Path("rc")).c_str()); }

 private:
  TempDir dir_;
};

bool HaveTmux() { return !Shell("command -v tmux").empty(); }

// ---- reading the pane ----

struct PaneCell {
  char32_t glyph = ' ';
  int fore = -1, back = -1;  // ANSI colour numbers 0-15, -1 the default
  bool blink = false, bold = false;
};

std::vector<std::vector<PaneCell>> ParsePane(const std::string& text) {
  std::vector<std::vector<PaneCell>> rows(1);
  PaneCell pen;
  for (std::size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      rows.emplace_back();
      ++i;
      continue;
    }
    if (c == 0x1B && i + 1 < text.size() && text[i + 1] == '[') {
      std::size_t end = text.find_first_of("m", i + 2);
      std::string params = text.substr(i + 2, end - i - 2);
      i = end + 1;
      std::vector<int> p;
      std::stringstream ss(params);
      for (std::string part; std::getline(ss, part, ';');) p.push_back(part.empty() ? 0 : std::atoi(part.c_str()));
      if (p.empty()) p.push_back(0);
      for (std::size_t k = 0; k < p.size(); ++k) {
        int v = p[k];
        if (v == 0) pen = PaneCell{};
        else if (v == 1) pen.bold = true;
        else if (v == 5) pen.blink = true;
        else if (v == 22) pen.bold = false;
        else if (v == 25) pen.blink = false;
        else if (v >= 30 && v <= 37) pen.fore = v - 30;
        else if (v == 39) pen.fore = -1;
        else if (v >= 40 && v <= 47) pen.back = v - 40;
        else if (v == 49) pen.back = -1;
        else if (v >= 90 && v <= 97) pen.fore = v - 90 + 8;
        else if (v >= 100 && v <= 107) pen.back = v - 100 + 8;
        else if ((v == 38 || v == 48) && k + 2 < p.size() && p[k + 1] == 5) {
          (v == 38 ? pen.fore : pen.back) = p[k + 2];
          k += 2;
        }
      }
      continue;
    }
    char32_t cp = c;
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    if (extra) cp = c & (0x3F >> extra);
    for (int k = 1; k <= extra && i + k < text.size(); ++k) cp = (cp << 6) | (text[i + k] & 0x3F);
    i += 1 + extra;
    PaneCell cell = pen;
    cell.glyph = cp;
    rows.back().push_back(cell);
  }
  return rows;
}

constexpr int kPcToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// "" when the pane's first rows show the dumped video buffer cell for cell.
std::string CompareWithDump(const std::string& pane, const std::string& dump, int rows_shown, int cols_shown) {
  auto rows = ParsePane(pane);
  if (static_cast<int>(rows.size()) < rows_shown) return "pane has " + std::to_string(rows.size()) + " rows";
  for (int r = 0; r < rows_shown; ++r) {
    for (int c = 0; c < cols_shown; ++c) {
      std::string where = "row " + std::to_string(r + 1) + " col " + std::to_string(c + 1) + ": ";
      if (c >= static_cast<int>(rows[r].size())) return where + "missing";
      const PaneCell& got = rows[r][c];
      uint8_t ch = static_cast<uint8_t>(dump[(r * 80 + c) * 2]), attr = static_cast<uint8_t>(dump[(r * 80 + c) * 2 + 1]);
      if (got.glyph != platform::Cp437ToUnicode(ch))
        return where + "glyph U+" + std::to_string(got.glyph) + " for byte " + std::to_string(ch);
      int fore = kPcToAnsi[attr & 7] + (attr & 8), back = kPcToAnsi[(attr >> 4) & 7];
      // Pair 0 is declared grey on black: the terminal's default colours.
      int got_fore = got.fore < 0 ? 7 : got.fore, got_back = got.back < 0 ? 0 : got.back;
      if (got.bold && got_fore < 8) got_fore += 8;
      if (got_fore != fore || got_back != back || got.blink != ((attr & 0x80) != 0))
        return where + "colours " + std::to_string(got_fore) + "/" + std::to_string(got_back) + "/" +
               std::to_string(got.blink) + " for attribute " + std::to_string(attr);
    }
  }
  return "";
}

class HostTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  }
  Tmux tmux;
};

TEST_F(HostTerminal, PaneShowsEveryGlyphAndAttributeOfTheVideoBuffer) {
  tmux.StartChild("glyphs");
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
      {"a", "61"},       {"Z", "5A"},        {"Enter", "0D"},    {"BSpace", "08"},   {"Tab", "09"},
      {"F1", "00 3B"},   {"F9", "00 43"},    {"F10", "00 44"},   {"M-d", "00 20"},   {"Up", "00 48"},
      {"Down", "00 50"}, {"Left", "00 4B"},  {"Right", "00 4D"}, {"Home", "00 47"},  {"End", "00 4F"},
      {"PPage", "00 49"}, {"NPage", "00 51"}, {"IC", "00 52"},    {"DC", "00 53"},    {"C-a", "01"},
  };
  tmux.StartChild("keys");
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
  tmux.StartChild("keys");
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
  tmux.StartChild(GetParam().child);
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
  tmux.StartChild("glyphs", 60, 20);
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
                    " node1; echo $? > " + Quote(tmux.Path("rc")) + "; stty -a > " + Quote(tmux.Path("stty.tmp")) + "; mv " +
                    Quote(tmux.Path("stty.tmp")) + " " + Quote(tmux.Path("stty"));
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
    EXPECT_EQ(platform::host::PortTableReachesTerminal(c.table.c_str(), dev, c.port), c.reaches) << c.table << " " << c.port;
  EXPECT_FALSE(platform::host::PortTableReachesTerminal("COM1=tty:/dev/null", 0, -1));  // no terminal at all
  close(fd);
}

}  // namespace
