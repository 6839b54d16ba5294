// lstprune: the keep list, what it deletes and keeps, and the program itself.
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/dos.h"
#include "platform/machine.h"
#include "platform/runtime.h"
#include "prune/dir_search.h"
#include "prune/pruner.h"
#include "support/backend.h"
#include "support/test_support.h"

namespace {

using testing_support::BackendTest;
using Keep = std::array<std::string, 8>;

// The expected lists start with today and hold two-digit day strings only, so a month end shows as
// a drop back to "01". The February rows pin the leap rule: 28 February 2024 is followed by "29",
// 2000 counts as a leap year because 400 divides it, and 1900 does not.
TEST(KeepList, TodayAndTheSevenDaysAfterAcrossMonthEnds) {
  struct Case {
    uint16_t year;
    uint8_t month, day;
    Keep want;
  } cases[] = {
      {2023, 6, 15, {"15", "16", "17", "18", "19", "20", "21", "22"}},
      {2023, 2, 28, {"28", "01", "02", "03", "04", "05", "06", "07"}},
      {2024, 2, 28, {"28", "29", "01", "02", "03", "04", "05", "06"}},
      {2000, 2, 25, {"25", "26", "27", "28", "29", "01", "02", "03"}},
      {1900, 2, 28, {"28", "01", "02", "03", "04", "05", "06", "07"}},
      {2023, 4, 30, {"30", "01", "02", "03", "04", "05", "06", "07"}},
      {2023, 12, 27, {"27", "28", "29", "30", "31", "01", "02", "03"}},
      {2023, 1, 1, {"01", "02", "03", "04", "05", "06", "07", "08"}},
  };
  // The unary plus in the failure text turns the uint8_t month and day into int; streamed as they
  // are, they would print as characters.
  for (const auto& c : cases)
    EXPECT_EQ(prune::KeepList(platform::DosDate{c.year, c.month, c.day, 0}), c.want)
        << c.year << "-" << +c.month << "-" << +c.day;
}

// Today and the seven days after, as the C library's calendar counts them
// (mktime carries the day of month over month and year ends): an oracle
// that shares nothing with KeepList.
Keep CalendarKeep(int year, int month, int day) {
  Keep keep;
  // The day of month is allowed to run past the month's end. For 2023-04-30 and i = 1, tm_mday is
  // 31, which mktime rewrites as 1 May, so the entry is "01".
  for (int i = 0; i < 8; ++i) {
    struct tm tm {};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day + i;
    // Noon keeps a daylight saving shift of an hour from carrying the time into a neighbouring
    // day, and -1 below leaves it to mktime to find out whether summer time applies.
    tm.tm_hour = 12;
    tm.tm_isdst = -1;
    mktime(&tm);
    // Two digits and the terminating NUL; mktime has brought tm_mday into 1 to 31 by now, so
    // nothing is cut off.
    char two[3];
    std::snprintf(two, sizeof two, "%02d", tm.tm_mday);
    keep[static_cast<std::size_t>(i)] = two;
  }
  return keep;
}

Keep CalendarKeepToday() {
  time_t now = time(nullptr);
  struct tm tm {};
  localtime_r(&now, &tm);
  return CalendarKeep(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

// The prefix is six characters long and the day is padded with a zero, so substr(6, 2) gives the
// day back: DayName(5) is "QZLIST05.TXT" and yields "05". The tests below rely on this position,
// for the lower-case spelling too.
std::string DayName(int day) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "QZLIST%02d.TXT", day);
  return buf;
}

class Prune : public BackendTest {
 protected:
  platform::DosDate Today() { return platform::M().clock().Date(); }
  int RunPrune() { return platform::RunProgram(prune::PruneProgram); }
  // Names in the scratch directory, as the file system holds them.
  std::set<std::string> Names() {
    std::set<std::string> names;
    if (IsSim()) {
      for (auto& n : sim_->fs().DirNames(Dir())) names.insert(n);
    } else {
      for (auto& e : std::filesystem::directory_iterator(Dir())) names.insert(e.path().filename().string());
    }
    return names;
  }
};

TEST_P(Prune, KeepsTheWeekAheadAndNothingElse) {
  // The simulated clock can be set, so that run has a fixed list across a month end. The host run
  // has to take the real date and works out its list from the C library.
  if (IsSim()) sim_->sim_clock().Set(2023, 4, 30, 12, 0, 0);
  const Keep keep = IsSim() ? Keep{"30", "01", "02", "03", "04", "05", "06", "07"} : CalendarKeepToday();
  std::set<std::string> want;
  // All 31 day numbers are created whatever the current month's length. The prune goes by the two
  // digits in the name alone, so exactly the eight in the keep list may survive.
  for (int day = 1; day <= 31; ++day) {
    Put(DayName(day), "x");
    if (std::find(keep.begin(), keep.end(), DayName(day).substr(6, 2)) != keep.end()) want.insert(DayName(day));
  }
  // These carry the prefix but no day that can be in a keep list: none at all, one digit, letters,
  // 00 and 32. They are left out of the wanted set, so they must go.
  for (const char* gone : {"QZLIST.TXT", "QZLIST5.TXT", "QZLISTAB.TXT", "QZLIST00.TXT", "QZLIST32"}) Put(gone, "x");
  const std::string lower = IsSim() ? "OTHER.TXT" : "qzlist" + keep[3] + ".txt";
  Put(lower, "x");
  want.insert(lower);
  // Out of reach: other names, subdirectories, what lies in them, hidden files.
  Put("README.TXT", "x");
  MakeDir("QZLIST01.DIR");
  Put("QZLIST01.DIR/QZLIST01.TXT", "x");
  const std::string hidden = IsSim() ? "QZLIST02.HID" : ".qzlist02.txt";
  Put(hidden, "x");
  // On the simulated disk a file is hidden by its attribute, so it is put again with that set; on
  // the host the leading dot in the name does it.
  if (IsSim()) sim_->fs().PutFile(In(hidden), "x", platform::attr::kHidden);
  want.insert({"README.TXT", "QZLIST01.DIR", hidden});

  ASSERT_EQ(RunPrune(), 0);
  // The list was worked out before the run. If midnight passed in between, the program may have
  // used another one, so the check has to come before the names are compared.
  if (!IsSim() && CalendarKeepToday() != keep) GTEST_SKIP() << "the day changed during the test";
  EXPECT_EQ(Names(), want);
  EXPECT_TRUE(Exists("QZLIST01.DIR/QZLIST01.TXT"));
  if (IsSim()) {
    EXPECT_EQ(sim_->proc().out, "");
    // Both edges of the window 30 April to 7 May: the 29th is yesterday and goes, the 7th is the
    // last day kept.
    EXPECT_FALSE(Exists(DayName(29)));
    EXPECT_TRUE(Exists(DayName(7)));
  }

  ASSERT_EQ(RunPrune(), 0);
  EXPECT_EQ(Names(), want) << "a second run deletes nothing";
}

TEST_P(Prune, NoListingFilesSaysSo) {
  Put("README.TXT", "x");
  ASSERT_EQ(RunPrune(), 0);
  if (IsSim()) {
    EXPECT_EQ(sim_->proc().out, "no qzlist*.*\r\n");
  }
  EXPECT_TRUE(Exists("README.TXT"));
}

TEST_P(Prune, ARefusedDeletionStopsTheRun) {
  if (!IsSim()) GTEST_SKIP() << "the order of examination is the host directory's; see the program tests";
  // On 15 June the kept days are 15 to 22, so all three files below are due for deletion and only
  // the read-only attribute can save the second.
  sim_->sim_clock().Set(2023, 6, 15);
  Put("QZLIST01.TXT", "x");
  sim_->fs().PutFile(In("QZLIST02.TXT"), "x", platform::attr::kReadOnly | platform::attr::kArchive);
  Put("QZLIST03.TXT", "x");
  EXPECT_EQ(RunPrune(), platform::dos_error::kAccessDenied);
  EXPECT_FALSE(Exists("QZLIST01.TXT"));
  EXPECT_TRUE(Exists("QZLIST02.TXT"));
  EXPECT_TRUE(Exists("QZLIST03.TXT")) << "not yet examined";
  // rfind with position 0 matches only at the start, so this is a prefix test; what follows "at"
  // is left open.
  EXPECT_EQ(sim_->proc().err.rfind("Runtime error 5 at ", 0), 0u) << sim_->proc().err;
}

TEST_P(Prune, SearchModuleKeepsTheCallersTransferArea) {
  Put("QZLIST01.TXT", "abc");
  Put("QZLIST02.TXT", "x");
  // The test plays a caller with a transfer area of its own. The search functions must put it back
  // after each call, which the GetDta checks after the first and the last search call show.
  platform::SearchRec mine;
  platform::M().files().SetDta(&mine);
  uint16_t err = 1;
  prune::FindFirstEntry("QZLIST*.*", 0, err);
  ASSERT_EQ(err, 0);
  EXPECT_EQ(platform::M().files().GetDta(), &mine);
  // Counting runs a whole search while another is half done. If both used the same area, the
  // FindNextEntry below would find the search exhausted instead of the second file.
  EXPECT_EQ(prune::CountMatches("QZLIST*.*", 0), 2u);
  // "QZLIST01.TXT" has 12 characters, so 11 bytes cannot hold it; the length comes back as -1
  // instead of a shortened name.
  char small[11];
  int length = 0;
  prune::EntryName(small, sizeof small, length);
  EXPECT_EQ(length, -1);
  char name[255];
  prune::EntryName(name, sizeof name, length);
  ASSERT_GT(length, 0);
  std::string first(name, static_cast<std::size_t>(length));
  // The two files differ in size, 3 bytes and 1, so the size can be checked against whichever name
  // came first; the order is not assumed.
  EXPECT_EQ(prune::EntrySize(), first == "QZLIST01.TXT" ? 3u : 1u);
  EXPECT_EQ(prune::EntryAttr() & platform::attr::kDirectory, 0);
  prune::FindNextEntry(err);
  ASSERT_EQ(err, 0) << "the count ran in an area of its own";
  prune::EntryName(name, sizeof name, length);
  EXPECT_NE(std::string(name, static_cast<std::size_t>(length)), first);
  prune::FindNextEntry(err);
  EXPECT_EQ(err, platform::dos_error::kNoMoreFiles);
  EXPECT_EQ(platform::M().files().GetDta(), &mine);
  // The area is a local variable, so the file service must let go of its address before the test
  // returns.
  platform::M().files().SetDta(nullptr);
}

QZ_BOTH_BACKENDS(Prune);

// The program as the sysop runs it.
class PruneProgram : public ::testing::Test {
 protected:
  static Keep HostKeep() { return CalendarKeepToday(); }
  std::set<std::string> Names() {
    std::set<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(dir_.path())) names.insert(e.path().filename().string());
    return names;
  }
  testing_support::RunResult Run(const std::vector<std::string>& args = {}) {
    return testing_support::Run(testing_support::BinPath("lstprune"), args, dir_.path());
  }
  testing_support::TempDir dir_;
};

