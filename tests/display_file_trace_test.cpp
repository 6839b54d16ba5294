// The door's ShowFile against the design's steps written down plainly
// (support/display_file_reference.h), compared by what everyone outside the
// door sees and when: the bytes the line takes, the sysop's screen and the
// status bar's paintings at each moment the clock moves, the debug log, the
// exit code and the state it left. The clock moves as time passes while the
// door waits: a line that takes part of a block or nothing for a while, the
// pauses of ^W, the waits for Enter. Minute and five-second boundaries fall
// inside lines, the caller's last minute runs out mid-line, and the carrier
// drops mid-line. Within one moment the order of the door's own work is not
// seen by anyone, so the screen is compared as it stands when the clock is
// about to move.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "kit/display_file.h"
#include "support/display_file_reference.h"
#include "support/line_fixture.h"
#include "support/random_display_file.h"

namespace {

using testing_support::LineTest;

const std::string kDir = "C:\\DISP";
const std::string kLog = "C:\\DEBUG001.XVD";

// What the line does: it holds `capacity` bytes and drains `refill` of them
// every `step_ms` the door waits; `stall_steps` waits drain nothing; after
// `drop_after` bytes (0: never) the carrier goes.
struct LineModel {
  std::size_t capacity = SIZE_MAX, refill = SIZE_MAX;
  int stall_steps = 0;
  std::size_t drop_after = 0;
  uint32_t step_ms = 500;
};

struct Setting {
  bool bar = true, snoop = true, ansi = true, local = false;
  bool from_start = false;  // the watch as the kit's start-up leaves it
  int hour = 10, minute = 0, second = 40, hundredths = 0;
  int16_t time_left = 30;
  LineModel line;
};

std::string Describe(const Setting& s) {
  char buf[200];
  std::snprintf(buf, sizeof buf,
                "bar %d snoop %d ansi %d local %d start %d at %02d:%02d:%02d.%02d left %d line cap %zu refill %zu "
                "stall %d drop %zu step %u",
                s.bar, s.snoop, s.ansi, s.local, s.from_start, s.hour, s.minute, s.second, s.hundredths, s.time_left,
                s.line.capacity, s.line.refill, s.line.stall_steps, s.line.drop_after, s.line.step_ms);
  return buf;
}

// A random round's setting: the bar, snoop, a local visit and where the
// watch starts from vary with the round, the last seconds of a minute with
// rng.
Setting RoundSetting(int round, std::mt19937& rng) {
  Setting s;
  s.bar = round % 4 != 3;
  s.snoop = round % 5 != 4;
  s.local = round % 7 == 6;
  s.from_start = round % 2 == 0;
  s.second = 50 + static_cast<int>(rng() % 10);
  s.hundredths = static_cast<int>(rng() % 100);
  return s;
}

std::string Printable(std::string_view bytes) {
  std::string s;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      s += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      s += buf;
    }
  }
  return s;
}

class Recorder;
Recorder* g_recorder = nullptr;

// Watches one run of a ShowFile and keeps its events as lines of text.
class Recorder {
 public:
  Recorder(platform::sim::SimMachine& sim, const Setting& setting)
      : sim_(sim), line_(setting.line), local_(setting.local) {
    free_ = line_.capacity;
    base_ms_ = sim_.sim_clock().now_ms();
    const uint8_t* video = Video();
    screen_.assign(reinterpret_cast<const char*>(video), 4000);
    draws_ = kit::StatusBarDraws;
    cursor_ = Cursor();
    g_recorder = this;
    sim_.fossil().on_call = [this](const platform::Registers& r) { OnCall(r); };
    sim_.sim_clock().on_use = [this](uint32_t delay_ms) { OnClock(delay_ms); };
    kit::IdleHook = [] { g_recorder->Idle(); };
  }
  ~Recorder() {
    sim_.fossil().on_call = nullptr;
    sim_.sim_clock().on_use = nullptr;
    kit::IdleHook = kit::DoNothing;
    g_recorder = nullptr;
  }

  void Finish(int code) {
    Sample("end");
    events.push_back("exit " + std::to_string(code) + " at " + Now() + " left " +
                     std::to_string(kit::DoorInfo.TimeLeft) + " local " + std::to_string(kit::DoorInfo.LocalMode) +
                     " colour " + std::to_string(kit::CurBack) + "," + std::to_string(kit::CurFore) + "," +
                     std::to_string(kit::CurBlink) + " bar " + std::to_string(kit::StatusBarOn) + " snoop " +
                     std::to_string(kit::Snoop));
    events.push_back("log " + Printable(sim_.fs().FileContent(kLog).value_or("")));
  }

  std::vector<std::string> events;

