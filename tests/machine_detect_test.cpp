/*
 * Runs the kit's hardware and system detection against a simulated machine, then checks the kit's
 * globals, the recorded interrupt calls and the debug log. A test first sets what the machine will
 * answer (video mode, adapter, DOS version, multitasker, network), then calls the detection
 * routines. Their order matters: the screen is found before the system, because DESQview is asked
 * about the screen address already found, and sharing is set up after the system, because it
 * relies on the network found there. Most checks are tables of cases, each naming one
 * configuration and its expected outcome.
 */
#include "kit/machine_detect.h"
#include "kit/state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "kit/debug_log.h"
#include "kit/kit_start.h"
#include "platform/runtime.h"
#include "platform/sim/sim_machine.h"

namespace {

using platform::sim::Adapter;

// The kit keeps its results in globals, while every test gets a fresh simulated machine through
// the sim member. What a test needs from those globals it sets or has detected itself.
class MachineDetect : public ::testing::Test {
 protected:
  // The log needs its directory to exist before it is started. FileMode goes back to 2 because
  // setting up sharing changes it, and the sharing cases expect 2 when nothing is shared.
  void SetUp() override {
    sim->fs().PutDir("C:\\DOOR");
    kit::StartDebugLog();
    kit::DebugOn = true;
    platform::FileMode = 2;
  }
  // The messages of the debug log, without their time stamps.
  std::vector<std::string> Log() {
    std::vector<std::string> lines;
    // A log that was never written reads as empty text and gives no lines, so a test then fails on
    // its comparison.
    std::istringstream in(sim->fs().FileContent("C:\\DOOR\\DEBUG001.XVD").value_or(""));
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // The stamp fills the first 27 characters of each line. A shorter line would make substr
      // throw, so every line in the log must carry one.
      lines.push_back(line.substr(27));
    }
    return lines;
  }
  platform::sim::SimBios& bios() { return sim->bios(); }
  platform::sim::ScopedSimMachine sim;
};

// One screen configuration and what InitVideo must make of it: the video segment, whether to wait
// for retrace, and the whole log in order.
struct VideoCase {
  const char* name;
  uint8_t mode;
  Adapter adapter;
  uint16_t seg;
  bool snow;
  std::vector<std::string> log;
};

class InitVideoCases : public MachineDetect, public ::testing::WithParamInterface<VideoCase> {};

TEST_P(InitVideoCases, SegmentRetraceAndLog) {
  const VideoCase& c = GetParam();
  bios().SetVideoMode(c.mode);
  bios().adapter = c.adapter;
  // A nonzero offset left from before, so the zero expected below proves that InitVideo resets it.
  kit::VideoOfs = 0x1234;
  kit::InitVideo();
  EXPECT_EQ(kit::VideoSeg, c.seg);
  EXPECT_EQ(kit::VideoOfs, 0);
  EXPECT_EQ(kit::SnowCheck, c.snow);
  EXPECT_EQ(Log(), c.log);
}

const std::string kMode3 = "Get_Video_Mode End - 3";

