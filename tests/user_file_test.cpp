// QZUSERS.DAT: the record layout, the look-up, first-time callers, the
// download stamp, and several nodes writing at once.
#include "door/user_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "door/door_state.h"
#include "kit/debug_log.h"
#include "kit/state.h"
#include "platform/dos.h"
#include "platform/machine.h"
#include "platform/runtime.h"
#include "support/backend.h"

namespace {

using door::DateTime;
using door::UserRecord;
using testing_support::BackendTest;

std::string Bytes(const door::UserRecBytes& b) { return std::string(b.begin(), b.end()); }

// Builds the 78 bytes a test expects on disk. The defaults, 1 January 1995 and '?', are what
// AddUser gives a first-time caller, so Record(name) alone stands for a freshly added record.
std::string Record(const std::string& name, DateTime when = {1995, 1, 1, 0, 0, 0}, uint8_t protocol = '?') {
  UserRecord r;
  r.Name = name;
  r.LastDownload = when;
  r.Protocol = protocol;
  return Bytes(door::EncodeUserRec(r));
}

TEST(UserRecordLayout, SeventyEightLittleEndianBytes) {
  UserRecord r;
  r.Name = "Ann Lee";
  r.LastDownload = {2024, 2, 29, 23, 59, 58};
  r.Protocol = 'X';
  // Starting from zeros makes the comparison cover the unused name bytes too: after the 7
  // characters of "Ann Lee" the encoder must leave 57 zero bytes.
  std::string want(78, '\0');
  want[0] = 7;
  want.replace(1, 7, "Ann Lee");
  // Six words, low byte first: 2024 is 07E8h and is therefore stored as E8 07.
  const uint8_t words[12] = {0xE8, 0x07, 2, 0, 29, 0, 23, 0, 59, 0, 58, 0};
  // The date starts at offset 65, after the length byte and 64 name bytes; its 12 bytes end at 76
  // and leave 77 for the protocol.
  for (int i = 0; i < 12; ++i) want[static_cast<std::size_t>(65 + i)] = static_cast<char>(words[i]);
  want[77] = 'X';
  EXPECT_EQ(Bytes(door::EncodeUserRec(r)), want);

  // Decodes the bytes built by hand rather than the encoder's output, so that matching mistakes in
  // the two directions cannot cancel out.
  UserRecord back = door::DecodeUserRec(reinterpret_cast<const uint8_t*>(want.data()));
  EXPECT_EQ(back.Name.str(), "Ann Lee");
  EXPECT_EQ(back.LastDownload, r.LastDownload);
  EXPECT_EQ(back.Protocol, 'X');
}

TEST(UserRecordLayout, LengthByteAboveSixtyFourGivesTheSixtyFourCharacters) {
  // Filling with 07h makes an overrun visible: a name read past its 64 bytes would pick up 07h
  // characters. Each date word then reads 0707h, and the decoder hands such a date on without
  // checking its range.
  std::string raw(78, '\x07');
  raw[0] = static_cast<char>(200);
  raw.replace(1, 64, std::string(64, 'n'));
  UserRecord r = door::DecodeUserRec(reinterpret_cast<const uint8_t*>(raw.data()));
  EXPECT_EQ(r.Name.str(), std::string(64, 'n'));
  EXPECT_EQ(r.LastDownload, (DateTime{0x0707, 0x0707, 0x0707, 0x0707, 0x0707, 0x0707}));
}

// Runs the door's user file code in a test directory. The caller, the record found and its index
// are globals of the door and the kit, so SetUp resets them before each test; within a test they
// carry over from one call to the next.
class UserFile : public BackendTest {
 protected:
  void SetUp() override {
    BackendTest::SetUp();
    door::ResetDoorState();
    door::ResetUserFile();
    kit::ResetDoorInfo();
    kit::StartDebugLog();
    // Both directories end in a separator and point at the test's own, which is where Put and Get
    // find QZUSERS.DAT and the debug log.
    kit::ProgDir = kit::LogDir = Dir() + Sep();
    kit::DebugOn = true;
  }
  // Runs the look-up as a door program, so a run-time error comes back as its number and 0 means
  // it ended normally. Whether the caller was found is told by door::UserFound, not by the result.
  int Find(const std::string& caller) {
    kit::DoorInfo.UserName = caller;
    return platform::RunProgram(door::FindUser);
  }
  int Run(void (*step)()) { return platform::RunProgram(step); }
  std::string DebugLog() { return Get("DEBUG001.XVD"); }
};

TEST_P(UserFile, NoFileIsCreatedEmptyAndTheFirstCallerIsRecordZero) {
  ASSERT_EQ(Find("New Caller"), 0);
  EXPECT_FALSE(door::UserFound);
  EXPECT_TRUE(Exists("QZUSERS.DAT"));
  // The look-up creates the file but writes no record; that is left to AddUser.
  EXPECT_EQ(Get("QZUSERS.DAT"), "");
  ASSERT_EQ(Run(door::AddUser), 0);
  EXPECT_EQ(door::UserIndex, 0);
  EXPECT_EQ(Get("QZUSERS.DAT"), Record("New Caller"));
  EXPECT_EQ(door::UserRec.Name.str(), "New Caller");
  EXPECT_EQ(door::UserRec.LastDownload, (DateTime{1995, 1, 1, 0, 0, 0}));
  EXPECT_EQ(door::UserRec.Protocol, '?');
}

TEST_P(UserFile, LookUpMatchesLengthAndCaseExactlyAndTakesTheFirst) {
  // Records 0 to 5. "Ann Lee" has to pass record 1, which differs in case, and stop at 2 before
  // its double at 3. "Ann Lee " with the trailing space is a caller of its own at 4, and the empty
  // name matches the empty record at 5.
  Put("QZUSERS.DAT", Record("Bob") + Record("ann lee", {2001, 2, 3, 4, 5, 6}) +
                         Record("Ann Lee", {2002, 1, 1, 0, 0, 0}, 'Z') + Record("Ann Lee", {2003, 1, 1, 0, 0, 0}) +
                         Record("Ann Lee ") + Record(""));
  struct Case {
    const char* caller;
    bool found;
    uint16_t index;
  } cases[] = {
      {"Ann Lee", true, 2}, {"ann lee", true, 1},  {"Ann Lee ", true, 4}, {"Bob", true, 0},
      {"Bo", false, 0},     {"ANN LEE", false, 0}, {"", true, 5},
  };
  for (const auto& c : cases) {
    // Empties UserRec again, so that the check for a caller not found sees an untouched record and
    // not the one the previous case loaded.
    door::ResetUserFile();
    door::UserIndex = 0;
    ASSERT_EQ(Find(c.caller), 0) << c.caller;
    EXPECT_EQ(door::UserFound, c.found) << c.caller;
    if (c.found) {
      EXPECT_EQ(door::UserIndex, c.index) << c.caller;
      EXPECT_EQ(door::UserRec.Name.str(), c.caller);
    } else {
      EXPECT_EQ(door::UserRec.Name.str(), "") << "untouched when not found";
    }
  }
  // The date and protocol tell the two equal names apart: 2002 and 'Z' belong to record 2, while
  // record 3 has 2003 and '?'.
  Find("Ann Lee");
  EXPECT_EQ(door::UserRec.LastDownload, (DateTime{2002, 1, 1, 0, 0, 0}));
  EXPECT_EQ(door::UserRec.Protocol, 'Z');
}

TEST_P(UserFile, NamesNeverReadPastTheirRecord) {
  // A length byte of 200 followed by the next record: only the 64 name
  // bytes of the first record are the name.
  std::string bad = Record(std::string(64, 'q'));
  bad[0] = static_cast<char>(200);
  Put("QZUSERS.DAT", bad + Record("Eve"));
  // 35 of the 64 characters are a mere prefix of the stored name and must not match.
  ASSERT_EQ(Find(std::string(35, 'q')), 0);
  EXPECT_FALSE(door::UserFound);
  ASSERT_EQ(Find("Eve"), 0);
  EXPECT_TRUE(door::UserFound);
  // The bad length byte does not shift what follows: records are found by their fixed size, so Eve
  // is still number 1.
  EXPECT_EQ(door::UserIndex, 1);
}

TEST_P(UserFile, LargeFileFoundAcrossBlockBoundaries) {
  std::string all;
  for (int i = 0; i < 3000; ++i) all += Record("Caller " + std::to_string(i));
  Put("QZUSERS.DAT", all);
  // The look-up works in blocks of 840 records, 65,520 bytes; one more record would pass 64 KB.
  // 839 and 840 lie on either side of the first edge, 1679 ends the second block and 2999 is the
  // last record of the file.
  for (int i : {0, 839, 840, 841, 1679, 2999}) {
    ASSERT_EQ(Find("Caller " + std::to_string(i)), 0);
    EXPECT_TRUE(door::UserFound);
    EXPECT_EQ(door::UserIndex, i);
  }
  ASSERT_EQ(Find("Caller 3000"), 0);
  EXPECT_FALSE(door::UserFound);
}

TEST_P(UserFile, AnEmptyFileHoldsNoCallerAndNotesNothing) {
  Put("QZUSERS.DAT", "");
  ASSERT_EQ(Find("Ann"), 0);
  EXPECT_FALSE(door::UserFound);
  // A length of 0 is a whole number of records, so the note about a partial record must not
  // appear.
  EXPECT_EQ(DebugLog().find("QZUSERS.DAT"), std::string::npos) << DebugLog();
  ASSERT_EQ(Run(door::AddUser), 0);
  EXPECT_EQ(door::UserIndex, 0);
  EXPECT_EQ(Get("QZUSERS.DAT"), Record("Ann"));
}

// A file as full as DOS can number, which the host reads in pieces at
// once: the first record of a name, wherever it lies, down to the last
// record and the cut one after it.
TEST_P(UserFile, LargeFileGivesTheFirstRecordOfANameUpToTheLast) {
  constexpr int kCallers = 64697;  // 77 blocks of 840 and 17 records
  std::string all;
  all.reserve(kCallers * 78 + 200);
  for (int i = 0; i < kCallers; ++i) {
    std::string name = "Caller " + std::to_string(i);
    // Two of the twins are neighbours in one block (30123 / 840 gives block 35) and the third lies
    // far off in block 71. Whichever piece of the file is searched first, the lowest index has to
    // win.
    if (i == 30123 || i == 30124 || i == 60001) name = "Twin";
    if (i == 44444) name = "twin";
    // The protocol letter follows from the index, so a record copied from the wrong place shows:
    // 30123 % 26 is 15, a 'P', while its neighbour 30124 has 'Q'.
    all += Record(name, {2000, 1, 1, 0, 0, 0}, static_cast<uint8_t>('A' + i % 26));
  }
  // 50 bytes hold the length byte and the whole name "Cut Short", so the name would match if the
  // cut record were compared at all.
  const std::string torn = all + Record("Cut Short").substr(0, 50);
  struct Case {
    const std::string* file;
    const char* caller;
    bool found;
    uint32_t index;
  } cases[] = {
      {&all, "Caller 0", true, 0},          {&all, "Caller 64679", true, 64679},  // the last of the whole blocks
      {&all, "Caller 64680", true, 64680},  {&all, "Caller 64696", true, 64696},  // the last record
      {&all, "Twin", true, 30123},          {&all, "twin", true, 44444},         {&all, "Caller 30123", false, 0},
      {&torn, "Caller 64696", true, 64696}, {&torn, "Cut Short", false, 0},
  };
  const std::string* put = nullptr;
  for (const auto& c : cases) {
    // The file is about 5 MB, so it is written again only when a case turns to the other content;
    // the addresses are compared, not the text.
    if (put != c.file) Put("QZUSERS.DAT", *c.file);
    put = c.file;
    // An emptied log makes the check below speak for this case alone.
    Put("DEBUG001.XVD", "");
    door::ResetUserFile();
    ASSERT_EQ(Find(c.caller), 0) << c.caller;
    EXPECT_EQ(door::UserFound, c.found) << c.caller;
    if (c.found) {
      EXPECT_EQ(door::UserIndex, c.index) << c.caller;
      EXPECT_EQ(door::UserRec.Name.str(), c.caller);
      EXPECT_EQ(door::UserRec.Protocol, 'A' + c.index % 26) << c.caller;
    } else {
      EXPECT_EQ(door::UserRec.Name.str(), "") << c.caller;
    }
    // The note is due when the search runs to the end of the cut file. "Caller 64696" is found
    // before the tail is reached, so even on that file nothing is noted.
    const bool note = !c.found && c.file == &torn;
    EXPECT_EQ(DebugLog().find("QZUSERS.DAT ends in a partial record; records counted: 64697, bytes after them: 50") !=
                  std::string::npos,
              note)
        << c.caller << ": " << DebugLog();
  }
}

TEST_P(UserFile, TornLastRecordIsSkippedAndOverwrittenByTheNextCaller) {
  const std::string whole = Record("Ann") + Record("Bob");
  // 1 leaves just the length byte, 77 lacks just the protocol byte.
  for (std::size_t torn : {1u, 30u, 77u}) {
    Put("QZUSERS.DAT", whole + Record("Cut Short").substr(0, torn));
    Put("DEBUG001.XVD", "");
    ASSERT_EQ(Find("Cut Short"), 0) << torn;
    EXPECT_FALSE(door::UserFound);
    EXPECT_NE(DebugLog().find("QZUSERS.DAT ends in a partial record; records counted: 2, bytes after them: " +
                              std::to_string(torn)),
              std::string::npos)
        << DebugLog();
    // The new record goes to offset 2 * 78 = 156, where the torn one began. A tail is at most 77
    // bytes long, so a whole record covers it and the file ends at 234.
    ASSERT_EQ(Run(door::AddUser), 0);
    EXPECT_EQ(door::UserIndex, 2);
    EXPECT_EQ(Get("QZUSERS.DAT"), whole + Record("Cut Short"));
    ASSERT_EQ(Find("Cut Short"), 0);
    EXPECT_TRUE(door::UserFound);
  }
}

// The same first-time caller on another node got past FindUser at the same
// moment and added the record first: this node takes it, and stores into it.
TEST_P(UserFile, AddUserTakesTheRecordAnotherNodeAddedMeanwhile) {
  Put("QZUSERS.DAT", Record("Ann"));
  ASSERT_EQ(Find("Cy"), 0);
  ASSERT_FALSE(door::UserFound);
  const std::string theirs = Record("Ann") + Record("Bob") + Record("Cy", {1995, 1, 1, 0, 0, 0}, '?');
  // Replacing the file between the two calls plays the other node. AddUser must look for the name
  // again before it appends, otherwise Cy would get a second record at index 3.
  Put("QZUSERS.DAT", theirs);
  ASSERT_EQ(Run(door::AddUser), 0);
  EXPECT_EQ(door::UserIndex, 2);
  EXPECT_EQ(Get("QZUSERS.DAT"), theirs);
  ASSERT_EQ(Run(door::StoreDownload), 0);
  std::string after = Get("QZUSERS.DAT");
  ASSERT_EQ(after.size(), theirs.size());
  // Records 0 and 1 fill the first 156 bytes; the store may change what follows them, without
  // making the file longer.
  EXPECT_EQ(after.substr(0, 156), theirs.substr(0, 156));
  EXPECT_NE(after.substr(156), theirs.substr(156)) << "the date is stored in the one record";
}

TEST_P(UserFile, ReadOnlyFileIsAccessDenied) {
  Put("QZUSERS.DAT", Record("Ann"));
  ASSERT_EQ(platform::M().files().SetAttr(In("QZUSERS.DAT"), platform::attr::kReadOnly), 0);
  // The look-up alone is enough to be refused on a read-only file, and the error is still pending
  // once the run has ended.
  EXPECT_EQ(Find("Ann"), platform::dos_error::kAccessDenied);
  EXPECT_TRUE(platform::ErrorPending());
}

TEST_P(UserFile, StoreDownloadRewritesOnlyTheCallersRecord) {
  const std::string before = Record("Ann") + Record("Bob", {2020, 5, 6, 7, 8, 9}, 'Y') + Record("Cy");
  Put("QZUSERS.DAT", before);
  if (IsSim()) sim_->sim_clock().Set(2024, 2, 29, 13, 45, 58, 99);
  ASSERT_EQ(Find("Bob"), 0);
  // The host's clock cannot be set, so the stamp is taken before and after the store. If the
  // second ticks over once in between, the stored date still equals one of the two.
  DateTime earliest = door::NowStamp();
  ASSERT_EQ(Run(door::StoreDownload), 0);
  DateTime latest = door::NowStamp();
  std::string after = Get("QZUSERS.DAT");
  ASSERT_EQ(after.size(), before.size());
  // Ann's record is bytes 0 to 77, Bob's 78 to 155 and Cy's starts at 156; both neighbours must
  // stay as they were.
  EXPECT_EQ(after.substr(0, 78), before.substr(0, 78));
  EXPECT_EQ(after.substr(156), before.substr(156));
  UserRecord bob = door::DecodeUserRec(reinterpret_cast<const uint8_t*>(after.data() + 78));
  EXPECT_EQ(bob.Name.str(), "Bob");
  EXPECT_EQ(bob.Protocol, 'Y');
  if (IsSim()) {
    EXPECT_EQ(bob.LastDownload, (DateTime{2024, 2, 29, 13, 45, 58}));
  } else {
    EXPECT_TRUE(bob.LastDownload == earliest || bob.LastDownload == latest);
  }
}

// DOS numbers records in a word, so its file serves 65,536 callers; the
// host numbers as many as its file positions reach. A file fuller than the
// machine can number ends no visit: the caller is served as a first-time
// caller with nothing stored, and the sysop is told in the logs.
TEST_P(UserFile, RecordNumbersEndAtTheMachinesCapacityWithoutEndingTheVisit) {
  std::string full;
  full.reserve(65537 * 78);
  const std::string filler = Record("Someone");
  // 65,535 fillers take the numbers 0 to 65534, so "Last One" gets 65535, the highest a word can
  // hold.
  for (int i = 0; i < 65535; ++i) full += filler;
  full += Record("Last One");
  Put("QZUSERS.DAT", full);
  ASSERT_EQ(Find("Last One"), 0);
  EXPECT_TRUE(door::UserFound);
  EXPECT_EQ(door::UserIndex, 65535u);
  ASSERT_EQ(Find("Nobody"), 0);
  EXPECT_FALSE(door::UserFound);
  ASSERT_EQ(Run(door::AddUser), 0) << "no run-time error in the middle of a visit";
  // Follows an AddUser that may have found no number for the caller. On the simulated DOS machine
  // this must then write nothing, rather than stamp a record that belongs to someone else.
  ASSERT_EQ(Run(door::StoreDownload), 0);
  const std::string after = Get("QZUSERS.DAT");
  if (IsSim()) {
    EXPECT_EQ(after.size(), full.size()) << "record 65536 cannot be numbered";
    EXPECT_NE(DebugLog().find("QZUSERS.DAT has no record number left for a new caller; records: 65536"),
              std::string::npos)
        << DebugLog();
    EXPECT_NE(DebugLog().find("the download date is not stored"), std::string::npos);
    // A record the machine cannot number is never looked at either.
    Put("QZUSERS.DAT", full + Record("Beyond"));
    ASSERT_EQ(Find("Beyond"), 0);
    EXPECT_FALSE(door::UserFound);
    EXPECT_NE(DebugLog().find("QZUSERS.DAT holds more callers than the door can number; records looked at: 65536"),
              std::string::npos);
  } else {
    EXPECT_EQ(door::UserIndex, 65536u);
    ASSERT_EQ(after.size(), full.size() + 78);
    UserRecord added = door::DecodeUserRec(reinterpret_cast<const uint8_t*>(after.data() + full.size()));
    EXPECT_EQ(added.Name.str(), "Nobody");
    // AddUser writes the year 1995, so another date proves that StoreDownload reached this record
    // past the range of a word.
    EXPECT_NE(added.LastDownload, (DateTime{1995, 1, 1, 0, 0, 0})) << "the download was stored in record 65536";
    ASSERT_EQ(Find("Nobody"), 0);
    EXPECT_TRUE(door::UserFound);
    EXPECT_EQ(door::UserIndex, 65536u);
  }
}

TEST_P(UserFile, AddUserWaitsForALockAndGivesUpWithError33) {
  Put("QZUSERS.DAT", Record("Ann"));
  auto& files = platform::M().files();
  uint16_t other = 0;
  ASSERT_EQ(files.Open(In("QZUSERS.DAT"), 0x42, other), 0);
  // Holds Ann's record, bytes 0 to 77. The new record would start at 78, yet AddUser is kept out,
  // so its own lock must reach the start of the file: two nodes adding at once cannot pick the
  // same place.
  ASSERT_EQ(files.LockRegion(other, 0, 78), 0);
  kit::DoorInfo.UserName = "Bob";
  if (IsSim()) {
    EXPECT_EQ(Run(door::AddUser), platform::dos_error::kLockViolation);
    // The waiting is counted on the simulated clock, so the test itself does not have to sit
    // through it.
    EXPECT_GE(sim_->sim_clock().delayed_ms(), 1000u) << "retried for a while before giving up";
    EXPECT_EQ(Get("QZUSERS.DAT"), Record("Ann"));
  }
  ASSERT_EQ(files.UnlockRegion(other, 0, 78), 0);
  ASSERT_EQ(Run(door::AddUser), 0);
  EXPECT_EQ(Get("QZUSERS.DAT"), Record("Ann") + Record("Bob"));
  ASSERT_EQ(files.Close(other), 0);
}

TEST_P(UserFile, StoreDownloadLocksOnlyItsRecord) {
  Put("QZUSERS.DAT", Record("Ann") + Record("Bob"));
  auto& files = platform::M().files();
  uint16_t other = 0;
  ASSERT_EQ(files.Open(In("QZUSERS.DAT"), 0x42, other), 0);
  ASSERT_EQ(files.LockRegion(other, 0, 78), 0);  // another node holds Ann's record
  // The look-up gets past Ann's record although another handle has it locked.
  ASSERT_EQ(Find("Bob"), 0);
  EXPECT_EQ(Run(door::StoreDownload), 0);
  if (IsSim()) {
    // No delay at all means the lock was granted at the first try: Bob's bytes, 78 to 155, touch
    // the held region but do not overlap it.
    EXPECT_EQ(sim_->sim_clock().delayed_ms(), 0u);
  }
  ASSERT_EQ(files.Close(other), 0);
}

TEST_P(UserFile, RegionLocksExcludeOtherHandles) {
  Put("LOCKED.DAT", std::string(400, 'x'));
  auto& files = platform::M().files();
  uint16_t a = 0, b = 0;
  ASSERT_EQ(files.Open(In("LOCKED.DAT"), 0x42, a), 0);
  ASSERT_EQ(files.Open(In("LOCKED.DAT"), 0x42, b), 0);
  // Locks bytes 100 to 149. Below, a region from 149 shares one byte and is refused, while one
  // from 150 and one that ends at 99 just touch it and are granted.
  ASSERT_EQ(files.LockRegion(a, 100, 50), 0);
  EXPECT_EQ(files.LockRegion(b, 149, 10), platform::dos_error::kLockViolation);
  EXPECT_EQ(files.LockRegion(b, 0, 0xFFFFFFFF), platform::dos_error::kLockViolation);
  EXPECT_EQ(files.LockRegion(b, 150, 10), 0);
  EXPECT_EQ(files.LockRegion(b, 0, 100), 0);
  EXPECT_EQ(files.UnlockRegion(a, 100, 50), 0);
  EXPECT_EQ(files.LockRegion(b, 100, 50), 0);
  ASSERT_EQ(files.Close(b), 0);  // closing drops the handle's locks
  // Handle b held 0 to 99, 100 to 149 and 150 to 159, so a lock over the whole range succeeds only
  // if closing b dropped all three.
  EXPECT_EQ(files.LockRegion(a, 0, 0xFFFFFFFF), 0);
  ASSERT_EQ(files.Close(a), 0);
}

QZ_BOTH_BACKENDS(UserFile);

// The clock moves on by a set step each time the time is asked for.
class SteppingClock : public platform::Clock {
 public:
  // Keeps a reference to the base clock, which has to outlive this object.
  explicit SteppingClock(platform::sim::SimClock& base, uint64_t step_ms) : base_(base), step_ms_(step_ms) {}
  platform::DosDate Date() override { return base_.Date(); }
  // Gives the time as it stands and moves the clock on afterwards, so a date asked for next
  // already belongs to the later moment.
  platform::DosTime Time() override {
    platform::DosTime t = base_.Time();
    base_.Advance(step_ms_);
    return t;
  }
  void Delay(uint32_t ms) override { base_.Delay(ms); }