 private:
  const uint8_t* Video() { return sim_.memory().At(platform::Linear(sim_.console().VideoSegment(), 0)); }
  std::string Now() { return std::to_string(sim_.sim_clock().now_ms() - base_ms_); }
  std::string Cursor() {
    auto& con = sim_.console();
    return std::to_string(con.WhereX()) + "," + std::to_string(con.WhereY()) + "/" + std::to_string(con.TextAttr());
  }

  // The screen as it stands now, against the last look.
  void Sample(const char* why) {
    const uint8_t* video = Video();
    std::string cells;
    for (int i = 0; i < 2000; ++i) {
      if (video[2 * i] == static_cast<uint8_t>(screen_[2 * i]) &&
          video[2 * i + 1] == static_cast<uint8_t>(screen_[2 * i + 1]))
        continue;
      char buf[32];
      std::snprintf(buf, sizeof buf, " %d,%d=%02X/%02X", i / 80 + 1, i % 80 + 1, video[2 * i], video[2 * i + 1]);
      cells += buf;
    }
    screen_.assign(reinterpret_cast<const char*>(video), 4000);
    const uint32_t draws = kit::StatusBarDraws - draws_;
    draws_ = kit::StatusBarDraws;
    const std::string cursor = Cursor();
    if (cells.empty() && draws == 0 && cursor == cursor_) return;
    cursor_ = cursor;
    events.push_back("t " + Now() + " " + why + " draws " + std::to_string(draws) + " cursor " + cursor + cells);
  }

  // Time passes: the screen is looked at first.
  void Advance(uint32_t ms, const char* why) {
    Sample(why);
    in_hook_ = true;
    sim_.sim_clock().Advance(ms);
    in_hook_ = false;
  }
  void Wait() {
    Advance(line_.step_ms, "wait");
    if (line_.stall_steps > 0) {
      --line_.stall_steps;
    } else if (line_.refill != SIZE_MAX) {
      free_ = std::min(line_.capacity, free_ + line_.refill);
    } else {
      free_ = line_.capacity;
    }
  }

  void OnClock(uint32_t delay_ms) {
    if (in_hook_) return;
    if (delay_ms > 0) {
      Sample("delay");
      return;
    }
    if (waiting_) {
      waiting_ = false;
      Wait();
    }
  }

  // How much of an offer the line takes now.
  std::size_t Take(std::size_t offered) {
    if (dropped_) return 0;
    std::size_t n = std::min(offered, free_);
    if (line_.drop_after && taken_ + n >= line_.drop_after) {
      n = line_.drop_after - taken_;
      dropped_ = true;
      sim_.fossil().carrier = false;
    }
    free_ -= n;
    taken_ += n;
    if (n < offered && !dropped_) waiting_ = true;
    return n;
  }
  void Bytes(std::string_view bytes) {
    if (bytes.empty()) return;
    const std::string head = "t " + Now() + " bytes ";
    if (!events.empty() && events.back().rfind(head, 0) == 0)
      events.back() += Printable(bytes);
    else
      events.push_back(head + Printable(bytes));
  }
  void OnCall(const platform::Registers& r) {
    auto& fossil = sim_.fossil();
    if (r.ah() == 0x19) {
      std::size_t n = Take(r.cx);
      std::string bytes;
      for (std::size_t i = 0; i < n; ++i)
        bytes += static_cast<char>(sim_.memory().Peek(r.es, static_cast<uint16_t>(r.di + i)));
      Bytes(bytes);
      fossil.block_limit = n;
    } else if (r.ah() == 0x0B) {
      const bool took = Take(1) == 1;
      fossil.accepts_chars = took;
      if (took) Bytes(std::string(1, static_cast<char>(r.al())));
    }
  }

  // A wait for Enter: the key comes after a second pass.
  void Idle() {
    Advance(300, "idle");
    if (++idles_ % 2 == 0) {
      if (local_)
        sim_.keyboard().Push("\r");
      else
        sim_.fossil().Receive("\r");
    }
  }

  platform::sim::SimMachine& sim_;
  LineModel line_;
  bool local_;
  std::size_t free_ = 0, taken_ = 0;
  bool dropped_ = false, waiting_ = false, in_hook_ = false;
  int idles_ = 0;
  int64_t base_ms_ = 0;
  std::string screen_, cursor_;
  uint32_t draws_ = 0;
};

