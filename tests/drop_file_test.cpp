// DOOR.SYS in its three layouts, and the kit start-up around it.
#include "kit/drop_file.h"
#include "kit/local_ansi.h"
#include "kit/state.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "kit/debug_log.h"
#include "kit/kit_start.h"
#include "platform/runtime.h"
#include "platform/sim/sim_machine.h"
#include "support/drop_files.h"

namespace {

using platform::sim::ScopedSimMachine;

// The caller most cases read: a full GAP file.
std::string Gap(const std::string& port, const std::string& minutes = "45",
                const std::string& name = "JOHN SMITH-JONES") {
  return testing_support::GapDropFile({.port = port,
                                       .rate = "2400",
                                       .name = name,
                                       .location = "Springfield, USA",
                                       .security = "110",
                                       .minutes = minutes,
                                       .graphics = "GR"});
}

std::string Ra200(const std::string& port) {
  std::string lines[32];
  lines[1] = port;
  lines[2] = "14400";
  lines[10] = "JANE DOE";
  lines[11] = "Elsewhere";
  lines[15] = "20";
  lines[19] = "60";
  lines[20] = "NG";
  std::string s;
  for (int i = 1; i <= 31; ++i) s += lines[i] + "\r\n";
  return s;
}

// Feeds one drop file at a time to GetDorinfo and checks the global kit::DoorInfo it fills in. The
// simulated machine lives as long as one test, so files put there by one Read are still present
// for the next Read in the same test.
class DropFile : public ::testing::Test {
 protected:
  void SetUp() override { kit::StartDebugLog(); }
  // Reads C:\BBS\DOOR.SYS with the given content; returns the exit code
  // (-1 when GetDorinfo returned).
  int Read(const std::string& content, const std::string& path = "C:\\BBS") {
    // Empty content writes nothing, so a test can have GetDorinfo meet a missing file, a directory
    // of that name or a file it placed itself.
    if (!content.empty()) sim->fs().PutFile("C:\\BBS\\DOOR.SYS", content);
    int code = platform::RunProgram([&] {
      // DoorInfo is global and outlives a run. Without the reset, a field that this layout doesn't
      // set would still show the previous case's value.
      kit::ResetDoorInfo();
      kit::GetDorinfo(path);
      platform::Halt(-1);
    });
    // An exit code is one byte, so Halt(-1) comes back as FFh and is turned into -1 again. Codes
    // such as 4, 5 and 6 come from GetDorinfo ending the program before it reaches that Halt.
    return code == 0xFF ? -1 : code;
  }
  ScopedSimMachine sim;
};

// One drop file and the DoorInfo fields it must give.
struct LayoutCase {
  const char* what;
  std::string content;
  std::string user, first, location, baud;
  // The port is held counting from 0, so COM2 gives 1. COM1 and a local visit both give 0, and
  // only the local flag tells them apart.
  int time_left, security, port;
  bool local;
  // 1 for the graphics lines GR and G, 0 for NG, A or a missing line.
  int graphics;
};

TEST_F(DropFile, ThreeLayouts) {
  const LayoutCase cases[] = {
      {"GAP remote", Gap("COM2:"), "John Smith-Jones", "John", "Springfield, USA", "2400 BAUD,N,8,1", 45, 110, 1, false,
       1},
      {"GAP local keeps the port", Gap("COM0:"), "John Smith-Jones", "John", "Springfield, USA", "2400 BAUD,N,8,1", 45,
       110, 0, true, 1},
      {"RA 2.00 remote", Ra200("COM2"), "JANE DOE", "JANE", "Elsewhere", "14400 BAUD,N,8,1", 60, 20, 1, false, 0},
      {"RA 2.00 local", Ra200("COM0"), "JANE DOE", "JANE", "Elsewhere", "14400 BAUD,N,8,1", 60, 20, 0, true, 0},
      {"RA 1.11", "JOHN DOE\r\n3\r\n9600\r\n30\r\nG\r\n", "John Doe", "John", "Unknown", "9600 BAUD,N,8,1", 30, 0, 2,
       false, 1},
      {"RA 1.11 local", "SYSOP\r\n0\r\n0\r\n99\r\nA\r\n", "Sysop", "Sysop", "Unknown", "0 BAUD,N,8,1", 99, 0, 0, true,
       0},
      {"COM10: is neither GAP nor RA 2.00", "COM10:\r\n5\r\n", "Com10:", "Com10:", "Unknown", " BAUD,N,8,1", 0, 0, 4,
       false, 0},
      {"minutes with a trailing blank do not convert", Gap("COM1:", "45 "), "John Smith-Jones", "John",
       "Springfield, USA", "2400 BAUD,N,8,1", 0, 110, 0, false, 1},
      {"single-word name, GAP", Gap("COM1:", "10", "SYSOP"), "Sysop", "Sysop", "Springfield, USA", "2400 BAUD,N,8,1",
       10, 110, 0, false, 1},
      {"code page 437 name", Gap("COM1:", "10", "\x83NDR\x90 X"), "Andr\x82 X", "Andr\x82", "Springfield, USA",
       "2400 BAUD,N,8,1", 10, 110, 0, false, 1},
      {"short file: missing lines are empty", "COM1:\n", "", "", "", " BAUD,N,8,1", 0, 0, 0, false, 0},
      {"no line ends at all", "COM3:", "", "", "", " BAUD,N,8,1", 0, 0, 2, false, 0},
      // Port 256 keeps its low 8 bits minus one: FFh, the probe port.
      {"COM10: with port 256", "COM10:\r\n256\r\n\r\n5\r\n", "Com10:", "Com10:", "Unknown", " BAUD,N,8,1", 5, 0, 0xFF,
       false, 0},
      // Minutes are held as TimeLeft can hold them, not wrapped round.
      {"GAP minutes 32768", Gap("COM1:", "32768"), "John Smith-Jones", "John", "Springfield, USA", "2400 BAUD,N,8,1",
       32767, 110, 0, false, 1},
      {"GAP minutes 70000", Gap("COM1:", "70000"), "John Smith-Jones", "John", "Springfield, USA", "2400 BAUD,N,8,1",
       32767, 110, 0, false, 1},
      {"GAP minutes $FFFF", Gap("COM1:", "$FFFF"), "John Smith-Jones", "John", "Springfield, USA", "2400 BAUD,N,8,1",
       32767, 110, 0, false, 1},
      {"GAP minutes -40000", Gap("COM1:", "-40000"), "John Smith-Jones", "John", "Springfield, USA", "2400 BAUD,N,8,1",
       -32767, 110, 0, false, 1},
      {"RA 2.00 minutes 40000", Ra200("COM2").replace(Ra200("COM2").find("\r\n60\r\n"), 6, "\r\n40000\r\n"), "JANE DOE",
       "JANE", "Elsewhere", "14400 BAUD,N,8,1", 32767, 20, 1, false, 0},
      {"RA 1.11 minutes 99999", "JOHN DOE\r\n3\r\n9600\r\n99999\r\nG\r\n", "John Doe", "John", "Unknown",
       "9600 BAUD,N,8,1", 32767, 0, 2, false, 1},
      // The first 64 KiB are read, no more: a location line of 70000 bytes
      // leaves the lines behind it unread (empty).
      {"read stops after 64 KiB", Gap("COM2:").replace(Gap("COM2:").find("Springfield"), 16, std::string(70000, 'L')),
       "John Smith-Jones", "John", std::string(255, 'L'), "2400 BAUD,N,8,1", 0, 0, 1, false, 0},
  };
  for (const auto& c : cases) {
    // An early end of the program would leave DoorInfo half filled, so the test stops here instead
    // of comparing the fields.
    ASSERT_EQ(Read(c.content), -1) << c.what;
    const auto& d = kit::DoorInfo;
    EXPECT_EQ(d.UserName.str(), c.user) << c.what;
    EXPECT_EQ(d.FirstName.str(), c.first) << c.what;
    EXPECT_EQ(d.Location.str(), c.location) << c.what;
    EXPECT_EQ(d.BaudText.str(), c.baud) << c.what;
    // The limits are the same on both sides: 70000 is held at 32767 and -40000 at -32767, not
    // -32768.
    EXPECT_EQ(d.TimeLeft, c.time_left) << c.what;
    EXPECT_EQ(d.Security, c.security) << c.what;
    EXPECT_EQ(d.ComPort, c.port) << c.what;
    EXPECT_EQ(d.LocalMode, c.local) << c.what;
    EXPECT_EQ(d.Graphics, c.graphics) << c.what;
  }
}

TEST_F(DropFile, BadBytesNeverCrash) {
  std::string binary;
  for (int i = 0; i < 2048; ++i) binary.push_back(static_cast<char>(i * 37));
  // None of them has a line 1 of the GAP or RA 2.00 form: each is read as
  // RA 1.11, whose port line does not convert (a local visit), and the
  // name is line 1 proper-cased and cut to 35.
  const struct {
    // The content may hold NUL bytes. A literal with one inside needs its length given, or the
    // string would end at the NUL: CO, NUL, M1:, CR and LF make 8 bytes.
    std::string content;
    std::string name;  // the first case: see below
  } cases[] = {
      {binary, ""},
      {std::string(5000, 'A') + "\r\n" + Gap("COM1:"), "A" + std::string(34, 'a')},
      {std::string("CO\0M1:\r\n", 8), std::string("Co\0m1:", 6)},
      {std::string(1, '\x1A'), ""},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(Read(c.content), -1);
    const auto& d = kit::DoorInfo;
    // The loop variable is a reference into the array, so comparing addresses picks out the first
    // case. With a copy this would not match.
    if (&c == &cases[0]) {
      EXPECT_EQ(d.UserName.size(), 35u);  // the first 146 bytes, up to the Ctrl-Z, cut
    } else {
      EXPECT_EQ(d.UserName.str(), c.name);
    }
    EXPECT_EQ(d.Location.str(), "Unknown");
    EXPECT_EQ(d.BaudText.str(), " BAUD,N,8,1");
    EXPECT_EQ(d.TimeLeft, 0);
    EXPECT_EQ(d.Security, 0);
    EXPECT_TRUE(d.LocalMode);
    EXPECT_EQ(d.Graphics, 0);
  }
}

// Exit code 4 means the directory is there but holds no DOOR.SYS, with or without a trailing
// backslash on the path. Code 6 means the directory itself could not be entered.
TEST_F(DropFile, MissingFileAndBadDirectory) {
  sim->fs().PutDir("C:\\EMPTY");
  EXPECT_EQ(Read("", "C:\\EMPTY"), 4);
  EXPECT_EQ(Read("", "C:\\EMPTY\\"), 4);
  EXPECT_EQ(Read("", "C:\\NOWHERE"), 6);
  // The two lines of the directory check, on the local screen.
  EXPECT_EQ(sim->console().RowText(1), "A Directory Change error has occured trying to locate");
  EXPECT_EQ(sim->console().RowText(2), "C:\\NOWHERE");
  EXPECT_EQ(sim->console().AttrAt(1, 1), 0x0F);
  EXPECT_EQ(sim->console().AttrAt(2, 1), 0x0A);
  // The pause that leaves the message on the screen is counted by the simulated clock.
  EXPECT_EQ(sim->sim_clock().delayed_ms(), 2000u);
}

TEST_F(DropFile, EmptyPathReadsTheCurrentDirectory) {
  sim->fs().PutFile("C:\\door.sys", Gap("COM0:"));
  // Set after SetUp has started the log and before Read, so that GetDorinfo runs with debug lines
  // switched on.
  kit::DebugOn = true;
  EXPECT_EQ(Read("", ""), -1);
  EXPECT_EQ(kit::DoorInfo.UserName.str(), "John Smith-Jones");
  std::string log = sim->fs().FileContent("C:\\DOOR\\DEBUG001.XVD").value_or("");
  // The line naming the searched path belongs to a visit with a path given; an empty one goes
  // straight to the current directory.
  EXPECT_EQ(log.find("Looking for"), std::string::npos);
}

TEST_F(DropFile, DirectoryInsteadOfDropFileIsARunTimeError) {
  // Putting the directory here also makes C:\BBS, so the directory check passes and the failure
  // comes from opening DOOR.SYS. Error 5 is DOS's access denied.
  sim->fs().PutDir("C:\\BBS\\DOOR.SYS");
  EXPECT_EQ(Read(""), 5);
  // Tells a run-time error from a plain Halt with the same code.
  EXPECT_TRUE(platform::ErrorPending());
}

TEST_F(DropFile, DebugLinesInOrder) {
  kit::DebugOn = true;
  ASSERT_EQ(Read(Ra200("COM2")), -1);
  std::string log = *sim->fs().FileContent("C:\\DOOR\\DEBUG001.XVD");
  const char* expected[] = {"Looking for C:\\BBS\\door.sys",
                            "Door.Sys is RemoteAccess 2.00 Style",
                            "Port : |COM2|",
                            "Err  : 0",
                            "Succesfully read Door.Sys",
                            "Comm Port : 2",
                            "GetDorinfo completed successfully!"};
  // Each search starts at the previous hit, which checks the order while allowing other lines in
  // between.
  std::size_t at = 0;
  for (const char* line : expected) {
    // The blanks in front and the CR LF behind pin down the whole message: "Comm Port : 2" would
    // not match a line ending in 25.
    std::size_t found = log.find(std::string("   ") + line + "\r\n", at);
    ASSERT_NE(found, std::string::npos) << line << "\n" << log;
    at = found;
  }
  // The prefix is the simulated machine's starting date and time with hundredths. The 28th
  // character, L, is already the first letter of "Looking for".
  EXPECT_EQ(log.substr(0, 28), " % 03-15-95  14:05:09.38   L");
}

// ---- kit start-up ----

class KitStart : public ::testing::Test {
 protected:
  // Runs the kit's start-up as a program and returns -1 when it came through, or the exit code
  // when it ended early.
  int Start(std::vector<std::string> args, std::vector<std::string> env = {}) {
    sim->proc().args = std::move(args);
    // Replaces the whole environment, so a variable set for one case is gone in the next.
    sim->proc().env = std::move(env);
    int code = platform::RunProgram([] {
      kit::StartDebugLog();
      kit::StartLocalAnsi();
      kit::StartKit();
      platform::Halt(-1);
    });
    return code == 0xFF ? -1 : code;
  }
  // The node is the three-digit text used in the log's file name. Without a log the result is
  // empty.
  std::string Log(const std::string& node = "001") {
    return sim->fs().FileContent("C:\\DOOR\\DEBUG" + node + ".XVD").value_or("");
  }
  ScopedSimMachine sim;
};

// Numbers are padded to three digits and cut after three, so 1234 gives 123. The last of several
// switches wins, and a bare /N gives an empty node rather than the default 001.
TEST_F(KitStart, NodeParameter) {
  struct Case {
    std::vector<std::string> args;
    const char* node;
  };
  const Case cases[] = {
      {{"C:\\BBS", "/N2"}, "002"}, {{"/n12"}, "012"}, {{"/N123"}, "123"}, {{"/N1234"}, "123"}, {{"/N"}, ""},
      {{"/N5", "/N7"}, "007"},     {{}, "001"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(Start(c.args), -1);
    EXPECT_EQ(kit::NodeText.str(), c.node);
  }
}

// The switch counts in all capitals or all small letters, but not as /Debug. Of the values tried,
// on and On switch a setting on; YES and an empty value do not.
TEST_F(KitStart, DebugSwitchAndEnvironment) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    bool debug, outbuff;
  };
  const Case cases[] = {
      {{"/DEBUG"}, {}, true, false},      {{"/debug"}, {}, true, false},          {{"/Debug"}, {}, false, false},
      {{}, {"XV_DEBUG=on"}, true, false}, {{}, {"XV_DEBUG=YES"}, false, false},   {{}, {"OUTBUFF=On"}, false, true},
      {{}, {"OUTBUFF="}, false, false},   {{}, {"RASEM=C:\\DOOR"}, false, false},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(Start(c.args, c.env), -1);
    // The cases share one process, so this also checks that a start without the switch turns off
    // what an earlier case turned on.
    EXPECT_EQ(kit::DebugOn, c.debug);
    EXPECT_EQ(kit::OutBuff, c.outbuff);
  }
  EXPECT_EQ(Start({}, {"RASEM=C:\\NOPE"}), 6);
}