 private:
  platform::sim::SimClock& base_;
  uint64_t step_ms_;
};

class SteppingMachine : public platform::sim::SimMachine {
 public:
  // The simulated machine is the base class and so is built before this member; its clock exists
  // by the time stepping_ takes a reference to it.
  explicit SteppingMachine(uint64_t step_ms) : stepping_(sim_clock(), step_ms) {}
  platform::Clock& clock() override { return stepping_; }

 private:
  SteppingClock stepping_;
};

TEST(NowStamp, NeverADayAheadAtMidnight) {
  struct Case {
    int hour, minute, second, hundredths;
    DateTime want;
  } cases[] = {
      {23, 59, 59, 99, {2024, 1, 1, 0, 0, 0}},       // midnight passes after the time is read
      {13, 45, 58, 99, {2023, 12, 31, 13, 45, 58}},  // the time's own second, hundredths dropped
  };
  for (const auto& c : cases) {
    // With 20 ms a step, 23:59:59.99 becomes 00:00:00.01 of the next day once the time is read.
    // Joining that old time to the new date would give 1 January 23:59:59, a day ahead, so the
    // stamp must be midnight. In the other case the date stays the same and the first reading,
    // second 58, has to be kept although the clock now shows 59.
    SteppingMachine machine(20);
    machine.sim_clock().Set(2023, 12, 31, c.hour, c.minute, c.second, c.hundredths);
    platform::Install(&machine);
    EXPECT_EQ(door::NowStamp(), c.want) << c.hour;
    // The installed pointer refers to a local, so it is taken back before the machine goes out of
    // scope.
    platform::Install(nullptr);
  }
}

// Several door runs on several nodes add callers and store downloads at the
// same moment; every caller ends up in a record of his own, none torn.
TEST(UserFileNodes, ConcurrentFirstTimeCallersAllGetWholeRecords) {
  constexpr int kNodes = 8;
  constexpr int kCallersEach = 60;
  testing_support::TempDir dir;
  testing_support::WriteFile(dir / "QZUSERS.DAT", "");
  // A starting gate: a read on the pipe returns once no process holds its write end any more, and
  // nothing is ever written to it.
  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  std::vector<pid_t> nodes;
  for (int node = 0; node < kNodes; ++node) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child inherited the write end. Were it to keep its copy, its own read below would
      // never see the end of the pipe.
      close(gate[1]);
      char c;
      (void)!read(gate[0], &c, 1);  // all start together when the gate closes
      if (chdir(dir.path().c_str()) != 0) _exit(90);
      platform::host::HostMachine machine(0, nullptr);
      platform::Install(&machine);
      int failures = 0;
      for (int i = 0; i < kCallersEach; ++i) {
        kit::DoorInfo.UserName = "Node " + std::to_string(node) + " caller " + std::to_string(i);
        int code = platform::RunProgram([] {
          // Every name is new, so the processes compete to append. The store that follows relies
          // on the index that FindUser or AddUser has just left behind.
          door::FindUser();
          if (!door::UserFound) door::AddUser();
          door::StoreDownload();
        });
        failures += code != 0;
      }
      platform::Install(nullptr);
      // Leaves at once with no destructors or exit handlers, so the child neither cleans up
      // objects copied from the parent nor goes on to run the rest of the test. 90 means the
      // directory could not be entered, 91 that some run ended with an error.
      _exit(failures == 0 ? 0 : 91);
    }
    nodes.push_back(pid);
  }
  close(gate[0]);
  // Drops the parent's write end, which lets the children go once each has closed its own.
  close(gate[1]);
  for (pid_t pid : nodes) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }

  std::string data = testing_support::ReadFile(dir / "QZUSERS.DAT");
  // 8 * 60 = 480 records, 37,440 bytes. Two callers written to one place would make the file
  // shorter, a caller added twice would make it longer.
  ASSERT_EQ(data.size(), std::size_t{kNodes * kCallersEach * 78});
  std::map<std::string, int> seen;
  for (std::size_t at = 0; at < data.size(); at += 78) {
    const auto* rec = reinterpret_cast<const uint8_t*>(data.data() + at);
    UserRecord r = door::DecodeUserRec(rec);
    ++seen[r.Name.str()];
    // The rest of the name field must be zeros: "Node 0 caller 9" has 15 characters, so 49 bytes
    // are checked. Remains of a longer name would show that two writes got mixed.
    EXPECT_EQ(std::string(data, at + 1 + r.Name.size(), 64 - r.Name.size()), std::string(64 - r.Name.size(), '\0'));
    EXPECT_EQ(r.Protocol, '?');
    // A new record carries 1995, so a later year means the caller's own StoreDownload found it.
    EXPECT_GT(r.LastDownload.Year, 1995) << r.Name.str() << ": download stamp stored in its own record";
  }
  EXPECT_EQ(seen.size(), std::size_t{kNodes * kCallersEach});
  for (const auto& [name, count] : seen) EXPECT_EQ(count, 1) << name;
}

}  // namespace