// Every code of the format, the console's own controls, runs long enough
// to wrap, cursor moves onto the bar's rows.
std::string RandomDisplayFile(std::mt19937& rng) {
  static const char* const kBits[] = {
      "a",
      "Z",
      " ",
      "\x07",
      "\x08",
      "\x1B",
      "\x02",
      "\x03",
      "\x04",
      "\x05",
      "\x06"
      "A",
      "\x06"
      "B",
      "\x06"
      "C",
      "\x06"
      "W",
      "\x06"
      "X",
      "\x06"
      "Q",
      "\x06",
      "\x0B"
      "I",
      "\x0B"
      "J",
      "\x0B"
      "O",
      "\x0B"
      "L",
      "\x0B"
      "N",
      "\x0B"
      "P",
      "\x0B"
      "R",
      "\x0B"
      "W",
      "\x0B"
      "X",
      "\x0B"
      "B",
      "\x0B",
      "\x0B[1E",
      "\x0B[9F",
      "\x0B[07",
      "\x0B[G7",
      "\x0B[",
      "\x0B[4",
      "\x0B]497",
      "\x0B]496",
      "\x0B]258",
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
      "\x17",
      "\xB0\xDB",
      "\x06\x17",
      "\x0B\x17",
      "\x0B]\x17"
      "12",
      "\r",
      "\n",
  };
  return testing_support::RandomDisplayFile(rng, kBits, {8, 30, 6, 100});
}

class DisplayFileTrace : public LineTest {
 protected:
  DisplayFileTrace() {
    machine->fs().PutDir(kDir);
    kit::StatusTop[1] = "~C ~R bar top";
    kit::StatusBottom[1] = "bar bottom ~A";
  }

  // One run from the same start: the door's ShowFile (reference false) or
  // the design's.
  std::vector<std::string> Run(const std::string& content, const Setting& s, const std::string& screen, int col,
                               int row, bool reference) {
    machine->fs().PutFile(kDir + "\\T.ASC", content);
    machine->fs().PutFile(kLog, "");
    clock().Set(1995, 3, 15, s.hour, s.minute, s.second, s.hundredths);
    testing_support::ResetKitState(*machine);
    if (s.from_start) kit::ResetWatchState();
    kit::StatusTop[1] = "~C ~R bar top";
    kit::StatusBottom[1] = "bar bottom ~A";
    kit::DoorInfo.UserName = "JOHN SMITH-JONES";
    kit::DoorInfo.FirstName = "JOHN";
    kit::DoorInfo.Location = "SPRINGFIELD, USA";
    kit::DoorInfo.BaudText = "2400 BAUD,N,8,1";
    kit::DoorInfo.TimeLeft = s.time_left;
    kit::StatusBarOn = s.bar;
    kit::Snoop = s.snoop;
    kit::DebugOn = true;
    kit::ProgDir = "C:\\";
    kit::NodeText = "001";
    fossil().carrier = true;
    fossil().accepts_chars = true;
    fossil().block_limit = SIZE_MAX;
    fossil().rx.clear();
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
    Recorder recorder(*machine, s);
    int code = Exit([&] {
      if (reference)
        reference::ShowFile("T.ASC", kDir);
      else
        kit::ShowFile("T.ASC", kDir);
    });
    recorder.Finish(code);
    kit::DebugOn = false;
    return recorder.events;
  }

  // Both runs; the first difference is reported with the case.
  void Compare(const std::string& content, const Setting& s, const std::string& screen, int col, int row) {
    auto door = Run(content, s, screen, col, row, false);
    auto design = Run(content, s, screen, col, row, true);
    std::size_t i = 0;
    while (i < door.size() && i < design.size() && door[i] == design[i]) ++i;
    if (i == door.size() && i == design.size()) return;
    std::string context;
    for (std::size_t k = i > 2 ? i - 2 : 0; k < i; ++k) context += "  same:   " + door[k] + "\n";
    ADD_FAILURE() << Describe(s) << "\nfile: " << Printable(content) << "\n"
                  << context << "  door:   " << (i < door.size() ? door[i] : "<nothing>") << "\n"
                  << "  design: " << (i < design.size() ? design[i] : "<nothing>");
  }
};

TEST_F(DisplayFileTrace, TheDoorShowsWhatTheDesignShowsWhenItShowsIt) {
  std::mt19937 rng(21);
  const std::string blank_screen(4000, '\0');
  for (int round = 0; round < 600 && !HasFailure(); ++round) {
    SCOPED_TRACE(round);
    const int hour = 10 + static_cast<int>(rng() % 13);
    const int minute = static_cast<int>(rng() % 60);
    Setting s = RoundSetting(round, rng);
    s.ansi = round % 3 != 2;
    s.hour = hour;
    s.minute = minute;
    const int16_t lefts[] = {1, 2, 30, 30};
    s.time_left = lefts[rng() % 4];
    if (rng() % 4 != 0) {
      s.line.capacity = 1 + rng() % 48;
      s.line.refill = 1 + rng() % 24;
      s.line.step_ms = 200 + static_cast<uint32_t>(rng() % 1800);
      if (rng() % 3 == 0) s.line.stall_steps = 1 + static_cast<int>(rng() % 4);
    }
    if (!s.local && rng() % 4 == 0) s.line.drop_after = 1 + rng() % 300;
    std::string screen(4000, '\0');
    for (char& c : screen) c = static_cast<char>(rng() & 0xFF);
    const int col = 1 + static_cast<int>(rng() % 80), row = 18 + static_cast<int>(rng() % 8);
    Compare(RandomDisplayFile(rng), s, round % 2 ? screen : blank_screen, col, row);
  }
}