TEST_F(PruneProgram, AMonthOfListingsLeavesEightSilently) {
  const Keep keep = HostKeep();
  std::set<std::string> want;
  for (int day = 1; day <= 31; ++day) {
    // Odd days are written in upper case and even days in lower case. The stale lower-case ones
    // must go as well, so the match on the host cannot depend on case.
    std::string name = day % 2 ? DayName(day) : "qzlist" + DayName(day).substr(6, 2) + ".txt";
    testing_support::WriteFile(dir_ / name, "listing");
    if (std::find(keep.begin(), keep.end(), name.substr(6, 2)) != keep.end()) want.insert(name);
  }
  // Arguments without a leading dash neither stop the run nor print anything, "/x" included.
  auto r = Run({"ignored", "/x"});
  if (HostKeep() != keep) GTEST_SKIP() << "the day changed during the test";
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Names(), want);
  // Eight days in a row never share a day number, even over the end of February (28, then 01 to
  // 07), so the wanted set always has eight names.
  EXPECT_EQ(want.size(), 8u);

  r = Run();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(Names(), want);
}

// Quiet when there is nothing to do (a daily cron job mails what it
// prints); -v brings the design's line back.
TEST_F(PruneProgram, EmptyDirectory) {
  auto r = Run();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  r = Run({"-v"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "no qzlist*.*\n");
  EXPECT_EQ(r.err, "");
}

// A sysop finding out what the program does must not lose a listing for
// it: the options print and delete nothing, a dry run lists what would go.
TEST_F(PruneProgram, OptionsAndADryRunDeleteNothing) {
  const Keep keep = HostKeep();
  std::set<std::string> all, stale;
  for (int day = 1; day <= 31; ++day) {
    testing_support::WriteFile(dir_ / DayName(day), "listing");
    all.insert(DayName(day));
    if (std::find(keep.begin(), keep.end(), DayName(day).substr(6, 2)) == keep.end()) stale.insert(DayName(day));
  }
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    const char* out_starts;  // nullptr: the stale names, one a line
    const char* err_starts;
  };
  const Case cases[] = {
      {{"--help"}, 0, "Usage: lstprune [-n] [-v]\n", ""},
      {{"--version"}, 0, "lstprune 1.00\n", ""},
      {{"-n"}, 0, nullptr, ""},
      {{"--dry-run", "-v"}, 0, nullptr, ""},
      {{"-x"}, 1, "", "lstprune: unknown option -x\nUsage: lstprune"},
      {{"-nq"}, 1, "", "lstprune: unknown option -nq\n"},
      {{"--delete-all"}, 1, "", "lstprune: unknown option --delete-all\n"},
  };
  // One set of 31 files serves every case, because none of them may delete anything; the check at
  // the end of each pass guards the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    auto r = Run(c.args);
    if (HostKeep() != keep) GTEST_SKIP() << "the day changed during the test";
    EXPECT_EQ(r.exit_code, c.exit_code);
    if (c.out_starts) {
      EXPECT_EQ(r.out.rfind(c.out_starts, 0), 0u) << r.out;
    } else {
      std::set<std::string> listed;
      std::size_t from = 0;
      // After the loop, from stands just behind the last line break. For "a\nb\n" it is 4, the
      // full size; an unfinished last line would leave it short.
      for (std::size_t nl = r.out.find('\n'); nl != std::string::npos; from = nl + 1, nl = r.out.find('\n', from))
        listed.insert(r.out.substr(from, nl - from));
      EXPECT_EQ(listed, stale);
      EXPECT_EQ(from, r.out.size()) << "whole lines";
    }
    EXPECT_EQ(r.err.rfind(c.err_starts, 0), 0u) << r.err;
    EXPECT_EQ(Names(), all) << "nothing deleted";
  }
  // -v names each file it deletes.
  auto r = Run({"-v"});
  EXPECT_EQ(r.exit_code, 0);
  for (const auto& name : stale) EXPECT_NE(r.out.find("deleted " + name + "\n"), std::string::npos) << name;
  EXPECT_EQ(Names().size(), 8u);
}

