/*
 * Runs the door's time limit, carrier check, inactivity limit and key reading against a simulated
 * machine, so that waits of minutes finish at once. While a kit call waits for input, its idle
 * hook moves the simulated clock on, and the watch sees the minutes change. Caller input comes
 * through the simulated FOSSIL driver, whose on_call callback lets a test act in the middle of a
 * wait, and sysop input through the simulated keyboard. Calls expected to end the door run inside
 * Exit, which gives back the exit code.
 */
#include "kit/watch.h"
#include "kit/input.h"
#include "kit/output.h"
#include "kit/state.h"
#include "kit/status_bar.h"

#include <gtest/gtest.h>

#include <string>

#include "support/line_fixture.h"

namespace {

using testing_support::LineTest;

// IdleAdvances takes no arguments, so it finds the current test's machine here. It is valid only
// while a fixture lives.
platform::sim::SimMachine* g_sim = nullptr;
int g_idle_calls = 0;
// What the idle hook does each pass: the time a pass of a waiting door takes.
uint32_t g_idle_ms = 1000;

// Without this step a wait with no input would see no minute change and could not reach its limit.
void IdleAdvances() {
  ++g_idle_calls;
  g_sim->sim_clock().Advance(g_idle_ms);
}

class WatchTest : public LineTest {
 protected:
  // These globals outlive a fixture, so each test puts back its own machine, count and step.
  WatchTest() {
    g_sim = &*machine;
    g_idle_calls = 0;
    g_idle_ms = 1000;
    kit::IdleHook = IdleAdvances;
  }
  ~WatchTest() override { g_sim = nullptr; }
  // The next WatchTick after this is a first tick and takes a minute at once, which the expected
  // times allow for.
  void StartAt(int hour, int minute, int second) {
    clock().Set(1995, 3, 15, hour, minute, second);
    kit::ResetWatchState();
  }
  // Seconds since the day began.
  int Now() {
    auto t = machine->clock().Time();
    // 10:05:00 gives 36300. The value falls back to 0 at midnight, so differences hold only within
    // one day.
    return (t.hour * 60 + t.minute) * 60 + t.second;
  }
};

TEST_F(WatchTest, FirstTickChargesAMinuteThenEveryMinuteChange) {
  StartAt(10, 0, 40);
  kit::DoorInfo.TimeLeft = 30;
  kit::WatchTick();
  EXPECT_EQ(kit::DoorInfo.TimeLeft, 29);
  clock().Advance(19000);
  kit::WatchTick();
  EXPECT_EQ(kit::DoorInfo.TimeLeft, 29);
  clock().Advance(1000);  // 10:01:00
  kit::WatchTick();
  EXPECT_EQ(kit::DoorInfo.TimeLeft, 28);
  kit::WatchTick();
  EXPECT_EQ(kit::DoorInfo.TimeLeft, 28);
}

// The charge is for the minute having changed, not for the time that passed.
TEST_F(WatchTest, TenMinutesAwayCountOne) {
  kit::DoorInfo.TimeLeft = 30;
  clock().Advance(10 * 60 * 1000);
  kit::WatchTick();
  EXPECT_EQ(kit::DoorInfo.TimeLeft, 29);
}

TEST_F(WatchTest, LastMinuteEndsWithCode2) {
  // Local comes first because nothing in the loop undoes Remote(). The clock moves a further
  // minute each time round, so the second tick has a change to charge as well.
  for (bool local : {true, false}) {
    SCOPED_TRACE(local);
    if (!local) Remote();
    kit::DoorInfo.TimeLeft = 1;
    clock().Advance(60 * 1000);
    EXPECT_EQ(Exit([] { kit::WatchTick(); }), 2);
    EXPECT_EQ(kit::DoorInfo.TimeLeft, 0);
  }
}

TEST_F(WatchTest, CarrierLossSetsLocalModeBeforeCode1) {
  Remote();
  auto& f = fossil();
  f.carrier = false;
  // The exit path writes a line; none of it may reach the dead line.
  static bool local_at_exit = false;
  platform::ExitProc = nullptr;
  int code = Exit([] {
    platform::ExitProc = [] {
      local_at_exit = kit::DoorInfo.LocalMode;
      kit::DisplayLn(0, 7, 0, "bye");
    };
    kit::WatchTick();
  });
  EXPECT_EQ(code, 1);
  EXPECT_TRUE(local_at_exit);
  // The single call is the status request that found the carrier gone, so the "bye" was shown on
  // the screen without touching the line.
  ASSERT_EQ(f.calls().size(), 1u);
  EXPECT_EQ(f.calls()[0].in.ah(), 0x03);
  EXPECT_EQ(Row(1), "bye");
}

TEST_F(WatchTest, IdleCallerHearsABellAtTheFourthMinuteAndIsDroppedAtTheFifth) {
  Remote();
  StartAt(10, 0, 30);
  kit::DoorInfo.TimeLeft = 60;
  kit::WatchTick();  // the first tick's minute, outside any wait
  std::string sent_at_bell;
  int bell_at = -1;
  // The first transmit call, AH = 0Bh, marks the time of the bell.
  fossil().on_call = [&](const platform::Registers& r) {
    if (r.ah() == 0x0B && bell_at < 0) bell_at = Now();
  };
  int start = Now();
  EXPECT_EQ(Exit([] { kit::GetKey(); }), 3);
  EXPECT_EQ(fossil().sent, "\a\a\a\a");
  // Minute changes at 10:01, 10:02, 10:03, 10:04 (bell), 10:05 (dropped).
  EXPECT_EQ(bell_at - start, 4 * 60 - 30);
  EXPECT_EQ(Now() - start, 5 * 60 - 30 + 1);  // and the 1000 ms pause
  EXPECT_EQ(machine->sim_clock().delayed_ms(), 1000u);
  EXPECT_EQ(kit::DoorInfo.TimeLeft, 60 - 1 - 5);
}

TEST_F(WatchTest, AKeyStartsTheFiveMinutesAgain) {
  Remote();
  StartAt(10, 0, 0);
  kit::WatchTick();
  bool typed = false;
  fossil().on_call = [&](const platform::Registers&) {
    // The key arrives once, at 10:03:30, from inside a FOSSIL call of the first wait. Had the
    // count not begun again, the door would have ended at 10:05.
    if (!typed && Now() >= 10 * 3600 + 3 * 60 + 30) {
      typed = true;
      fossil().Receive("k");
    }
  };
  uint8_t key = 0;
  int code = Exit([&] {
    key = kit::GetKey();
    kit::GetKey();
  });
  EXPECT_EQ(key, 'k');
  EXPECT_EQ(code, 3);
  // The second wait began at 10:03:30: its fifth minute change is 10:08.
  EXPECT_EQ(Now(), 10 * 3600 + 8 * 60 + 1);
}

// The first tick leaves 7 minutes, and the seventh change, at 10:07:00, ends the door for time
// with code 2, well past the five minutes a remote caller gets.
TEST_F(WatchTest, LocalVisitNeverEndsForInactivity) {
  StartAt(10, 0, 0);
  kit::DoorInfo.TimeLeft = 8;
  kit::WatchTick();
  EXPECT_EQ(Exit([] { kit::GetKey(); }), 2);
  EXPECT_EQ(Now(), 10 * 3600 + 7 * 60);
  EXPECT_TRUE(fossil().calls().empty());
  EXPECT_EQ(con().bells(), 0u);
}

TEST_F(WatchTest, GetKeyCallsTheIdleHookOnEveryPass) {
  Remote();
  int passes = 0;
  fossil().on_call = [&](const platform::Registers& r) {
    // This counts status calls, two to a pass, so the 40th falls at about the 20th pass.
    if (r.ah() == 0x03 && ++passes == 40) fossil().Receive("q");
  };
  EXPECT_EQ(kit::GetKey(), 'q');
  EXPECT_GE(g_idle_calls, 10);
  // Each pass: the watch's carrier test, then the test for a waiting character.
  EXPECT_LE(g_idle_calls, 20);
  EXPECT_EQ(fossil().rx.size(), 0u);
}

// A zero here is a character received, not a sign that nothing came.
TEST_F(WatchTest, CallerNulIsReturnedAsZero) {
  Remote();
  fossil().Receive(std::string(1, '\0'));
  EXPECT_EQ(kit::GetKey(), 0);
}

TEST_F(WatchTest, SysopKeys) {
  Remote();
  const struct {
    uint8_t scan;
    uint8_t page;
  } pages[] = {{0x3B, 1}, {0x3C, 2}, {0x3D, 3}, {0x3E, 4}, {0x3F, 5},
               {0x40, 6}, {0x41, 7}, {0x42, 8}, {0x43, 9}, {0x44, 10}};
  for (const auto& p : pages) {
    machine->keyboard().PushExtended(p.scan);
    // The function key only changes the page and GetKey goes on waiting, so a plain key must
    // follow for it to return.
    machine->keyboard().Push("a");
    EXPECT_EQ(kit::GetKey(), 'a');
    EXPECT_EQ(kit::StatusPage, p.page);
  }
  // An arrow key is swallowed; an ordinary key answers for the caller.
  machine->keyboard().PushExtended(0x48);
  machine->keyboard().Push("y");
  EXPECT_EQ(kit::GetKey(), 'y');
  EXPECT_EQ(machine->keyboard().pending(), 0u);
}

TEST_F(WatchTest, AltDSwitchesSnoopRemotelyAndSetsItLocally) {
  Remote();
  machine->keyboard().PushExtended(0x20);
  machine->keyboard().Push("1");
  kit::GetKey();
  EXPECT_FALSE(kit::Snoop);
  machine->keyboard().PushExtended(0x20);
  machine->keyboard().Push("1");
  kit::GetKey();
  EXPECT_TRUE(kit::Snoop);

  kit::DoorInfo.LocalMode = true;
  kit::Snoop = false;
  // Two presses tell setting from switching: from false, a switch would end at false again.
  machine->keyboard().PushExtended(0x20);
  machine->keyboard().PushExtended(0x20);
  machine->keyboard().Push("1");
  kit::GetKey();
  EXPECT_TRUE(kit::Snoop);
}

TEST_F(WatchTest, LocalKeyWinsInGetKeyCallerCharacterWinsInWaitChar) {
  Remote();
  fossil().Receive("c");
  machine->keyboard().Push("l");
  EXPECT_EQ(kit::GetKey(), 'l');
  EXPECT_EQ(kit::GetKey(), 'c');

  // WaitChar's own wait: both arrive in one pass.
  fossil().on_call = [&](const platform::Registers& r) {
    // Testing Waiting holds the input back until WaitChar is in its own wait, and the empty queues
    // make both keys arrive together.
    if (r.ah() == 0x03 && fossil().rx.empty() && machine->keyboard().pending() == 0 && kit::Waiting) {
      fossil().Receive("C");
      machine->keyboard().Push("L");
    }
  };
  EXPECT_EQ(kit::WaitChar(), 'C');
  EXPECT_FALSE(kit::Waiting);
  EXPECT_EQ(machine->keyboard().pending(), 0u);  // the local key was read and lost
}

// GetKey swallows this same arrow key.
TEST_F(WatchTest, WaitCharReturnsTheScanCodeOfAnExtendedKey) {
  machine->keyboard().PushExtended(0x48);
  EXPECT_EQ(kit::WaitChar(), 0x48);
}

TEST_F(WatchTest, AskYesNoIgnoresOtherKeysAndWipesThePrompt) {
  Remote(true);
  kit::Display(0, 7, 0, ">");
  // Drops the bytes of ">" so that the comparison below covers the prompt alone.
  fossil().sent.clear();
  fossil().Receive("x\r \xFFy");
  EXPECT_EQ(kit::AskYesNo("Go? ", 14), 'Y');
  // Five erasures follow, four for "Go? " and one for the echoed Y, so the ">" before them stays
  // and the cursor returns to column 2.
  EXPECT_EQ(fossil().sent, "\x1B[0;1;33;40mGo? \x1B[0;1;33;40mY\b \b\b \b\b \b\b \b\b \b");
  EXPECT_EQ(Row(1), ">");
  EXPECT_EQ(con().WhereX(), 2);
  EXPECT_TRUE(fossil().rx.empty());

  fossil().Receive("ÿn");
  EXPECT_EQ(kit::AskYesNo("", 0), 'N');
}

}  // namespace