// Lines of glyphs and colour sequences alone, which the door gathers whole,
// now and then one with a code or a control in it: lines ending in a
// glyph or in a sequence, sequences back to back, a line that waits or
// drops inside one of them.
std::string TextAndColourFile(std::mt19937& rng) {
  static const char* const kBits[] = {"\x1B[1;33m", "\x1B[0m", "\x1B[m",   "\x1B[;5;44m", "\x1B[0;1;37;41m",
                                      "ab",         " ",       "\xB0\xDB", "\x7F",        "\x1B[2J",
                                      "\x07",       "\x0BO"};
  return testing_support::RandomDisplayFile(rng, kBits, {12, 12, 3, 90});
}

TEST_F(DisplayFileTrace, LinesOfTextAndColoursAreShownAsTheDesignShowsThem) {
  std::mt19937 rng(34);
  const std::string blank_screen(4000, '\0');
  for (int round = 0; round < 400 && !HasFailure(); ++round) {
    SCOPED_TRACE(round);
    Setting s = RoundSetting(round, rng);
    if (rng() % 3 != 0) {
      s.line.capacity = 1 + rng() % 64;
      s.line.refill = 1 + rng() % 32;
      s.line.step_ms = 200 + static_cast<uint32_t>(rng() % 1800);
    }
    if (!s.local && rng() % 5 == 0) s.line.drop_after = 1 + rng() % 400;
    const int col = 1 + static_cast<int>(rng() % 80), row = 20 + static_cast<int>(rng() % 6);
    Compare(TextAndColourFile(rng), s, blank_screen, col, row);
  }
  // The carrier lost after each byte in turn, the last of a sequence
  // included, on a line that takes all and on one that waits; the first
  // line has the first tick.
  const std::string file = "go\r\nab\x1B[1;33mcd\x1B[0m\x1B[;5;44m" + std::string(78, 'e') + "\x1B[m\r\nf\x1B[m\r\n";
  for (std::size_t drop = 1; drop <= file.size() && !HasFailure(); ++drop)
    for (bool waits : {false, true}) {
      SCOPED_TRACE("drop after " + std::to_string(drop) + (waits ? ", a line that waits" : ""));
      Setting s;
      s.line.drop_after = drop;
      if (waits) s.line = {9, 5, 0, drop, 300};
      Compare(file, s, blank_screen, 1, 23);
    }
}

// The cases of the fidelity issue, each alone: a tick that acts at the
// first position of a line, a minute and the last minute inside a line, a
// carrier lost mid-line, a line that waits mid-line, a file shown locally.
TEST_F(DisplayFileTrace, ChosenMoments) {
  const std::string screen(4000, '\0');
  const std::string file = "You have \x0BO minutes, \x06W. It is \x0BI on \x0BJ.\r\n" + std::string(70, 'x') +
                           "\x0B[1E\x1B[1;33m" + std::string(50, 'y') + "\x0BO\r\n\r\nend \x17\x0BO\x0BI\r\n";
  struct Chosen {
    const char* name;
    Setting s;
  };
  std::vector<Chosen> cases;
  auto add = [&](const char* name, auto change) {
    Setting s;
    change(s);
    cases.push_back({name, s});
  };
  add("first tick at 10:00:40, plain", [](Setting& s) { s.from_start = true, s.ansi = false; });
  add("first tick at 10:00:40, ANSI", [](Setting& s) { s.from_start = true; });
  add("first tick, local", [](Setting& s) { s.from_start = true, s.local = true; });
  add("minute mid-line", [](Setting& s) { s.second = 59, s.hundredths = 50, s.line = {20, 10, 0, 0, 400}; });
  add("last minute mid-line", [](Setting& s) { s.second = 59, s.time_left = 1, s.line = {20, 10, 0, 0, 400}; });
  add("five seconds mid-line, bar on", [](Setting& s) { s.second = 54, s.line = {30, 5, 0, 0, 700}; });
  add("nothing taken for a while", [](Setting& s) { s.second = 57, s.line = {40, 40, 3, 0, 1000}; });
  add("carrier lost mid-line", [](Setting& s) { s.line.drop_after = 45; });
  add("carrier lost mid-line on a full line", [](Setting& s) { s.line = {16, 8, 0, 61, 300}; });
  add("bar off, snoop off", [](Setting& s) {
    s.bar = false, s.snoop = false, s.second = 59, s.line = {10, 10, 0, 0, 600};
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Compare(file, c.s, screen, 1, 1);
  }
}

}  // namespace