TEST_F(PruneProgram, ReadOnlyListingStopsWithTheRunTimeReport) {
  const Keep keep = HostKeep();
  std::string stale;
  for (int day = 1; day <= 31 && stale.empty(); ++day)
    if (std::find(keep.begin(), keep.end(), DayName(day).substr(6, 2)) == keep.end()) stale = DayName(day);
  testing_support::WriteFile(dir_ / stale, "x");
  // On a POSIX system, removing a file takes write permission on the directory, not on the file.
  // The host would let this one go, so the refusal has to come from the program's own side.
  ASSERT_EQ(chmod((dir_ / stale).c_str(), 0444), 0);
  auto r = Run();
  EXPECT_EQ(r.exit_code, 5);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("Runtime error 5 at ", 0), 0u) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_TRUE(testing_support::FileExists(dir_ / stale));
}

// Enough listings for the host to look at them ahead of the deletions: the
// run still deletes in the directory's order, says so line by line, and
// stops at the read-only one, leaving it and every file after it.
TEST_F(PruneProgram, AReadOnlyListingAmongManyStopsTheRunWhereItsTurnComes) {
  const Keep keep = HostKeep();
  std::string stale_day;
  for (int day = 1; day <= 31 && stale_day.empty(); ++day)
    if (std::find(keep.begin(), keep.end(), DayName(day).substr(6, 2)) == keep.end())
      stale_day = DayName(day).substr(6, 2);
  // Every fifth file gets today's day and stays: 600 kept and 2400 stale. The running number as
  // extension keeps the names apart.
  for (int i = 0; i < 3000; ++i)
    testing_support::WriteFile(dir_ / ("QZLIST" + (i % 5 ? stale_day : keep[0]) + "." + std::to_string(i)), "x");
  std::vector<std::string> order;  // the directory's, as a search reads it
  // The order is read after the last file is made, since a new entry could change it; the chmod
  // below alters only the mode.
  for (auto& e : std::filesystem::directory_iterator(dir_.path())) order.push_back(e.path().filename().string());
  std::size_t stop = 0;  // the 2000th stale file
  // The count goes up only for a stale name, as && stops at the first false. The break leaves stop
  // at the 2000th one, with 1999 stale files before it and 400 after.
  for (std::size_t stale = 0; stop < order.size(); ++stop)
    if (order[stop].substr(6, 2) == stale_day && ++stale == 2000) break;
  ASSERT_EQ(chmod((dir_ / order[stop]).c_str(), 0444), 0);
  std::string want_out;
  std::set<std::string> want_left;
  for (std::size_t i = 0; i < order.size(); ++i) {
    const bool stale = order[i].substr(6, 2) == stale_day;
    if (i < stop && stale)
      want_out += "deleted " + order[i] + "\n";
    else
      want_left.insert(order[i]);
  }

  auto r = Run({"-v"});
  if (HostKeep() != keep) GTEST_SKIP() << "the day changed during the test";
  EXPECT_EQ(r.exit_code, 5);
  // The whole output is compared, so the order of the lines counts as well as their number.
  EXPECT_EQ(r.out, want_out);
  EXPECT_EQ(r.err.rfind("Runtime error 5 at ", 0), 0u) << r.err;
  EXPECT_EQ(Names(), want_left);
}

