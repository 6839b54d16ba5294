// QZDOOR.CFG and the door's file test, on both machines.
#include "door/door_config.h"

#include <string>

#include "kit/kit_start.h"
#include "platform/dos.h"
#include "platform/machine.h"
#include "platform/runtime.h"
#include "support/backend.h"

namespace {

using testing_support::BackendTest;

// Each test lays files in the machine's directory, calls door::ReadConfig or door::FileExists, and
// checks the result on whichever backend BackendTest supplies. ReadConfig leaves its answer in the
// global door::DoorConfig, so Read clears that first; otherwise a value from an earlier case could
// pass for one just read. Running it through platform::RunProgram turns a run-time error into an
// exit code the test can compare.
class Config : public BackendTest {
 protected:
  // "@" stands for the machine's directory separator.
  std::string Sep(std::string s) const {
    for (char& c : s)
      if (c == '@') c = BackendTest::Sep();
    return s;
  }
  int Read() {
    door::ResetDoorConfig();
    return platform::RunProgram(door::ReadConfig);
  }
};

// Sep is applied to file, list_dir, copy_dir and demo, so only there does "@" become a separator;
// the mask and commands are compared as written.
struct ConfigCase {
  const char* name;
  std::string file;
  std::string list_dir, list_mask, copy_dir, x, y, z, demo;
};

TEST_P(Config, ReadsSevenLines) {
  const std::string p70(70, 'p');
  const std::string long_mask(300, 'm');
  // A 300-character mask keeps 255, and the other 45 must not spill into CopyDir, which still
  // reads "C". The NUL case passes explicit lengths because a plain literal would end at the NUL.
  // The Ctrl-Z literal is split since "\x1AC" would take the C as another hex digit.
  const ConfigCase cases[] = {
      {"crlf", "@list\r\nQZLIST*.*\r\n@copy@\r\nsz *P\r\nrz *B\r\nkermit\r\n@demo.zip\r\n", "@list@", "QZLIST*.*",
       "@copy@", "sz *P", "rz *B", "kermit", "@demo.zip"},
      {"lf and no final line end", "@list@\nM\nC\nX\nY\nZ\nD", "@list@", "M", "C", "X", "Y", "Z", "D"},
      {"empty list dir is the root", "\nM\n", "@", "M", "", "", "", "", ""},
      {"three lines", "A\nB\nC\n", "A@", "B", "C", "", "", "", ""},
      {"protocol keeps 64", "A\nB\nC\n" + p70 + "\nY\nZ\nD\n", "A@", "B", "C", p70.substr(0, 64), "Y", "Z", "D"},
      {"overlong line cut, next line read", "A\n" + long_mask + "\nC\n", "A@", long_mask.substr(0, 255), "C", "", "",
       "", ""},
      {"after the seventh line nothing is read", "1\n2\n3\n4\n5\n6\n7\n8\n9\n", "1@", "2", "3", "4", "5", "6", "7"},
      {"binary bytes and NULs kept as they are", std::string("A\0B\n\x01\xFF\n", 7), std::string("A\0B@", 4),
       "\x01\xFF", "", "", "", "", ""},
      {"ctrl-z ends the file",
       "A\nB\x1A"
       "C\nD\n",
       "A@", "B", "", "", "", "", ""},
      {"lone CR stays in the value", "A\rB\n", "A\rB@", "", "", "", "", "", ""},
      {"empty file", "", "@", "", "", "", "", "", ""},
  };
  for (const auto& c : cases) {
    Put("QZDOOR.CFG", Sep(c.file));
    // A failed read stops the loop here, as the fields below would then mean nothing.
    ASSERT_EQ(Read(), 0) << c.name;
    const auto& cfg = door::DoorConfig;
    EXPECT_EQ(cfg.ListDir.str(), Sep(c.list_dir)) << c.name;
    EXPECT_EQ(cfg.ListMask.str(), c.list_mask) << c.name;
    EXPECT_EQ(cfg.CopyDir.str(), Sep(c.copy_dir)) << c.name;
    EXPECT_EQ(cfg.ProtocolCmd[0].str(), c.x) << c.name;
    EXPECT_EQ(cfg.ProtocolCmd[1].str(), c.y) << c.name;
    EXPECT_EQ(cfg.ProtocolCmd[2].str(), c.z) << c.name;
    EXPECT_EQ(cfg.DemoFile.str(), Sep(c.demo)) << c.name;
  }
}

TEST_P(Config, MissingFileEndsWithError2) {
  EXPECT_EQ(Read(), platform::dos_error::kFileNotFound);
  EXPECT_TRUE(platform::ErrorPending());
}

TEST_P(Config, FoundWhateverTheCaseOfItsName) {
  if (IsSim()) GTEST_SKIP() << "DOS names have one case";
  Put("QZDOOR.CFG", "/srv/list\n");
  EXPECT_EQ(Read(), 0);
  EXPECT_EQ(door::DoorConfig.ListDir.str(), "/srv/list/");
}

TEST_P(Config, FileExistsCountsNormalFilesOnly) {
  Put("PLAIN.TXT", "x");
  Put("RO.TXT", "x");
  ASSERT_EQ(platform::M().files().SetAttr(In("RO.TXT"), platform::attr::kReadOnly), 0);
  MakeDir("SUBDIR");
  std::string hidden = IsSim() ? "HIDDEN.TXT" : ".hidden";
  Put(hidden, "x");
  // The host hides a file by its leading dot, the sim by attribute, so there the file is put again
  // with kHidden.
  if (IsSim()) sim_->fs().PutFile(In(hidden), "x", platform::attr::kHidden);
  EXPECT_TRUE(door::FileExists(In("PLAIN.TXT")));
  EXPECT_TRUE(door::FileExists("PLAIN.TXT"));
  EXPECT_TRUE(door::FileExists(In("RO.TXT")));
  EXPECT_FALSE(door::FileExists(In("SUBDIR")));
  EXPECT_FALSE(door::FileExists(In(hidden)));
  EXPECT_FALSE(door::FileExists(In("MISSING.TXT")));
  // A missing directory must also give false, not just a missing name.
  EXPECT_FALSE(door::FileExists(In("NODIR/PLAIN.TXT")));
}

QZ_BOTH_BACKENDS(Config);

}  // namespace
