// The listing scan: stamps, the minute rule, and QZDOOR.BEW on both machines.
#include "door/listing_scan.h"

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "door/door_config.h"
#include "door/door_state.h"
#include "kit/debug_log.h"
#include "kit/state.h"
#include "platform/dos.h"
#include "platform/dos_names.h"
#include "platform/machine.h"
#include "platform/runtime.h"
#include "support/backend.h"

namespace {

using door::DateTime;
using platform::PackDosDate;
using platform::PackDosTime;
using testing_support::BackendTest;

// Checks the listing scan from its arithmetic up to the file it writes. Two tables test
// UnpackStamp and IsNewer alone; the Scan fixture then runs ScanListings on the simulated machine
// and on the host, with a last download at 10:30 on 1 March 2024. Tests place files with chosen
// stamps, run the scan and compare QZDOOR.BEW, NewCount and sometimes the debug log. The door's
// settings and counters are globals, so SetUp resets them before each test.
TEST(ListingStamp, UnpacksTheDosWords) {
  // DOS keeps seconds in steps of two, so 31 comes back as 30. With all bits set, the year is 1980
  // + 127 = 2107 and the seconds are 31 * 2 = 62; nothing is clamped.
  struct Case {
    uint16_t date, time;
    DateTime want;
  } cases[] = {
      {PackDosDate(1980, 1, 1), PackDosTime(0, 0, 0), {1980, 1, 1, 0, 0, 0}},
      {PackDosDate(2024, 2, 29), PackDosTime(23, 59, 58), {2024, 2, 29, 23, 59, 58}},
      {PackDosDate(2107, 12, 31), PackDosTime(13, 7, 31), {2107, 12, 31, 13, 7, 30}},
      {0xFFFF, 0xFFFF, {2107, 15, 31, 31, 63, 62}},  // out-of-range fields come through as stored
  };
  for (const auto& c : cases) EXPECT_EQ(door::UnpackStamp(c.date, c.time), c.want) << c.date << " " << c.time;
}

TEST(ListingStamp, NewerToTheMinute) {
  // Fields are compared from the year down to the minute and seconds are left out. So 10:30:58 is
  // not newer than 10:30:00, while 10:31:00 is newer than 10:30:59 although only a second has
  // passed.
  struct Case {
    const char* what;
    DateTime file, last;
    bool newer;
  } cases[] = {
      {"first-time caller", {1995, 1, 1, 0, 1, 0}, {1995, 1, 1, 0, 0, 0}, true},
      {"same minute, later second", {2024, 3, 1, 10, 30, 58}, {2024, 3, 1, 10, 30, 0}, false},
      {"one minute later", {2024, 3, 1, 10, 31, 0}, {2024, 3, 1, 10, 30, 59}, true},
      {"earlier in the day", {2024, 3, 1, 10, 5, 0}, {2024, 3, 1, 10, 30, 0}, false},
      {"year decides before month and day", {2024, 1, 5, 0, 0, 0}, {2023, 12, 31, 23, 59, 0}, true},
      {"older year, later month", {2023, 12, 31, 23, 59, 0}, {2024, 1, 1, 0, 0, 0}, false},
      {"hour decides", {2024, 3, 1, 11, 0, 0}, {2024, 3, 1, 10, 59, 0}, true},
      {"equal", {2024, 3, 1, 10, 30, 0}, {2024, 3, 1, 10, 30, 0}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(door::IsNewer(c.file, c.last), c.newer) << c.what;
}

class Scan : public BackendTest {
 protected:
  void SetUp() override {
    // The base class comes first: Dir, In and MakeDir below depend on the backend it sets up.
    BackendTest::SetUp();
    door::ResetDoorState();
    door::ResetDoorConfig();
    door::ResetUserFile();
    kit::StartDebugLog();
    kit::ProgDir = kit::LogDir = Dir() + Sep();
    kit::DebugOn = true;
    MakeDir("LIST");
    // The scan puts file names directly behind ListDir, so the separator at its end is required.
    door::DoorConfig.ListDir = In("LIST") + Sep();
    door::DoorConfig.ListMask = "QZLIST*.*";
    // The dividing line for all the stamps in these tests.
    door::UserRec.LastDownload = {2024, 3, 1, 10, 30, 0};
  }
  // Writing a file gives it the current time, so the stamp is set afterwards through a second,
  // read-write open. A failed ASSERT leaves only this helper, not the calling test.
  void Listing(const std::string& name, uint16_t date, uint16_t time) {
    Put("LIST/" + name, "listing");
    auto& files = platform::M().files();
    uint16_t h = 0;
    ASSERT_EQ(files.Open(In("LIST/" + name), 2, h), 0);
    ASSERT_EQ(files.SetFileStamp(h, date, time), 0);
    ASSERT_EQ(files.Close(h), 0);
  }
  // Hidden means the DOS attribute on the simulated machine and a leading dot on the host. The
  // 2030 stamp makes the file newer than the last download, so its age can never be what keeps it
  // out.
  void Hidden(const std::string& name) {
    if (IsSim()) {
      sim_->fs().PutFile(In("LIST/" + name), "x", platform::attr::kHidden, PackDosDate(2030, 1, 1), 0);
    } else {
      Listing("." + name, PackDosDate(2030, 1, 1), 0);
    }
  }
  // RunProgram turns the end of the scan into an exit code: 0 for a normal return, or the DOS
  // error that stopped it.
  int RunScan() { return platform::RunProgram(door::ScanListings); }
  // The list's lines, sorted on the host, whose directory order is its own.
  std::vector<std::string> Lines() {
    std::string le = platform::M().conventions().line_end;
    std::string all = Get("QZDOOR.BEW");
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < all.size()) {
      std::size_t end = all.find(le, at);
      EXPECT_NE(end, std::string::npos) << "every line ends with the line end";
      // The search result must not be used further when there is no line end: adding to npos wraps
      // round to a small number, and the loop would start over without end.
      if (end == std::string::npos) break;
      lines.push_back(all.substr(at, end - at));
      at = end + le.size();
    }
    // The simulated machine's order is left alone, so comparisons there also check the order.
    if (!IsSim()) std::sort(lines.begin(), lines.end());
    return lines;
  }
  std::string Path(const std::string& name) { return In("LIST/" + name); }
  // The day of the last download, so that for files with this date the time of day decides.
  const uint16_t kMar1 = PackDosDate(2024, 3, 1);
};

TEST_P(Scan, ListsTheFilesNewerThanTheLastDownload) {
  Listing("QZLIST01.TXT", kMar1, PackDosTime(10, 31, 0));   // a minute later
  Listing("QZLIST02.TXT", kMar1, PackDosTime(10, 30, 58));  // same minute
  Listing("QZLIST03.TXT", kMar1, PackDosTime(10, 5, 0));    // earlier
  Listing("QZLIST04.TXT", PackDosDate(2024, 3, 2), 0);      // next day
  Listing("OTHER.TXT", PackDosDate(2030, 1, 1), 0);         // not a listing
  MakeDir("LIST/QZLISTSB");                                 // a directory
  // Stamped later than the last download, like OTHER.TXT, so a rule other than age has to exclude
  // it.
  Hidden("QZLIST05.TXT");
  ASSERT_EQ(RunScan(), 0);
  EXPECT_EQ(door::NewCount, 2);
  EXPECT_EQ(Lines(), (std::vector<std::string>{Path("QZLIST01.TXT"), Path("QZLIST04.TXT")}));
}

TEST_P(Scan, HiddenFilesAreNeitherCountedNorListedWhateverTheMask) {
  // This mask rules nothing out by name. With QZLIST*.* the host's leading dot would already fail
  // to match, and the hidden rule would go untested.
  door::DoorConfig.ListMask = "*.*";
  Listing("SHOWN.TXT", PackDosDate(2030, 1, 1), 0);
  Hidden("SECRET.TXT");
  ASSERT_EQ(RunScan(), 0);
  EXPECT_EQ(door::NewCount, 1);
  EXPECT_EQ(Lines(), std::vector<std::string>{Path("SHOWN.TXT")});
}

TEST_P(Scan, SimListsInDirectoryOrder) {
  if (!IsSim()) GTEST_SKIP() << "the host's directory order is the file system's";
  // Created out of alphabetical order, so a scan that sorted its result would be noticed.
  for (const char* n : {"QZLIST09.TXT", "QZLIST01.TXT", "QZLIST05.TXT"}) Listing(n, PackDosDate(2025, 1, 1), 0);
  ASSERT_EQ(RunScan(), 0);
  std::string le = platform::M().conventions().line_end;
  EXPECT_EQ(Get("QZDOOR.BEW"), Path("QZLIST09.TXT") + le + Path("QZLIST01.TXT") + le + Path("QZLIST05.TXT") + le);
}

TEST_P(Scan, NothingToListLeavesAnEmptyFile) {
  struct Case {
    const char* what;
    std::string dir, mask;
  } cases[] = {
      {"no such directory", In("NOWHERE") + Sep(), "QZLIST*.*"},
      {"mask matches nothing", In("LIST") + Sep(), "NONE*.*"},
      {"empty mask", In("LIST") + Sep(), ""},
  };
  // A file that would be listed under the usual settings, so each empty result is due to the
  // directory or the mask of its case.
  Listing("QZLIST01.TXT", PackDosDate(2030, 1, 1), 0);
  for (const auto& c : cases) {
    // Old text shows that the scan empties the file even when it has nothing to write.
    Put("QZDOOR.BEW", "old contents\r\n");
    // The scan adds to NewCount and does not set it, so it has to start from 0 here.
    door::NewCount = 0;
    door::DoorConfig.ListDir = c.dir;
    door::DoorConfig.ListMask = c.mask;
    ASSERT_EQ(RunScan(), 0) << c.what;
    EXPECT_EQ(door::NewCount, 0) << c.what;
    // Asked separately from the contents, so that a missing file cannot pass for an empty one.
    EXPECT_TRUE(Exists("QZDOOR.BEW")) << c.what;
    EXPECT_EQ(Get("QZDOOR.BEW"), "") << c.what;
  }
}

TEST_P(Scan, NamesWithBlanksAndLowerCaseAreListedAsTheyAre) {
  // The host name also checks that an upper-case mask matches lower-case letters, and that the
  // name is then written in its own case.
  const std::string blank = IsSim() ? "QZ LIST1.TXT" : "qzlist 15.txt";
  door::DoorConfig.ListMask = IsSim() ? "QZ*.*" : "QZLIST*.*";
  Listing(blank, PackDosDate(2030, 1, 1), 0);
  ASSERT_EQ(RunScan(), 0);
  EXPECT_EQ(door::NewCount, 1);
  EXPECT_EQ(Lines(), std::vector<std::string>{Path(blank)});
}

// QZDOOR.BEW holds one path per line, so a name with a break in it would be read back as two
// paths. The log shows control characters in caret form, CR as ^M and LF as ^J, which keeps each
// message on one line.
TEST_P(Scan, NamesWithALineBreakAreSkipped) {
  if (IsSim()) GTEST_SKIP() << "DOS names hold no line breaks";
  Listing("QZLIST01.TXT", PackDosDate(2030, 1, 1), 0);
  Listing("QZLIST02\r\n.TXT", PackDosDate(2030, 1, 1), 0);
  Listing("QZLIST03\n.TXT", PackDosDate(2030, 1, 1), 0);
  ASSERT_EQ(RunScan(), 0);
  EXPECT_EQ(door::NewCount, 1);
  EXPECT_EQ(Lines(), std::vector<std::string>{Path("QZLIST01.TXT")});
  std::string log = Get("DEBUG001.XVD");
  EXPECT_NE(log.find("Listing name holds a line break, not listed: QZLIST02^M^J.TXT"), std::string::npos) << log;
  EXPECT_NE(log.find("Listing name holds a line break, not listed: QZLIST03^J.TXT"), std::string::npos) << log;
}

TEST_P(Scan, OnlyTheDirectorysOwnRegularFilesAreListed) {
  const uint16_t k2030 = PackDosDate(2030, 1, 1);
  Listing("QZLIST01.TXT", k2030, 0);
  // This file and SECRET lie beside the listing directory and serve as targets for the links that
  // lead out of it.
  Put("QZUSERS.DAT", "the user file");
  Put("SECRET", "not for callers");
  MakeDir("LIST/QZLIST02.DIR");
  // One directory entry and its expected fate; why doubles as the switch, where nullptr means that
  // the file must be listed.
  struct Entry {
    const char* name;
    const char* target;  // a symbolic link to it, or nullptr
    const char* why;     // the debug line's text, or nullptr when listed
  };
  std::vector<Entry> entries = {{"QZLIST02.DIR", nullptr, "Listing is no regular file, not listed: "}};
  if (IsSim()) {
    sim_->fs().PutFile(In("LIST/QZLIST03.SYS"), "x", platform::attr::kSystem, k2030, 0);
    entries.push_back({"QZLIST03.SYS", nullptr, "Listing is no regular file, not listed: "});
  } else {
    // QZLIST06.LNK keeps a pointer into this string, so target may be used only inside this block;
    // the loops after it read just name and why.
    const std::string outside = Dir() + "/SECRET";
    entries = {
        {"QZLIST02.DIR", nullptr, "Listing is no regular file, not listed: "},
        {"QZLIST03.LNK", "QZLIST01.TXT", nullptr},          // a link within the directory
        {"QZLIST04.LNK", "../LIST/QZLIST01.TXT", nullptr},  // out and back in
        {"QZLIST05.LNK", "../QZUSERS.DAT", "Listing leads outside the listing directory, not listed: "},
        {"QZLIST06.LNK", outside.c_str(), "Listing leads outside the listing directory, not listed: "},
        {"QZLIST07.LNK", "/dev/zero", "Listing is no regular file, not listed: "},
        {"QZLIST08.LNK", "QZLIST02.DIR", "Listing is no regular file, not listed: "},
        {"QZLIST09.LNK", "NOWHERE", "Listing is no regular file, not listed: "},
        {"QZLIST10.FIF", nullptr, "Listing is no regular file, not listed: "},
    };
    for (const auto& e : entries)
      if (e.target) {
        ASSERT_EQ(symlink(e.target, In(std::string("LIST/") + e.name).c_str()), 0) << e.name;
      }
    // Opening a pipe that has no writer can block, so the scan has to judge the file type before
    // it opens anything.
    ASSERT_EQ(mkfifo(In("LIST/QZLIST10.FIF").c_str(), 0644), 0);
  }
  ASSERT_EQ(RunScan(), 0);
  std::vector<std::string> want{Path("QZLIST01.TXT")};
  for (const auto& e : entries)
    if (!e.why) want.push_back(Path(e.name));
  // Lines sorts on the host, and the expected list has to be in the same order.
  std::sort(want.begin(), want.end());
  EXPECT_EQ(Lines(), want);
  EXPECT_EQ(door::NewCount, want.size());
  std::string log = Get("DEBUG001.XVD");
  for (const auto& e : entries)
    if (e.why) {
      // The log must give the entry's own name, not the place a link leads to.
      EXPECT_NE(log.find(std::string(e.why) + e.name), std::string::npos) << e.name << "\n" << log;
    }
}

// The rules hold for the directory itself, however ListDir spells it: by a
// link to it, or in another case (the entry DOS would reach). A link in it
// is judged by where it leads from the directory's real place.
TEST_P(Scan, TheDirectoryReachedByALinkOrAnotherSpellingKeepsTheRules) {
  if (IsSim()) GTEST_SKIP() << "DOS has no links";
  const uint16_t k2030 = PackDosDate(2030, 1, 1);
  Listing("QZLIST01.TXT", k2030, 0);
  Put("QZUSERS.DAT", "the user file");
  ASSERT_EQ(symlink("QZLIST01.TXT", Path("QZLIST02.LNK").c_str()), 0);
  // The relative target starts from the real LIST directory, also when the scan enters through
  // VIA.
  ASSERT_EQ(symlink("../QZUSERS.DAT", Path("QZLIST03.LNK").c_str()), 0);
  ASSERT_EQ(symlink("LIST", In("VIA").c_str()), 0);
  for (const std::string& spelling : {In("VIA"), In("list")}) {
    // Clears the count and other state of the first spelling; the mask set in SetUp stays in
    // force.
    door::ResetDoorState();
    door::DoorConfig.ListDir = spelling + Sep();
    ASSERT_EQ(RunScan(), 0) << spelling;
    const std::string d = spelling + Sep();
    // The paths keep the spelling of ListDir: neither the link nor the other case is replaced by
    // the real name.
    EXPECT_EQ(Lines(), (std::vector<std::string>{d + "QZLIST01.TXT", d + "QZLIST02.LNK"})) << spelling;
    EXPECT_NE(Get("DEBUG001.XVD").find("Listing leads outside the listing directory, not listed: QZLIST03.LNK"),
              std::string::npos);
  }
}

TEST_P(Scan, CountAddsToNewCountAndStopsAtTheTopOfAWord) {
  for (const char* n : {"QZLIST01.TXT", "QZLIST02.TXT", "QZLIST03.TXT"}) Listing(n, PackDosDate(2030, 1, 1), 0);
  // Three more would make 65537, which does not fit in 16 bits. The count stays at 65535, while
  // the list still receives all three lines.
  door::NewCount = 65534;
  ASSERT_EQ(RunScan(), 0);
  EXPECT_EQ(door::NewCount, 65535) << "a wrapped count would say no listings wait";
  EXPECT_EQ(Lines().size(), 3u);
}

TEST_P(Scan, UnwritableListFileEndsWithItsError) {
  Put("QZDOOR.BEW", "");
  ASSERT_EQ(platform::M().files().SetAttr(In("QZDOOR.BEW"), platform::attr::kReadOnly), 0);
  // The list file cannot be opened for writing, and the scan ends the program with that DOS error
  // as its exit code.
  EXPECT_EQ(RunScan(), platform::dos_error::kAccessDenied);
}

TEST_P(Scan, TheDiskTransferAreaComesBack) {
  // The file search uses the disk transfer area for its results, so the scan has to put back the
  // one its caller had set.
  platform::SearchRec mine;
  platform::M().files().SetDta(&mine);
  Listing("QZLIST01.TXT", PackDosDate(2030, 1, 1), 0);
  ASSERT_EQ(RunScan(), 0);
  EXPECT_EQ(platform::M().files().GetDta(), &mine);
  // mine lives on this function's stack, so the machine must not keep a pointer to it.
  platform::M().files().SetDta(nullptr);
}

// A TEST_P body runs only once its suite is instantiated, and the backend is the parameter.
QZ_BOTH_BACKENDS(Scan);

}  // namespace
