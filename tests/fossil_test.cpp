/*
 * Runs kit's line functions against a simulated FOSSIL driver and checks the int 14h calls they
 * make: which function, in what order, with which registers. Some tests queue the expected calls
 * with Expect and settle them with Verify; others set the driver's switches, move the simulated
 * clock from on_call, and then count calls. The kit keeps its state in globals such as DoorInfo,
 * so a test that builds its own machine sets the line up again on it. The last tests turn to the
 * script itself and check that its destruction reports what was left unsettled.
 */
#include "kit/fossil.h"
#include "kit/output.h"
#include "kit/state.h"
#include "kit/watch.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "support/line_fixture.h"

namespace {

using testing_support::LineTest;
using FossilTest = LineTest;

TEST_F(FossilTest, LocalModeNeverCallsTheDriver) {
  // Remote() is not called, so the line stays local: initialisation and carrier succeed without a
  // driver being asked.
  fossil().loaded = true;
  EXPECT_TRUE(kit::InitFossil());
  EXPECT_TRUE(kit::FossilFound);
  kit::SetHardwareFlow();
  EXPECT_TRUE(kit::CarrierDetected());
  EXPECT_FALSE(kit::CharWaiting());
  EXPECT_EQ(kit::ReadChar(), 0);
  EXPECT_TRUE(kit::OutputDrained());
  kit::SendChar('x');
  kit::SendString("text");
  kit::DisplayLn(0, 14, 0, "a line");
  kit::NewLine();
  kit::Backspace(' ');
  kit::ClearScreen();
  kit::WatchTick();
  EXPECT_TRUE(fossil().calls().empty());
}

struct InitCase {
  const char* name;
  bool answers_1c, answers_04, port_initialises;
  std::vector<uint8_t> functions;  // AH of each call, in order
  // DX of each call, parallel to functions: FFh for a probe, otherwise the door's own port.
  std::vector<uint16_t> ports;
  bool found;
};

TEST_F(FossilTest, InitialiseProbesThenInitialisesThePort) {
  // A 1Ch probe without the signature moves the kit to 04h for good. The 04h probe's own answer
  // decides nothing, so "no driver answers" makes the same four calls as "04h driver only" and
  // differs just in the result. Flow control (0Fh) is set even after a refused port.
  const InitCase cases[] = {
      {"1Ch driver", true, true, true, {0x1C, 0x1C, 0x0F}, {0xFF, 1, 1}, true},
      {"04h driver only", false, true, true, {0x1C, 0x04, 0x04, 0x0F}, {0xFF, 0xFF, 1, 1}, true},
      {"no driver answers", false, false, true, {0x1C, 0x04, 0x04, 0x0F}, {0xFF, 0xFF, 1, 1}, false},
      {"port refuses", true, true, false, {0x1C, 0x1C, 0x0F}, {0xFF, 1, 1}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new machine for each row starts with an empty call log, so the indexes below begin at the
    // row's first call.
    platform::sim::ScopedSimMachine m;
    kit::ResetFossilState();
    kit::DoorInfo.LocalMode = false;
    kit::DoorInfo.ComPort = 1;
    auto& f = m->fossil();
    f.loaded = true;
    f.answers_1c = c.answers_1c;
    f.answers_04 = c.answers_04;
    f.port_initialises = c.port_initialises;
    EXPECT_EQ(kit::InitFossil(), c.found);
    EXPECT_EQ(kit::FossilFound, c.found);
    // Fatal on a mismatch, because the loop below indexes the log by the expected length.
    ASSERT_EQ(f.calls().size(), c.functions.size());
    for (std::size_t i = 0; i < c.functions.size(); ++i) {
      EXPECT_EQ(f.calls()[i].in.ah(), c.functions[i]) << i;
      EXPECT_EQ(f.calls()[i].in.dx, c.ports[i]) << i;
    }
    for (const auto& call : f.calls()) {
      if (call.in.ah() == 0x0F) {
        EXPECT_EQ(call.in.al(), 0x02);
      } else {
        EXPECT_EQ(call.in.bx, 0);
      }
    }
  }
}

TEST_F(FossilTest, ScriptedInitialisationOnlyTheLastAnswerCounts) {
  Remote();
  auto& f = fossil();
  f.strict = true;
  // Both probes fail here and InitFossil still succeeds, since the 1954h that counts is the one
  // for port 0.
  f.Expect(0x1C, 0x00FF).Bx(0).Answer(0x0000);
  f.Expect(0x04, 0x00FF).Bx(0).Answer(0x0000);  // no signature: 04h is still used
  f.Expect(0x04, 0x0000).Bx(0).Answer(0x1954);
  f.Expect(0x0F, 0x0000).Al(0x02);
  EXPECT_TRUE(kit::InitFossil());
  EXPECT_EQ(f.Verify(), "");
}

TEST_F(FossilTest, PortFFhIsTheProbesAndNamesNoLine) {
  // A drop file's port 256 comes out as FFh; the driver answers its
  // initialisation as the probe, which opens nothing.
  Remote();
  kit::DoorInfo.ComPort = 0xFF;
  auto& f = fossil();
  f.strict = true;
  f.Expect(0x1C, 0x00FF).Bx(0).Answer(0x1954);
  // The second call is the port's initialisation, identical to the probe. Both get 1954h, so the
  // false result comes from the port number and not from the answer.
  f.Expect(0x1C, 0x00FF).Bx(0).Answer(0x1954);
  f.Expect(0x0F, 0x00FF).Al(0x02);
  EXPECT_FALSE(kit::InitFossil());
  EXPECT_EQ(f.Verify(), "");
}

TEST_F(FossilTest, NoDriverAtAllGivesFalse) {
  Remote();
  fossil().loaded = false;  // int 14h answers nothing: registers come back unchanged
  EXPECT_FALSE(kit::InitFossil());
  // 1Ch probe, 04h probe, 04h on the port, then 0Fh: a failed probe does not cut the sequence
  // short.
  EXPECT_EQ(fossil().calls().size(), 4u);
}

TEST_F(FossilTest, OutBuffMakesNoFlowControlCallAndNoDrainWait) {
  Remote();
  // Must be set before InitFossil, which would otherwise make the 0Fh call. The strict script has
  // no 0Fh or 03h step, so either call would be reported.
  kit::OutBuff = true;
  auto& f = fossil();
  f.strict = true;
  f.Expect(0x1C, 0x00FF).Answer(0x1954);
  f.Expect(0x1C, 0x0000).Answer(0x1954);
  f.Expect(0x0B, 0x0000).Al('A').Answer(1);
  EXPECT_TRUE(kit::InitFossil());
  kit::SendChar('A');
  EXPECT_EQ(f.Verify(), "");
  EXPECT_EQ(f.CountOf(0x0F), 0u);
}

TEST_F(FossilTest, SendCharWaitsForTheDrainThenRetriesUntilAccepted) {
  Remote();
  auto& f = fossil();
  f.strict = true;
  // Bit 4000h of the status means drained: 0088h lacks it and 6088h has it, so the second status
  // ends the wait. The 0Bh tries then follow without another status call, two refused with AX 0
  // and the third taken with 1.
  f.Expect(0x03, 0).Answer(0x0088);  // output buffer not empty
  f.Expect(0x03, 0).Answer(0x6088);
  f.Expect(0x0B, 0).Al('z').Answer(0).Times(2);
  f.Expect(0x0B, 0).Al('z').Answer(1);
  kit::SendChar('z');
  EXPECT_EQ(f.Verify(), "");
}

TEST_F(FossilTest, StatusBitsAndReceive) {
  Remote();
  auto& f = fossil();
  f.strict = true;
  // Each answer serves one kit call, so the checks below must keep this order. 0108h has 0100h
  // (character waiting) but neither 80h (carrier) nor 4000h (drained); 4088h has the last two.
  // ReadChar goes straight to 02h without asking the status.
  f.Expect(0x03, 0).Answer(0x0108);  // AH bit 0, no carrier
  f.Expect(0x03, 0).Answer(0x0108);
  f.Expect(0x03, 0).Answer(0x0108);
  f.Expect(0x02, 0).Answer(0x00E5);
  f.Expect(0x03, 0).Answer(0x4088);
  f.Expect(0x03, 0).Answer(0x4088);
  EXPECT_TRUE(kit::CharWaiting());
  EXPECT_FALSE(kit::CarrierDetected());
  EXPECT_FALSE(kit::OutputDrained());
  EXPECT_EQ(kit::ReadChar(), 0xE5);
  EXPECT_TRUE(kit::CarrierDetected());
  EXPECT_TRUE(kit::OutputDrained());
  EXPECT_EQ(f.Verify(), "");
}

TEST_F(FossilTest, WriteBlockMakesOneCallWithTheTextAtEsDi) {
  Remote();
  auto& f = fossil();
  f.strict = true;
  // Empty text still makes its call, with CX 0.
  f.Expect(0x19, 0).Cx(0).Answer(0);
  // The driver takes three of five bytes: WriteBlock returns 3 and leaves the rest to its caller,
  // with no second call.
  f.Expect(0x19, 0).Cx(5).Answer(3);
  EXPECT_EQ(kit::WriteBlock(""), 0u);
  EXPECT_EQ(kit::WriteBlock("hello"), 3u);
  EXPECT_EQ(f.Verify(), "");
  EXPECT_EQ(f.calls()[1].block, "hello");
  EXPECT_EQ(f.sent, "hel");
}

TEST_F(FossilTest, RefusedCharacterEndsWithCode7AfterSixtyOneSecondChanges) {
  Remote();
  auto& f = fossil();
  f.accepts_chars = false;
  int calls = 0;
  f.on_call = [&](const platform::Registers& r) {
    // The short circuit keeps status calls out of the count. Every fourth refused try moves the
    // clock one second, so 61 changes take 61 * 4 = 244 tries.
    if (r.ah() == 0x0B && ++calls % 4 == 0) clock().Advance(1000);
    // Carrier is lost at try 40, yet the wait runs on to its time limit and still ends with code
    // 7.
    if (calls == 40) f.carrier = false;  // nobody looks at it in here
  };
  EXPECT_EQ(Exit([] { kit::SendChar('x'); }), 7);
  // 61 changes at one a second: about a minute, and no status call after the drain.
  EXPECT_GE(f.CountOf(0x0B), 61u * 4);
  EXPECT_LE(f.CountOf(0x0B), 62u * 4);
  EXPECT_EQ(f.CountOf(0x03), 1u);
}

TEST_F(FossilTest, CharacterTakenOnTheSixtyFirstChangeStillEnds) {
  // The clock moves a second after each try, so try n has seen n - 1 changes.
  const struct {
    int accepted_on_try;
    // Try 61 has seen 60 changes and returns in time; try 62 has seen 61 and ends with code 7.
    int exit_code;
  } cases[] = {{61, 0}, {62, 7}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.accepted_on_try);
    platform::sim::ScopedSimMachine m;
    Remote();
    auto& f = m->fossil();
    f.loaded = true;
    int tries = 0;
    f.on_call = [&](const platform::Registers& r) {
      if (r.ah() != 0x0B) return;
      f.accepts_chars = ++tries == c.accepted_on_try;
      m->sim_clock().Advance(1000);
    };
    EXPECT_EQ(Exit([] { kit::SendChar('x'); }), c.exit_code);
    // Holds for both rows: at try 62 the driver has already taken the character when the door
    // ends.
    EXPECT_EQ(f.sent, "x");
  }
}

TEST_F(FossilTest, OutputBufferThatNeverDrainsEndsWithCode7) {
  Remote();
  auto& f = fossil();
  f.output_empty = false;
  // Time moves on every call, so the status polls alone reach the limit. No 0Bh call is made,
  // because the end comes while SendChar still waits for the drain.
  f.on_call = [&](const platform::Registers&) { clock().Advance(500); };
  EXPECT_EQ(Exit([] { kit::SendChar('x'); }), 7);
  EXPECT_EQ(f.CountOf(0x0B), 0u);
}

TEST_F(FossilTest, ScriptReportsMissingAndExtraCalls) {
  Remote();
  auto& f = fossil();
  f.strict = true;
  f.Expect(0x03, 0).Answer(0x6088);
  f.Expect(0x03, 0).Answer(0x6088);
  kit::CarrierDetected();
  // Verify leaves the unused step in place, so the next call can still consume it.
  EXPECT_NE(f.Verify().find("missing call: AH=03"), std::string::npos);
  kit::CarrierDetected();
  kit::CarrierDetected();
  // TakeReport also clears the report; otherwise the extra call would fail this test when the
  // script ends.
  EXPECT_NE(f.TakeReport().find("extra call: AH=03"), std::string::npos);
  EXPECT_EQ(f.Verify(), "");
}

// The test never calls Verify: the script's end fails it.
TEST(SimFossilScript, AnUnfinishedScriptFailsTheTestWhenItEnds) {
  struct Case {
    const char* name;
    void (*run)(platform::sim::SimFossil& f);
    const char* report;
  };
  const Case cases[] = {
      {"step left over", [](platform::sim::SimFossil& f) { f.Expect(0x03, 0).Answer(0x6088); }, "missing call: AH=03"},
      {"call beyond a strict script",
       [](platform::sim::SimFossil& f) {
         f.strict = true;
         kit::CarrierDetected();
       },
       "extra call: AH=03"},
      {"call other than the step",
       [](platform::sim::SimFossil& f) {
         // Even without strict, a call that differs from the pending step is reported.
         f.Expect(0x0B, 0).Answer(1);
         kit::CarrierDetected();
         kit::SendChar('x');
       },
       "unexpected call: AH=03"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // EXPECT_NONFATAL_FAILURE runs its statement inside a static function of a local class, which
    // cannot use the loop's automatic variables, so the row is passed through a static pointer.
    static const Case* current;
    current = &c;
    // The machine lives inside the statement so that its destruction, where the script reports,
    // falls within the check. Exactly one failure containing the text must come out.
    EXPECT_NONFATAL_FAILURE(
        {
          platform::sim::ScopedSimMachine m;
          kit::ResetFossilState();
          kit::DoorInfo.LocalMode = false;
          kit::DoorInfo.ComPort = 0;
          m->fossil().loaded = true;
          current->run(m->fossil());
        },
        current->report);
  }
}

// Counterpart to the test above: a strict script with its one step used raises nothing on
// destruction, though Verify is not called.
TEST(SimFossilScript, AFinishedScriptEndsQuietly) {
  platform::sim::ScopedSimMachine m;
  kit::ResetFossilState();
  kit::DoorInfo.LocalMode = false;
  kit::DoorInfo.ComPort = 0;
  m->fossil().loaded = true;
  m->fossil().strict = true;
  m->fossil().Expect(0x03, 0).Answer(0x6088);
  EXPECT_TRUE(kit::CarrierDetected());
}

}  // namespace
