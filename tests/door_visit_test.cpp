// Whole visits on the sim PC: first-time and returning callers, local and
// remote, the offer, the protocol menu and what is stored afterwards.
#include <gtest/gtest.h>

#include "door/door_main.h"
#include "door/transfer.h"
#include "door/user_file.h"
#include "kit/state.h"
#include "launcher/shell_syntax.h"
#include "platform/dos_names.h"
#include "platform/runtime.h"
#include "platform/sim/sim_exec.h"
#include "platform/sim/sim_machine.h"
#include "support/drop_files.h"
#include "support/user_records.h"

namespace {

using platform::sim::ScopedSimMachine;

// The visit's caller: an ANSI caller at 2400 with security 10.
testing_support::GapLines VisitCaller(const std::string& port) {
  return {.port = port, .rate = "2400", .security = "10", .graphics = "GR"};
}

std::string Record(const std::string& name, uint16_t year, uint8_t protocol = '?') {
  return testing_support::UserRecordBytes(name, protocol, year);
}

class Visit : public ::testing::Test {
 protected:
  void SetUp() override { Prepare(); }
  void Prepare() {
    auto& fs = sim->fs();
    fs.PutFile("C:\\DOS\\COMMAND.COM", "");
    sim->proc().SetEnv("COMSPEC", "C:\\DOS\\COMMAND.COM");
    fs.PutFile("C:\\WORK\\QZDOOR.CFG",
               "C:\\LIST\r\nQZLIST*.*\r\nC:\\COPY\\\r\nDSX *P *B\r\nDSY *P *B\r\nDSZ port *P speed "
               "*B\r\nC:\\DEMO\\VELDDEMO.ZIP\r\n");
    fs.PutFile("C:\\WORK\\QZNEWUSE.ASC", "Welcome, \x06W!\r\n");
    fs.PutFile("C:\\LIST\\QZLIST01.TXT", "one", platform::attr::kArchive, platform::PackDosDate(1995, 3, 1), 0);
    fs.PutFile("C:\\LIST\\QZLIST02.TXT", "two", platform::attr::kArchive, platform::PackDosDate(1995, 3, 2), 0);
    fs.PutDir("C:\\COPY");
    ASSERT_EQ(sim->files().ChangeDir("C:\\WORK"), 0);
    sim->proc().args = {"C:\\BBS"};
  }
  void Caller(const std::string& port) {
    sim->fs().PutFile("C:\\BBS\\DOOR.SYS", testing_support::GapDropFile(VisitCaller(port)));
  }
  void Remote(const std::string& keys) {
    Caller("COM1:");
    sim->fossil().loaded = true;
    sim->fossil().Receive(keys);
  }
  int RunDoor() { return platform::RunProgram(door::DoorProgram); }
  std::vector<std::string> Tails() {
    std::vector<std::string> t;
    for (const auto& r : sim->sim_dos().children().runs) t.push_back(r.tail);
    return t;
  }
  door::UserRecord StoredRecord(std::size_t index = 0) {
    std::string users = sim->fs().FileContent("C:\\WORK\\QZUSERS.DAT").value_or("");
    EXPECT_GE(users.size(), (index + 1) * door::kUserRecSize);
    if (users.size() < (index + 1) * door::kUserRecSize) return {};
    return door::DecodeUserRec(reinterpret_cast<const uint8_t*>(users.data()) + index * door::kUserRecSize);
  }
  bool ScreenHas(const std::string& text) {
    for (int r = 1; r <= 25; ++r)
      if (sim->console().RowText(r).find(text) != std::string::npos) return true;
    return false;
  }
  ScopedSimMachine sim;
};

TEST_F(Visit, LocalFirstTimeCallerCopiesEveryListingInOrder) {
  Caller("COM0:");
  sim->keyboard().Push("Y");
  sim->sim_clock().Set(1995, 3, 15, 14, 30, 17);
  EXPECT_EQ(RunDoor(), 0);
  EXPECT_EQ(Tails(), (std::vector<std::string>{"/c copy C:\\LIST\\QZLIST01.TXT C:\\COPY",
                                               "/c copy C:\\LIST\\QZLIST02.TXT C:\\COPY"}));
  door::UserRecord r = StoredRecord();
  EXPECT_EQ(r.Name.str(), "John Doe");
  EXPECT_EQ(r.LastDownload.Year, 1995);
  EXPECT_EQ(r.LastDownload.Month, 3);
  EXPECT_EQ(r.LastDownload.Day, 15);
  EXPECT_EQ(r.LastDownload.Hour, 14);
  EXPECT_EQ(r.Protocol, '?');
  EXPECT_TRUE(ScreenHas("VELDRIN[tm] Download - Terminate - Normal termination"));
}

TEST_F(Visit, AnswerNoStoresNothing) {
  Caller("COM0:");
  sim->fs().PutFile("C:\\WORK\\QZUSERS.DAT", Record("John Doe", 1995));
  sim->keyboard().Push("n");
  EXPECT_EQ(RunDoor(), 0);
  EXPECT_TRUE(Tails().empty());
  EXPECT_EQ(StoredRecord().LastDownload.Month, 1);
}

TEST_F(Visit, NothingNewAsksNothing) {
  Caller("COM0:");
  sim->fs().PutFile("C:\\WORK\\QZUSERS.DAT", Record("John Doe", 1996));
  EXPECT_EQ(RunDoor(), 0);  // no key queued: a question would read one
  EXPECT_TRUE(ScreenHas("You have no updated listings waiting."));
  EXPECT_TRUE(Tails().empty());
}

TEST_F(Visit, RemoteFirstTimeCallerGetsTheDemonstrationThenTheListings) {
  Remote("YqxYz");  // demo: yes; menu: q (again), x; offer: yes; menu: z
  std::vector<std::string> lists;
  sim->sim_dos().children().script = [&](const platform::ChildRequest&) {
    lists.push_back(sim->fs().FileContent("C:\\WORK\\QZDOOR.BEW").value_or("<none>"));
    return platform::ChildOutcome{};
  };
  EXPECT_EQ(RunDoor(), 0);
  EXPECT_EQ(Tails(), (std::vector<std::string>{"/c DSX 1 2400", "/c DSZ port 1 speed 2400"}));
  ASSERT_EQ(lists.size(), 2u);
  EXPECT_EQ(lists[0], "C:\\DEMO\\VELDDEMO.ZIP\r\n");
  EXPECT_EQ(lists[1], "C:\\LIST\\QZLIST01.TXT\r\nC:\\LIST\\QZLIST02.TXT\r\n");
  EXPECT_EQ(StoredRecord().LastDownload.Year, 1995);
  EXPECT_EQ(StoredRecord().LastDownload.Month, 3);
  EXPECT_NE(sim->fossil().sent.find("Welcome, John!"), std::string::npos);
  // The menu was drawn twice: once for q, once more before x.
  std::string sent = sim->fossil().sent;
  std::size_t first = sent.find("Please choose a protocol");
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(sent.find("Please choose a protocol", first + 1), std::string::npos);
}

TEST_F(Visit, StoredProtocolSkipsTheMenu) {
  Remote("Y");
  sim->fs().PutFile("C:\\WORK\\QZUSERS.DAT", Record("John Doe", 1995, 'y'));
  EXPECT_EQ(RunDoor(), 0);
  EXPECT_EQ(Tails(), (std::vector<std::string>{"/c DSY 1 2400"}));
  EXPECT_EQ(sim->fossil().sent.find("Please choose a protocol"), std::string::npos);
  EXPECT_EQ(StoredRecord().Protocol, 'y');
  EXPECT_EQ(StoredRecord().LastDownload.Month, 3);
}

TEST_F(Visit, OnlyLettersPickAProtocol) {
  Remote(
      "Y\x98q"
      "Z");  // a y-diaeresis is no Y: the menu is drawn again
  sim->fs().PutFile("C:\\WORK\\QZUSERS.DAT", Record("John Doe", 1995, 0x98));
  EXPECT_EQ(RunDoor(), 0);
  EXPECT_EQ(Tails(), (std::vector<std::string>{"/c DSZ port 1 speed 2400"}));
}

TEST_F(Visit, DemonstrationDeclinedStoresNothingOnNo) {
  Remote("NN");
  EXPECT_EQ(RunDoor(), 0);
  EXPECT_TRUE(Tails().empty());
  EXPECT_EQ(StoredRecord().LastDownload.Year, 1995);
  EXPECT_EQ(StoredRecord().LastDownload.Month, 1);
}

// What a child's end means for the caller's record: only a program that
// ran and ended with 0 has sent anything.
struct ChildEndCase {
  const char* name;
  platform::ChildOutcome outcome;
  bool stored;
  bool logged;  // ERROR001.LOG names the command: it never started
};

TEST_F(Visit, OnlyASuccessfulProtocolProgramStoresTheDate) {
  const ChildEndCase cases[] = {
      {"exit 0", {}, true, false},
      {"cancelled by the caller (exit 123)", {0, platform::child_end::kNormal, 123}, false, false},
      {"ended by a signal", {0, platform::child_end::kCriticalError, 15}, false, false},
      {"program not found", {2, 0, 0}, false, true},
  };
  for (const auto& c : cases) {
    sim.Reset();
    Prepare();
    sim->fs().PutDir("C:\\DOOR");
    Remote("Y");
    sim->fs().PutFile("C:\\WORK\\QZUSERS.DAT", Record("John Doe", 1995, 'Z'));
    sim->sim_dos().children().script = [&](const platform::ChildRequest&) { return c.outcome; };
    EXPECT_EQ(RunDoor(), 0) << c.name;  // the visit itself went normally
    EXPECT_EQ(Tails(), (std::vector<std::string>{"/c DSZ port 1 speed 2400"})) << c.name;
    EXPECT_EQ(StoredRecord().LastDownload.Month, c.stored ? 3 : 1) << c.name;
    std::string log = sim->fs().FileContent("C:\\DOOR\\ERROR001.LOG").value_or("");
    EXPECT_EQ(log.find("Command could not be started (0302): DSZ port 1 speed 2400") != std::string::npos, c.logged)
        << c.name << ": " << log;
  }
}

TEST_F(Visit, OneFailedLocalCopyStoresNothing) {
  Caller("COM0:");
  sim->fs().PutFile("C:\\WORK\\QZUSERS.DAT", Record("John Doe", 1995));
  sim->keyboard().Push("Y");
  int run = 0;
  sim->sim_dos().children().script = [&](const platform::ChildRequest&) {
    platform::ChildOutcome out;
    if (++run == 2) out.code = 1;  // "copy" failed on the second listing
    return out;
  };
  EXPECT_EQ(RunDoor(), 0);
  EXPECT_EQ(Tails().size(), 2u);
  EXPECT_EQ(StoredRecord().LastDownload.Month, 1);
}

TEST_F(Visit, TimeRunningOutDuringTheCopiesStillEndsNormallyWithTheDateStored) {
  sim->fs().PutFile("C:\\BBS\\DOOR.SYS", [] {
    auto g = VisitCaller("COM0:");
    g.minutes = "2";
    return testing_support::GapDropFile(g);
  }());
  sim->fs().PutFile("C:\\WORK\\QZUSERS.DAT", Record("John Doe", 1995));
  sim->fs().PutDir("C:\\DOOR");
  sim->keyboard().Push("Y");
  sim->sim_clock().Set(1995, 3, 15, 14, 30, 17);
  // Each copy takes two minutes: the caller's last one is gone after the first.
  sim->sim_dos().children().script = [&](const platform::ChildRequest&) {
    sim->sim_clock().Advance(120000);
    return platform::ChildOutcome{};
  };
  EXPECT_EQ(RunDoor(), 0);
  EXPECT_EQ(Tails().size(), 2u);  // every listing copied
  EXPECT_EQ(StoredRecord().LastDownload.Day, 15);
}

// The watch's first tick charges the minute the door started in. A plain
// caller's first tick is the welcome file's first offer, so a time left
// shown after it on the first line is one less than the drop file's; an
// ANSI caller had a tick with the first colour; a local visit sends
// nothing, so no tick comes before the file.
TEST_F(Visit, TheWelcomeFileShowsTheTimeLeftAsTheFirstTickLeftIt) {
  struct Case {
    const char* name;
    const char* port;
    const char* graphics;
    const char* shown;
  };
  const Case cases[] = {
      {"plain caller", "COM1:", "", "You have 29 minutes left."},
      {"ANSI caller", "COM1:", "GR", "You have 29 minutes left."},
      {"local visit", "COM0:", "", "You have 30 minutes left."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim.Reset();
    Prepare();
    sim->fs().PutFile("C:\\WORK\\QZNEWUSE.ASC", "You have \x0BO minutes left.\r\n");
    sim->fs().PutFile("C:\\BBS\\DOOR.SYS", testing_support::GapDropFile({.port = c.port, .graphics = c.graphics}));
    sim->sim_clock().Set(1995, 3, 15, 10, 0, 40);
    const bool local = std::string(c.port) == "COM0:";
    if (local) {
      sim->keyboard().Push("N");
    } else {
      sim->fossil().loaded = true;
      sim->fossil().Receive("NN");
    }
    EXPECT_EQ(RunDoor(), 0);
    if (!local) {
      EXPECT_NE(sim->fossil().sent.find(c.shown), std::string::npos) << sim->fossil().sent;
    }
    EXPECT_TRUE(ScreenHas(c.shown));
  }
}

// A transfer that ran past the caller's last minute still ends the visit
// normally once the date is stored: the caller got every file.
TEST_F(Visit, ATransferPastTheLastMinuteEndsNormallyWithTheDateStored) {
  sim->fs().PutFile("C:\\BBS\\DOOR.SYS", [] {
    auto g = VisitCaller("COM1:");
    g.minutes = "2";
    return testing_support::GapDropFile(g);
  }());
  sim->fs().PutFile("C:\\WORK\\QZUSERS.DAT", Record("John Doe", 1995, 'Z'));
  sim->fossil().loaded = true;
  sim->fossil().Receive("Y");
  sim->fs().PutDir("C:\\DOOR");
  sim->proc().args = {"C:\\BBS", "/DEBUG"};
  sim->sim_clock().Set(1995, 3, 15, 14, 30, 17);
  sim->sim_dos().children().script = [&](const platform::ChildRequest&) {
    sim->sim_clock().Advance(5 * 60000);
    return platform::ChildOutcome{};
  };
  EXPECT_EQ(RunDoor(), 0);
  // The debug log holds the design's lines only: the child's result is a
  // host's addition.
  std::string log = sim->fs().FileContent("C:\\DOOR\\DEBUG001.XVD").value_or("");
  EXPECT_NE(log.find("GetEnvironment Begin"), std::string::npos) << log;
  EXPECT_EQ(log.find("RunCommand result"), std::string::npos) << log;
  EXPECT_EQ(Tails(), (std::vector<std::string>{"/c DSZ port 1 speed 2400"}));
  EXPECT_EQ(StoredRecord().LastDownload.Day, 15);
  EXPECT_EQ(StoredRecord().LastDownload.Hour, 14);
  EXPECT_EQ(StoredRecord().LastDownload.Min, 35);
  EXPECT_FALSE(sim->fs().Exists("C:\\DOOR\\ERROR001.ERR"));
}

TEST_F(Visit, ToldToEndDuringTheTransferEndsAsCarrierLostWithoutTheDate) {
  sim->fs().PutDir("C:\\DOOR");
  Remote("Y");
  sim->fs().PutFile("C:\\WORK\\QZUSERS.DAT", Record("John Doe", 1995, 'Z'));
  sim->sim_dos().children().script = [&](const platform::ChildRequest&) {
    sim->proc().end_requested = true;  // the host's SIGTERM, say
    return platform::ChildOutcome{0, platform::child_end::kCriticalError, 15};
  };
  EXPECT_EQ(RunDoor(), 1);
  EXPECT_EQ(StoredRecord().LastDownload.Month, 1);
  EXPECT_NE(sim->fs().FileContent("C:\\DOOR\\ERROR001.ERR").value_or("").find("Carrier Lost"), std::string::npos);
}

TEST_F(Visit, ALocalVisitToldToEndEndsAsCarrierLost) {
  Caller("COM0:");
  sim->fs().PutFile("C:\\WORK\\QZUSERS.DAT", Record("John Doe", 1995));
  sim->fs().PutDir("C:\\DOOR");
  sim->proc().end_requested = true;
  EXPECT_EQ(RunDoor(), 1);
  EXPECT_TRUE(Tails().empty());
  EXPECT_EQ(sim->sim_clock().delayed_ms(), 0u);  // no pause to read the line: the system wants the node back
}

TEST(BuildCommand, Placeholders) {
  ScopedSimMachine sim;
  kit::ResetDoorInfo();
  kit::DoorInfo.ComPort = 1;
  kit::DoorInfo.BaudText = "2400 BAUD,N,8,1";
  struct Case {
    const char* templ;
    const char* command;
  };
  const Case cases[] = {
      {"DSZ port *P speed *B sz @QZDOOR.BEW", "DSZ port 2 speed 2400 sz @QZDOOR.BEW"},
      {"*p*b", "22400"},
      {"**P", "P"},
      {"a*xb", "ab"},
      {"end*", "end"},
      {"****************************************************************", ""},
      {"no placeholders", "no placeholders"},
  };
  for (const auto& c : cases) EXPECT_EQ(door::BuildCommand(c.templ), c.command) << c.templ;
  kit::DoorInfo.BaudText = "2400";
  EXPECT_EQ(door::BuildCommand("x*By"), "xy");
  kit::DoorInfo.BaudText = "12345678901234 BAUD";
  EXPECT_EQ(door::BuildCommand("*B"), "1234567890");
  // Only the rate's leading digits: what follows them in DOOR.SYS's rate
  // line is no part of a command.
  const Case rates[] = {
      {";touch\tPWN BAUD,N,8,1", "sz --speed= x"},  {"38400;touch\tPWN BAUD,N,8,1", "sz --speed=38400 x"},
      {"$(reboot) BAUD,N,8,1", "sz --speed= x"},    {"9600\t`id` BAUD,N,8,1", "sz --speed=9600 x"},
      {"115200 BAUD,N,8,1", "sz --speed=115200 x"},
  };
  for (const auto& c : rates) {
    kit::DoorInfo.BaudText = c.templ;
    EXPECT_EQ(door::BuildCommand("sz --speed=*B x"), c.command) << c.templ;
  }
}

TEST(CopyCommand, DosFormAndQuotedHostForm) {
  {
    ScopedSimMachine sim;
    EXPECT_EQ(door::CopyCommand("C:\\LIST\\A.TXT", "C:\\COPY"), "copy C:\\LIST\\A.TXT C:\\COPY");
    EXPECT_EQ(door::CopyCommand("C:\\LIST\\A.TXT", ""), "copy C:\\LIST\\A.TXT ");
  }
  EXPECT_EQ(launcher::ShellQuote("a;rm -rf x"), "'a;rm -rf x'");
  EXPECT_EQ(launcher::ShellQuote("it's \"x\" $(y)"), "'it'\\''s \"x\" $(y)'");
}

}  // namespace