TEST_F(KitStart, DebugLogLinesAndNotice) {
  // The debug switch stands before the node here, because the GetThisNode line is logged while the
  // parameters are read.
  ASSERT_EQ(Start({"/DEBUG", "/N4"}), -1);
  std::string log = Log("004");
  const char* expected[] = {"GetThisNode = 004", "GetEnvironment Begin", "GetEnvironment End",
                            "InitXVDoor Begin",  "InitXVDoor End",       "XVDoor Unit Initialization Complete"};
  std::size_t at = 0;
  for (const char* line : expected) {
    std::size_t found = log.find(std::string("   ") + line + "\r\n", at);
    ASSERT_NE(found, std::string::npos) << line << "\n" << log;
    at = found;
  }
  EXPECT_EQ(sim->console().RowText(1), "Debugging Log enabled - DEBUG004.XVD");
  EXPECT_EQ(sim->console().AttrAt(1, 1), 0x0F);
  EXPECT_EQ(sim->sim_clock().delayed_ms(), 2000u);
  EXPECT_EQ(kit::StartDate.str(), "03-15-95");
  EXPECT_EQ(kit::StartTime.str(), "14:05:09");
  EXPECT_EQ(kit::ErrorLogBase.str(), "ERROR");
  // In DOS's open modes 42h is read and write access with sharing that denies nothing to others.
  EXPECT_EQ(platform::FileMode, 0x42);
}

TEST_F(KitStart, NodeLineNeedsTheSwitchFirstAndRunsAppend) {
  ASSERT_EQ(Start({"/N4", "/DEBUG"}), -1);
  // With /N4 first, debugging was still off when the node was read, so that line is missing.
  EXPECT_EQ(Log("004").find("GetThisNode"), std::string::npos);
  std::size_t first = Log("004").size();
  ASSERT_EQ(Start({"/N4", "/DEBUG"}), -1);
  // The second run writes the same lines, with date and time of fixed width, so appending exactly
  // doubles the size. A log started afresh would keep the first size.
  EXPECT_EQ(Log("004").size(), 2 * first);
}

}  // namespace