// Mode 7 alone gives segment B000; the other modes give B800. The log shows how far the adapter
// tests went: an EGA is named and still reaches "EGAVGASystem End", while a VGA or MCGA leaves
// before that line. Only the CGA rows expect SnowCheck.
INSTANTIATE_TEST_SUITE_P(Adapters, InitVideoCases,
                         ::testing::Values(
                             // Mode 7 never asks the adapter, whatever it is.
                             VideoCase{"MonoOnVga",
                                       7,
                                       Adapter::kVga,
                                       0xB000,
                                       false,
                                       {"InitVideo Begin", "Get_Video_Mode Begin", "Get_Video_Mode End - 7",
                                        "MonoChrome Video Detected", "InitVideo End"}},
                             VideoCase{"MonoOnMda",
                                       7,
                                       Adapter::kMda,
                                       0xB000,
                                       false,
                                       {"InitVideo Begin", "Get_Video_Mode Begin", "Get_Video_Mode End - 7",
                                        "MonoChrome Video Detected", "InitVideo End"}},
                             // A VGA returns from the first test: no "EGAVGASystem End".
                             VideoCase{"Vga",
                                       3,
                                       Adapter::kVga,
                                       0xB800,
                                       false,
                                       {"InitVideo Begin", "Get_Video_Mode Begin", kMode3, "EGAVGASystem Begin",
                                        "VGA Detected", "Color Video Detected", "InitVideo End"}},
                             VideoCase{"Mcga",
                                       3,
                                       Adapter::kMcga,
                                       0xB800,
                                       false,
                                       {"InitVideo Begin", "Get_Video_Mode Begin", kMode3, "EGAVGASystem Begin",
                                        "MCGA Detected", "Color Video Detected", "InitVideo End"}},
                             VideoCase{"Ega",
                                       3,
                                       Adapter::kEga,
                                       0xB800,
                                       false,
                                       {"InitVideo Begin", "Get_Video_Mode Begin", kMode3, "EGAVGASystem Begin",
                                        "EGA Detected", "EGAVGASystem End", "Color Video Detected", "InitVideo End"}},
                             // A plain CGA: nothing detected between Begin and End, retrace wait on.
                             VideoCase{"Cga",
                                       3,
                                       Adapter::kCga,
                                       0xB800,
                                       true,
                                       {"InitVideo Begin", "Get_Video_Mode Begin", kMode3, "EGAVGASystem Begin",
                                        "EGAVGASystem End", "Color Video Detected", "InitVideo End"}},
                             VideoCase{
                                 "CgaForty",
                                 1,
                                 Adapter::kCga,
                                 0xB800,
                                 true,
                                 {"InitVideo Begin", "Get_Video_Mode Begin", "Get_Video_Mode End - 1",
                                  "EGAVGASystem Begin", "EGAVGASystem End", "Color Video Detected", "InitVideo End"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A CGA recognises none of the queries, so all three are made and their order can be checked. A
// newer adapter would answer early and cut the sequence short.
TEST_F(MachineDetect, AdapterTestsUseTheirRegisters) {
  bios().adapter = Adapter::kCga;
  kit::EGAVGASystem();
  auto& calls = bios().calls;
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].in.ax, 0x1C00);
  EXPECT_EQ(calls[0].in.cx, 0x0007);
  EXPECT_EQ(calls[1].in.ax, 0x1200);
  // Only BL is compared here, so BH may hold anything.
  EXPECT_EQ(calls[1].in.bl(), 0x32);
  EXPECT_EQ(calls[2].in.ah(), 0x12);
  EXPECT_EQ(calls[2].in.bl(), 0x10);
  EXPECT_EQ(calls[2].in.cx, 0xFFFF);
}

// The log lists only what DetectSystem adds, not the screen detection lines that come before it.
struct SystemCase {
  const char* name;
  uint8_t major, minor;
  bool desqview;
  std::vector<std::string> log;
};

class DetectSystemCases : public MachineDetect, public ::testing::WithParamInterface<SystemCase> {};

TEST_P(DetectSystemCases, VersionLineAndDesqView) {
  const SystemCase& c = GetParam();
  sim->dos_major = c.major;
  sim->dos_minor = c.minor;
  bios().desqview = c.desqview;
  // Run first so that DetectSystem has a screen address to hand to DESQview. The line count taken
  // next marks where the log of the call under test begins.
  kit::InitVideo();
  std::size_t before = Log().size();
  kit::DetectSystem();
  auto log = Log();
  EXPECT_EQ(std::vector<std::string>(log.begin() + static_cast<std::ptrdiff_t>(before), log.end()), c.log);
  EXPECT_EQ(kit::DosMajor, c.major);
  EXPECT_EQ(kit::DosMinor, c.minor);
}

// Minor versions are printed without padding: 5 and 0 give V5.0. Major 20 with minor 30 is
// reported as OS/2 2.30, the major divided by ten, yet DosMajor keeps the raw 20. The DESQview row
// sets no shadow address, so its 3000:0100 is what the simulation answers by default.
INSTANTIATE_TEST_SUITE_P(
    Systems, DetectSystemCases,
    ::testing::Values(SystemCase{"Dos622", 6, 22, false, {"Detected DOS V6.22", "Checking For DesqView"}},
                      SystemCase{"Dos50", 5, 0, false, {"Detected DOS V5.0", "Checking For DesqView"}},
                      SystemCase{"Dos330", 3, 30, false, {"Detected DOS V3.30", "Checking For DesqView"}},
                      // OS/2 2.x: no DESQview test, even when one would answer.
                      SystemCase{"Os2", 20, 30, true, {"Detected OS/2 2.30 Dos Session"}},
                      SystemCase{"DesqView",
                                 6,
                                 22,
                                 true,
                                 {"Detected DOS V6.22", "Checking For DesqView", "\xFE Using DesqView video address ",
                                  "Using DesqView video address 3000:0100"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MachineDetect, DesqViewShadowBufferReplacesTheScreen) {
  // The shadow address differs from B800:0000 in both parts, so segment and offset must each be
  // taken from the answer.
  bios().desqview = true;
  bios().shadow_seg = 0x9ABC;
  bios().shadow_ofs = 0x00F0;
  kit::InitVideo();
  kit::DetectSystem();
  EXPECT_TRUE(kit::DesqViewFound);
  EXPECT_EQ(kit::VideoSeg, 0x9ABC);
  EXPECT_EQ(kit::VideoOfs, 0x00F0);
  auto fe = bios().CallsToAh(0x10, 0xFE);
  ASSERT_EQ(fe.size(), 1u);
  EXPECT_EQ(fe[0].in.es, 0xB800);  // asked with the screen it had found
  EXPECT_EQ(fe[0].in.di, 0x0000);
  // The presence check must be made exactly once, with the signature split over CX and DX.
  auto sig = bios().CallsTo(0x21, 0x2B01);
  ASSERT_EQ(sig.size(), 1u);
  EXPECT_EQ(sig[0].in.cx, 0x4445);
  EXPECT_EQ(sig[0].in.dx, 0x5351);
}

TEST_F(MachineDetect, WithoutDesqViewTheScreenStays) {
  kit::InitVideo();
  kit::DetectSystem();
  EXPECT_FALSE(kit::DesqViewFound);
  EXPECT_EQ(kit::VideoSeg, 0xB800);
  // With no DESQview found, the video address request must not be made at all, not merely have its
  // answer ignored.
  EXPECT_TRUE(bios().CallsToAh(0x10, 0xFE).empty());
}

// A connection number of 0 means no network; any other value counts as one. active is the expected
// verdict of SetupSharing.
struct SharingCase {
  const char* name;
  bool share;
  uint8_t connection;
  bool active;
};

class SharingCases : public MachineDetect, public ::testing::WithParamInterface<SharingCase> {};

TEST_P(SharingCases, RetryCountOnlyWhenSharing) {
  const SharingCase& c = GetParam();
  bios().share = c.share;
  bios().netware_connection = c.connection;
  // DetectSystem sets NetwareFound, which SetupSharing then uses, so the two calls cannot be
  // swapped.
  kit::DetectSystem();
  EXPECT_EQ(kit::NetwareFound, c.connection != 0);
  kit::SetupSharing();
  EXPECT_EQ(kit::ShareActive, c.active);
  auto retry = bios().CallsTo(0x21, 0x440B);
  if (c.active) {
    ASSERT_EQ(retry.size(), 1u);
    EXPECT_EQ(retry[0].in.dx, 8);
    EXPECT_EQ(retry[0].in.cx, 10);
    // The mode is the earlier 2 with the sharing bits 0x40 added; without sharing it stays at 2
    // and no retry call is made.
    EXPECT_EQ(platform::FileMode, 0x42);
  } else {
    EXPECT_TRUE(retry.empty());
    EXPECT_EQ(platform::FileMode, 2);
  }
}

// Either SHARE or a network connection is enough, and having both still gives a single retry call.
INSTANTIATE_TEST_SUITE_P(Networks, SharingCases,
                         ::testing::Values(SharingCase{"Neither", false, 0, false}, SharingCase{"Share", true, 0, true},
                                           SharingCase{"NetWare", false, 3, true}, SharingCase{"Both", true, 1, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Describes the one interrupt expected when time is given up, by its vector and AX value.
struct SliceCase {
  const char* name;
  uint8_t major;
  bool desqview;
  uint8_t vector;  // 0: no call
  uint16_t ax;
};

class SliceCases : public MachineDetect, public ::testing::WithParamInterface<SliceCase> {};

TEST_P(SliceCases, OneCallOrNone) {
  const SliceCase& c = GetParam();
  sim->dos_major = c.major;
  sim->dos_minor = 0;
  bios().desqview = c.desqview;
  kit::DetectSystem();
  // Detection makes interrupt calls of its own; clearing the record leaves only those made by
  // ReleaseTimeSlice.
  bios().calls.clear();
  kit::ReleaseTimeSlice();
  auto& calls = bios().calls;
  if (c.vector == 0) {
    EXPECT_TRUE(calls.empty());
    return;
  }
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].vector, c.vector);
  const auto& in = calls[0].in;
  EXPECT_EQ(in.ax, c.ax);
  // The OR is zero only if every one of these registers is zero, so one comparison shows that
  // nothing but AX is passed.
  EXPECT_EQ(in.bx | in.cx | in.dx | in.bp | in.si | in.di | in.ds | in.es | in.flags, 0);
}

// Without DESQview the call starts at major version 5, and version 4 makes none. DESQview takes
// precedence: on DOS 6, which would otherwise get 2F/1680, the call is 15/1000, the same as on DOS
// 4.
INSTANTIATE_TEST_SUITE_P(Multitaskers, SliceCases,
                         ::testing::Values(SliceCase{"Dos4", 4, false, 0, 0}, SliceCase{"Dos5", 5, false, 0x2F, 0x1680},
                                           SliceCase{"Dos622", 6, false, 0x2F, 0x1680},
                                           SliceCase{"DesqViewOnDos4", 4, true, 0x15, 0x1000},
                                           SliceCase{"DesqViewOnDos6", 6, true, 0x15, 0x1000}),
                         [](const auto& info) { return std::string(info.param.name); });

// The counts tell apart asking whether SHARE is loaded and acting on the answer by setting the
// retry count.
struct StartCase {
  const char* name;
  uint8_t major;
  bool share;
  std::size_t share_queries, retry_calls;
};

class KitStartCases : public MachineDetect, public ::testing::WithParamInterface<StartCase> {};

// Kit start-up detects the screen before the system, and sets up sharing
// only on DOS 3 and later.
TEST_P(KitStartCases, DetectionRunsAtKitStart) {
  const StartCase& c = GetParam();
  sim->dos_major = c.major;
  sim->dos_minor = 10;
  bios().share = c.share;
  // A CGA is the adapter that turns SnowCheck on, so the flag shows that start-up really ran the
  // screen detection.
  bios().adapter = Adapter::kCga;
  kit::StartKit();
  EXPECT_TRUE(kit::SnowCheck);
  EXPECT_EQ(kit::DosMajor, c.major);
  EXPECT_EQ(bios().CallsTo(0x2F, 0x1000).size(), c.share_queries);
  EXPECT_EQ(bios().CallsTo(0x21, 0x440B).size(), c.retry_calls);
  auto log = Log();
  // Gives a line's position in the log, or the log's size when it is absent. A missing first line
  // therefore cannot come out as less than the second.
  auto at = [&](const std::string& line) { return std::find(log.begin(), log.end(), line) - log.begin(); };
  EXPECT_LT(at("InitVideo End"), at("Detected DOS V" + std::to_string(c.major) + ".10"));
  EXPECT_LT(at("Checking For DesqView"), at("InitXVDoor Begin"));
}

// On DOS 2 SHARE is present but must not even be asked about, so both counts are 0. DOS 3 asks
// once and sets the retry count once; DOS 6 without SHARE asks once and stops there.
INSTANTIATE_TEST_SUITE_P(DosVersions, KitStartCases,
                         ::testing::Values(StartCase{"Dos2", 2, true, 0, 0}, StartCase{"Dos3", 3, true, 1, 1},
                                           StartCase{"Dos6NoShare", 6, false, 1, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