TEST_F(PruneProgram, TwoAtOnceTakeAFileTheOtherDeletedAsDeleted) {
  // Both walk the same directory in the same order: each finds names the
  // other has just deleted.
  const Keep keep = HostKeep();
  std::vector<std::string> stale_days;
  for (int day = 1; day <= 31; ++day)
    if (std::find(keep.begin(), keep.end(), DayName(day).substr(6, 2)) == keep.end())
      stale_days.push_back(DayName(day).substr(6, 2));
  for (int round = 0; round < 3; ++round) {
    // Only stale days are used, so the directory must end up empty and each round starts afresh.
    for (int i = 0; i < 2000; ++i)
      testing_support::WriteFile(
          dir_ / ("QZLIST" + stale_days[static_cast<std::size_t>(i) % stale_days.size()] + "." + std::to_string(i)),
          "x");
    testing_support::RunResult results[2];
    std::thread other([&] { results[1] = Run(); });
    results[0] = Run();
    // Joined before the skip below can return: destroying a thread that is still joinable ends the
    // process. It also makes results[1] complete before it is read.
    other.join();
    if (HostKeep() != keep) GTEST_SKIP() << "the day changed during the test";
    for (const auto& r : results) {
      // A name that has vanished between the search and the deletion must count as done; taken as
      // an error, it would end one of the runs with a non-zero code.
      EXPECT_EQ(r.exit_code, 0) << "round " << round << ": " << r.err;
      EXPECT_EQ(r.err, "") << "round " << round;
    }
    EXPECT_TRUE(Names().empty()) << "round " << round << ": " << Names().size() << " left";
  }
}

}  // namespace
