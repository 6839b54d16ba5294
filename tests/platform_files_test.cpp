// DOS file services and the run time's file variables, on both machines.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string_view>
#include <vector>

#include "platform/dos_names.h"
#include "platform/runtime.h"
#include "support/backend.h"

namespace {

using platform::M;
using testing_support::BackendTest;
namespace attr = platform::attr;

// Checks the DOS-style file services, the run time's text and record files, and the way a program
// ends. The Files cases run once per backend: they lay out files with Put and MakeDir, call the
// services on In() paths, and compare the returned error number, where 0 is success, and the
// values filled in. IsSim() picks the expectation where the two machines differ. Failures inside
// TextFile and RecordFile end the running program instead, so those bodies go through RunBody. The
// plain tests at the end cover wildcard matching, exceptions and the exit chain.
class Files : public BackendTest {};

TEST_P(Files, CreateWriteSeekReadClose) {
  auto& f = M().files();
  uint16_t h = 0;
  ASSERT_EQ(f.Create(In("DATA.BIN"), 0, h), 0);
  // DOS keeps handles 0 to 4 for its standard devices, so a file's handle starts at 5.
  EXPECT_GE(h, 5);
  std::size_t done = 0;
  ASSERT_EQ(f.Write(h, "hello world", 11, done), 0);
  EXPECT_EQ(done, 11u);
  uint32_t pos = 0;
  ASSERT_EQ(f.Seek(h, 6, platform::SeekFrom::kStart, pos), 0);
  char buf[16] = {};
  // Only 5 of the 16 bytes asked for remain after offset 6. A short read still returns 0, and done
  // tells how much of buf counts.
  ASSERT_EQ(f.Read(h, buf, sizeof buf, done), 0);
  EXPECT_EQ(std::string(buf, done), "world");
  // Offset 5 is just past "hello", so the empty write below drops " world" and the end of the file
  // moves to 5.
  ASSERT_EQ(f.Seek(h, 5, platform::SeekFrom::kStart, pos), 0);
  ASSERT_EQ(f.Write(h, nullptr, 0, done), 0);  // a zero-byte write truncates
  ASSERT_EQ(f.Seek(h, 0, platform::SeekFrom::kEnd, pos), 0);
  EXPECT_EQ(pos, 5u);
  EXPECT_EQ(f.Close(h), 0);
  EXPECT_EQ(f.Close(h), platform::dos_error::kInvalidHandle);
  EXPECT_EQ(Get("DATA.BIN"), "hello");
}

TEST_P(Files, ErrorNumbersAsDosGivesThem) {
  auto& f = M().files();
  uint16_t h = 0;
  EXPECT_EQ(f.Open(In("MISSING.TXT"), 0, h), platform::dos_error::kFileNotFound);
  // For a missing directory the simulated machine answers 3 (path not found) and the host 2 (file
  // not found). Create, next, gives path not found on both.
  EXPECT_EQ(f.Open(In("NODIR") + (IsSim() ? "\\X.TXT" : "/X.TXT"), 0, h), IsSim() ? 3 : 2);
  EXPECT_EQ(f.Create(In("NODIR") + (IsSim() ? "\\X.TXT" : "/X.TXT"), 0, h), platform::dos_error::kPathNotFound);
  MakeDir("SUB");
  EXPECT_EQ(f.Open(In("SUB"), 0, h), platform::dos_error::kAccessDenied);
  Put("RO.DAT", "x");
  ASSERT_EQ(f.SetAttr(In("RO.DAT"), attr::kReadOnly), 0);
  // Read-only holds even for root, as on DOS.
  EXPECT_EQ(f.Open(In("RO.DAT"), platform::open_mode::kReadWrite | platform::open_mode::kDenyNone, h),
            platform::dos_error::kAccessDenied);
  EXPECT_EQ(f.Create(In("RO.DAT"), 0, h), platform::dos_error::kAccessDenied);
  EXPECT_EQ(f.Delete(In("RO.DAT")), platform::dos_error::kAccessDenied);
  // Mode 0 asks for reading only, which the attribute allows; the refusal then comes from the
  // write on this handle.
  ASSERT_EQ(f.Open(In("RO.DAT"), 0, h), 0);
  std::size_t done = 0;
  EXPECT_EQ(f.Write(h, "y", 1, done), platform::dos_error::kAccessDenied);
  f.Close(h);
  EXPECT_EQ(f.Open(In("RO.DAT"), 7, h), platform::dos_error::kInvalidAccessCode);
  EXPECT_EQ(f.ChangeDir(In("NODIR")), platform::dos_error::kPathNotFound);
}

TEST_P(Files, NamesAreCaseInsensitive) {
  auto& f = M().files();
  Put("QZDOOR.BEW", "list");
  uint16_t h = 0;
  ASSERT_EQ(f.Open(In("qzdoor.bew"), 0, h), 0);
  f.Close(h);
  ASSERT_EQ(f.Create(In("qzdoor.bew"), 0, h), 0);  // reaches the existing file
  f.Close(h);
  // Empty content proves that Create truncated the existing file. Had it made a second, lower-case
  // file, "list" would still be here.
  EXPECT_EQ(Get("QZDOOR.BEW"), "");
  uint8_t a = 0;
  EXPECT_EQ(f.GetAttr(In("Qzdoor.Bew"), a), 0);
  EXPECT_EQ(f.Delete(In("qzdoor.BEW")), 0);
  EXPECT_EQ(f.GetAttr(In("QZDOOR.BEW"), a), platform::dos_error::kFileNotFound);
}

// The entry a name reaches when its directory holds several spellings, or a
// link that leads nowhere: the exact one whenever there is one (a dead link
// too), else the only one that matches ignoring case, else none.
TEST_P(Files, ANameReachesTheEntryDosWouldWhateverTheSpellingsBesideIt) {
  if (IsSim()) GTEST_SKIP() << "the sim's names have one spelling each";
  auto& f = M().files();
  Put("ONE.TXT", "one");
  Put("TWO.TXT", "upper");
  Put("two.txt", "lower");
  Put("DEAD.TXT", "file");
  ASSERT_EQ(symlink(In("nowhere").c_str(), In("dead.txt").c_str()), 0);
  struct Case {
    const char* name;
    const char* content;  // nullptr: nothing is reached
  } files[] = {
      {"ONE.TXT", "one"},   {"one.txt", "one"},    {"TWO.TXT", "upper"}, {"two.txt", "lower"},
      {"Two.Txt", nullptr}, {"dead.txt", nullptr}, {"DEAD.TXT", "file"}, {"Dead.Txt", nullptr},
  };
  for (const auto& c : files) {
    SCOPED_TRACE(c.name);
    uint16_t h = 0;
    uint8_t a = 0;
    const uint16_t opened = f.Open(In(c.name), 0, h);
    EXPECT_EQ(opened == 0, c.content != nullptr);
    if (opened == 0) {
      char buf[16] = {};
      std::size_t done = 0;
      ASSERT_EQ(f.Read(h, buf, sizeof buf, done), 0);
      EXPECT_EQ(std::string(buf, done), c.content);
      f.Close(h);
    }
    EXPECT_EQ(f.GetAttr(In(c.name), a) == 0, c.content != nullptr);
    EXPECT_EQ(f.SetAttr(In(c.name), 0) == 0, c.content != nullptr);
    EXPECT_FALSE(f.IsDeviceOrPipe(In(c.name)));
  }
  MakeDir("SUB");
  MakeDir("TWIN");
  MakeDir("twin");
  Put("SUB/IN.SUB", "");
  Put("TWIN/IN.UPPER", "");
  const std::string started = std::filesystem::current_path();
  struct DirCase {
    const char* name;
    const char* holds;  // a file inside the one reached, nullptr: none
  } dirs[] = {{"SUB", "IN.SUB"}, {"sub", "IN.SUB"}, {"TWIN", "IN.UPPER"}, {"Twin", nullptr}, {"NONE", nullptr}};
  for (const auto& c : dirs) {
    SCOPED_TRACE(c.name);
    std::filesystem::current_path(started);
    const uint16_t err = f.ChangeDir(In(c.name));
    EXPECT_EQ(err, c.holds ? 0 : platform::dos_error::kPathNotFound);
    if (c.holds) {
      EXPECT_TRUE(std::filesystem::exists(c.holds));
    }
  }
  std::filesystem::current_path(started);
}

// names_only: the search for names alone, which must match the same.
std::set<std::string> Find(const std::string& pattern, uint8_t mask, bool names_only = false) {
  platform::SearchRec dta;
  M().files().SetDta(&dta);
  std::set<std::string> names;
  uint16_t first = names_only ? M().files().FindFirstNames(pattern, mask) : M().files().FindFirst(pattern, mask);
  // Any non-zero code ends the loop, so a missing directory gives an empty set just as an
  // exhausted search does. The set also makes the comparison independent of directory order.
  for (uint16_t err = first; err == 0; err = M().files().FindNext()) names.insert(dta.name);
  // dta lives on this stack frame, so the services must let go of it before the function returns.
  M().files().SetDta(nullptr);
  return names;
}

TEST_P(Files, FindFollowsAttributeMasksAndWildcards) {
  Put("QZLIST01.TXT", "a");
  Put("QZLIST02.ZIP", "b");
  Put("OTHER.TXT", "c");
  Put("NOEXT", "d");
  MakeDir("QZLISTD");
  if (IsSim()) {
    Put("QZLISTH.TXT", "h");
    ASSERT_EQ(M().files().SetAttr(In("QZLISTH.TXT"), attr::kHidden), 0);
  } else {
    Put(".qzlisth", "h");  // hidden on the host: a leading dot
  }
  Put("QZLISTR.TXT", "r");
  ASSERT_EQ(M().files().SetAttr(In("QZLISTR.TXT"), attr::kReadOnly), 0);
  if (!IsSim()) {
    // A link is what it points to: one to a directory is no file.
    std::filesystem::create_directory_symlink(In("QZLISTD"), In("QZLISTL"));
    std::filesystem::create_symlink(In("OTHER.TXT"), In("QZLISTF.TXT"));
  }
  std::string hidden = IsSim() ? "QZLISTH.TXT" : ".qzlisth";
  using S = std::set<std::string>;
  for (bool names_only : {false, true}) {
    SCOPED_TRACE(names_only ? "names only" : "whole entries");
    S files{"QZLIST01.TXT", "QZLIST02.ZIP", "QZLISTR.TXT"};
    if (!IsSim()) files.insert("QZLISTF.TXT");
    // The mask widens a search and does not filter by archive or read-only: kArchive and 0 find
    // the same files, QZLISTR.TXT included.
    EXPECT_EQ(Find(In("QZLIST*.*"), attr::kArchive, names_only), files);
    EXPECT_EQ(Find(In("QZLIST*.*"), 0, names_only), files);
    S every = files;
    every.insert("QZLISTD");
    // The host's hidden name starts with a dot, so QZLIST*.* cannot match it under any mask; the
    // *.* searches below cover it.
    if (IsSim()) every.insert(hidden);
    if (!IsSim()) every.insert("QZLISTL");
    EXPECT_EQ(Find(In("qzlist*.*"), attr::kAnyFile, names_only), every);
    S txt{"QZLIST01.TXT", "OTHER.TXT", "QZLISTR.TXT"};
    if (!IsSim()) txt.insert("QZLISTF.TXT");
    EXPECT_EQ(Find(In("*.TXT"), 0, names_only), txt);
    // QZLIST02 fits the name part but has the extension ZIP, which leaves one match.
    EXPECT_EQ(Find(In("QZLIST0?.TXT"), 0, names_only), (S{"QZLIST01.TXT"}));
    // A pattern without a dot asks for an empty extension. QZLISTD has none either, but mask 0
    // leaves directories out.
    EXPECT_EQ(Find(In("*"), 0, names_only), (S{"NOEXT"}));
    EXPECT_TRUE(Find(In("*.*"), attr::kAnyFile, names_only).count(hidden));
    EXPECT_FALSE(Find(In("*.*"), attr::kArchive, names_only).count(hidden));
    EXPECT_TRUE(Find(In("NOPE*.*"), attr::kAnyFile, names_only).empty());
  }
  platform::SearchRec dta;
  M().files().SetDta(&dta);
  EXPECT_EQ(M().files().FindFirst(In("NODIR") + (IsSim() ? "\\*.*" : "/*.*"), 0), platform::dos_error::kPathNotFound);
  EXPECT_EQ(M().files().FindFirst(In("NOPE*.*"), 0), platform::dos_error::kNoMoreFiles);
}

// A search for a name without wildcards, among several spellings: the very
// spelling when it is there and the search wants its kind, else every
// spelling that matches ignoring case, as the directory lists them.
TEST_P(Files, ASearchForOneNameFindsThatSpellingFirstOfAll) {
  if (IsSim()) GTEST_SKIP() << "the sim's names have one spelling each";
  Put("TWO.TXT", "upper");
  Put("two.txt", "lower");
  Put("ONE.TXT", "one");
  MakeDir("BOTH");
  Put("both", "a file");
  using S = std::set<std::string>;
  struct Case {
    const char* name;
    uint8_t mask;
    S found;
  } cases[] = {
      {"TWO.TXT", 0, {"TWO.TXT"}},
      {"two.txt", 0, {"two.txt"}},
      {"Two.Txt", 0, {"TWO.TXT", "two.txt"}},
      {"one.txt", 0, {"ONE.TXT"}},
      {"BOTH", 0, {"both"}},
      {"BOTH", attr::kDirectory, {"BOTH"}},
      {"both", attr::kDirectory, {"both"}},
      {"NONE.TXT", attr::kAnyFile, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Find(In(c.name), c.mask), c.found);
  }
}

std::size_t OpenDescriptors() {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}));
}

// A search whose caller deletes as it goes, enough files for the host to
// look ahead of it: it finds what a search for names finds, the caller's
// deletions do what DeleteFound does (a read-only file refused, and the
// search goes on; one deleted behind the search's back "not found"; one
// the caller said it would delete and then keeps changes nothing for the
// others), and nothing stays open after it.
TEST_P(Files, ASearchForDeletionsDeletesAsItGoes) {
  auto& f = M().files();
  auto name = [](int i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "Q%05d.TXT", i);
    return std::string(buf);
  };
  // Every fourth one is kept, and every fifth of the others too in the
  // end; one in fifty of the doomed is read-only.
  auto number = [](std::string_view n) { return std::atoi(std::string(n.substr(1, 5)).c_str()); };
  auto doomed = [&number](std::string_view n) { return n.size() > 5 && number(n) % 4 != 0; };
  auto deleted = [&](std::string_view n) { return doomed(n) && number(n) % 5 != 0; };
  std::set<std::string> want_left;
  for (int i = 0; i < 900; ++i) {
    Put(name(i), "x");
    if (!deleted(name(i))) want_left.insert(name(i));
  }
  for (int i = 1; i < 900; i += 50) {
    ASSERT_EQ(f.SetAttr(In(name(i)), attr::kReadOnly), 0);
    want_left.insert(name(i));
  }
  const std::set<std::string> all = Find(In("Q*.*"), 0, true);
  ASSERT_EQ(all.size(), 900u);
  const std::size_t descriptors = IsSim() ? 0 : OpenDescriptors();

  platform::SearchRec dta;
  f.SetDta(&dta);
  std::set<std::string> found, removed_behind;
  for (uint16_t err = f.FindFirstToDelete(In("Q*.*"), 0, doomed); err == 0; err = f.FindNext()) {
    const std::string n = dta.name;
    EXPECT_TRUE(found.insert(n).second) << n << " twice";
    if (found.size() == 400) {  // a doomed file not reached yet goes by other hands
      for (int i = 1; i < 900; ++i)
        if (deleted(name(i)) && !found.count(name(i)) && !want_left.count(name(i))) {
          ASSERT_EQ(f.Delete(In(name(i))), 0);
          removed_behind.insert(name(i));
          break;
        }
    }
    if (!deleted(n)) continue;
    const uint16_t want = want_left.count(n)        ? platform::dos_error::kAccessDenied
                          : removed_behind.count(n) ? platform::dos_error::kFileNotFound
                                                    : 0;
    EXPECT_EQ(f.DeleteFound(n), want) << n;
  }
  f.SetDta(nullptr);
  ASSERT_EQ(removed_behind.size(), 1u);
  for (const auto& n : removed_behind) found.insert(n);  // a search may or may not still list it
  EXPECT_EQ(found, all);
  EXPECT_EQ(Find(In("Q*.*"), 0), want_left);
  if (!IsSim()) {
    EXPECT_EQ(OpenDescriptors(), descriptors);
  }
}

TEST_P(Files, FindGivesStampSizeAndAttributes) {
  auto& f = M().files();
  uint16_t h = 0;
  ASSERT_EQ(f.Create(In("STAMP.TXT"), 0, h), 0);
  std::size_t done = 0;
  f.Write(h, "12345", 5, done);
  // DOS time counts seconds in steps of two, so an even value such as 58 survives the round trip
  // where 59 would not.
  const uint16_t date = platform::PackDosDate(1999, 12, 31), time = platform::PackDosTime(23, 59, 58);
  // Stamped after the last write, so that no later write replaces the time.
  ASSERT_EQ(f.SetFileStamp(h, date, time), 0);
  f.Close(h);
  platform::SearchRec dta;
  f.SetDta(&dta);
  ASSERT_EQ(f.FindFirst(In("STAMP.TXT"), 0), 0);
  EXPECT_EQ(dta.date, date);
  EXPECT_EQ(dta.time, time);
  EXPECT_EQ(dta.size, 5u);
  EXPECT_EQ(dta.attr & attr::kArchive, attr::kArchive);
  f.SetDta(nullptr);
}

TEST_P(Files, DirectoriesAndCurrentDirectory) {
  auto& f = M().files();
  std::string start;
  ASSERT_EQ(f.GetCurrentDir(0, start), 0);
  MakeDir("SUB");
  ASSERT_EQ(f.ChangeDir(In("SUB")), 0);
  std::string now;
  ASSERT_EQ(f.GetCurrentDir(0, now), 0);
  EXPECT_NE(now, start);
  // The current directory outlives a single call, so the test goes back; this also shows that
  // ChangeDir accepts what GetCurrentDir returns.
  ASSERT_EQ(f.ChangeDir(start), 0);
  ASSERT_EQ(f.GetCurrentDir(0, now), 0);
  EXPECT_EQ(now, start);
}

// ---- the run time's text and record files ----

TEST_P(Files, TextLinesEndWithCrLfOrLfAndAreCut) {
  // The line of 300 is returned as 255 characters and its other 45 are dropped, so the next ReadLn
  // gives "last", which has no line end of its own.
  Put("T.TXT", std::string("one\r\ntwo\nthree\r\n") + std::string(300, 'x') + "\nlast");
  platform::TextFile t;
  t.Assign(In("T.TXT"));
  t.Reset();
  EXPECT_EQ(t.ReadLn(), "one");
  EXPECT_EQ(t.ReadLn(), "two");
  EXPECT_EQ(t.ReadLn(), "three");
  EXPECT_EQ(t.ReadLn(), std::string(255, 'x'));
  EXPECT_FALSE(t.Eof());
  EXPECT_EQ(t.ReadLn(), "last");
  EXPECT_TRUE(t.Eof());
  EXPECT_EQ(t.ReadLn(), "");  // past the end: empty lines
  t.Close();
}

TEST_P(Files, CtrlZEndsATextFile) {
  // The literal is split because a hex escape takes every hex digit that follows: joined, 1A and
  // the c would be read as one number.
  Put("Z.TXT",
      "a\r\nb\x1A"
      "c\r\n");
  platform::TextFile t;
  t.Assign(In("Z.TXT"));
  t.Reset();
  EXPECT_EQ(t.ReadLn(), "a");
  EXPECT_EQ(t.ReadLn(), "b");
  // Ctrl-Z closes the line "b" without a line end, and the "c" behind it is never reached.
  EXPECT_TRUE(t.Eof());
  t.Close();
}

// Whether the next line can be had without a read: its LF (or a Ctrl-Z
// that ends the file) lies in what the last read brought: 4 KiB at most
// first, then the machine's text read size of the file at a time. Lines of every length
// across several reads, a Ctrl-Z near the end, kept as a byte or not.
TEST_P(Files, LineBufferedTellsWhetherTheNextLineEndIsInTheLastRead) {
  std::string content;
  for (int i = 0; content.size() < 3 * platform::M().conventions().text_read_bytes; ++i)
    content +=
        std::string(static_cast<std::size_t>(i * 7 % 97), 'a' + static_cast<char>(i % 26)) + (i % 3 ? "\r\n" : "\n");
  content +=
      "tail\x1A"
      "after\r\nend";
  Put("B.TXT", content);
  const std::size_t read = platform::M().conventions().text_read_bytes, first = std::min<std::size_t>(4096, read);
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "Ctrl-Z kept" : "Ctrl-Z ends");
    platform::TextFile t;
    t.Assign(In("B.TXT"));
    if (keep) t.KeepCtrlZ();
    t.Reset();
    std::size_t at = 0;  // where the next line begins
    while (!t.Eof()) {
      // Eof has read on when the last read ended with the line before.
      const std::size_t read_end =
          std::min(content.size(), at < first ? first : first + ((at - first) / read + 1) * read);
      std::size_t stop = at;
      while (stop < content.size() && content[stop] != '\n' && (keep || content[stop] != '\x1A')) ++stop;
      EXPECT_EQ(t.LineBuffered(), stop < read_end) << "at " << at;
      t.ReadLn();
      if (stop < content.size() && content[stop] == '\x1A') break;
      at = stop + 1;
    }
    t.Close();
  }
}

// A line read as a view of the file's buffer is the line ReadLn gives:
// the bytes up to LF (or a Ctrl-Z that ends the file, or the end), less one
// CR right before it, cut to 255. Lines of every length across several
// reads, a CR or LF on either side of a read's end, lone CRs, CR CR LF, a
// line past the capacity, a Ctrl-Z kept as a byte or not.
TEST_P(Files, AViewedLineIsTheLineReadLnGives) {
  const std::size_t read = platform::M().conventions().text_read_bytes;
  std::string content;
  for (int i = 0; content.size() < 3 * read + 4096; ++i) {
    static const char* const kEnds[] = {"\r\n", "\n", "\r\r\n", "\rx\n", "\r\n"};
    content += std::string(static_cast<std::size_t>(i * 37 % 301), 'a' + static_cast<char>(i % 26)) + kEnds[i % 5];
  }
  content +=
      "cr\r\x1A"
      "after\r\nend\r";
  Put("V.TXT", content);
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "Ctrl-Z kept" : "Ctrl-Z ends");
    std::vector<std::string> expected;
    for (std::size_t at = 0; at < content.size();) {
      std::size_t stop = at;
      while (stop < content.size() && content[stop] != '\n' && (keep || content[stop] != '\x1A')) ++stop;
      std::string line = content.substr(at, stop - at);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      expected.push_back(line.substr(0, 255));
      if (stop < content.size() && content[stop] == '\x1A') break;
      at = stop + 1;
    }
    platform::TextFile t;
    t.Assign(In("V.TXT"));
    if (keep) t.KeepCtrlZ();
    t.Reset();
    std::string storage;
    std::size_t n = 0;
    for (; !t.Eof(); ++n) {
      const std::string_view line = t.ReadLnView(storage, 255);
      ASSERT_LT(n, expected.size());
      ASSERT_EQ(line, expected[n]) << "line " << n;
    }
    EXPECT_EQ(n, expected.size());
    t.Close();
  }
}

TEST_P(Files, TextWriteUsesTheMachinesLineEndAndAppends) {
  platform::TextFile t;
  t.Assign(In("W.TXT"));
  t.Rewrite();
  t.WriteLn("first");
  t.Close();
  // TryAppend hands back the error number, unlike Reset, whose failure ends the program.
  ASSERT_EQ(t.TryAppend(), 0);
  t.Write("sec");
  t.WriteLn("ond");
  t.Close();
  std::string eol = M().conventions().line_end;
  EXPECT_EQ(Get("W.TXT"), "first" + eol + "second" + eol);
  platform::TextFile missing;
  missing.Assign(In("NONE.TXT"));
  EXPECT_EQ(missing.TryAppend(), platform::dos_error::kFileNotFound);
}

// Runs body as a program and returns its exit code and whether a
// run-time error was left pending.
std::pair<int, bool> RunBody(const std::function<void()>& body) {
  bool pending = false;
  // The exit procedure captures nothing, so it reaches the result through this static. It is aimed
  // at the local anew on each call, which means RunBody must not be nested.
  static bool* seen;
  seen = &pending;
  int code = platform::RunProgram([&] {
    platform::ExitProc = [] {
      *seen = platform::ErrorPending();
      // Cleared only after the state was read, so pending keeps what the body left behind.
      platform::ClearErrorAddr();
    };
    body();
  });
  return {code, pending};
}

TEST_P(Files, FailedFileOperationsBecomeRunTimeErrors) {
  // With records of 78 bytes, the first read takes bytes 0 to 77 and the second finds only 22,
  // hence error 100.
  Put("SHORT.DAT", std::string(100, 'r'));
  struct Case {
    const char* what;
    std::function<void()> body;
    int code;
  };
  std::string missing = In("MISSING.TXT"), short_file = In("SHORT.DAT");
  const Case cases[] = {
      {"reset of a missing text file",
       [&] {
         platform::TextFile t;
         t.Assign(missing);
         t.Reset();
       },
       2},
      {"reset of a missing record file",
       [&] {
         platform::RecordFile r;
         r.Assign(missing);
         r.Reset(78);
       },
       2},
      {"read past the end of a typed file",
       [&] {
         platform::RecordFile r;
         r.Assign(short_file);
         r.Reset(78);
         char rec[78];
         r.Read(rec);
         r.Read(rec);
       },
       100},
      {"read of a closed text file",
       [&] {
         platform::TextFile t;
         // Never assigned or opened, so the read itself fails, with 103 (file not open).
         t.ReadLn();
       },
       103},
  };
  for (const auto& c : cases) {
    auto [code, pending] = RunBody(c.body);
    EXPECT_EQ(code, c.code) << c.what;
    EXPECT_TRUE(pending) << c.what;
  }
}

// Parameterized tests run only once instantiated; this supplies the backends.
QZ_BOTH_BACKENDS(Files);

TEST(DosNames, WildcardRules) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  // A question mark also matches the blank after a short part, so A?.TXT takes A.TXT. A letter
  // does not: T?T against TT compares its last T with a blank and fails.
  const Case cases[] = {
      {"*.*", "ANYTHING.TXT", true},
      {"*.*", "NOEXT", true},
      {"*", "NOEXT", true},
      {"*", "A.TXT", false},
      {"QZLIST*.*", "qzlist15.txt", true},
      {"QZLIST*.*", "QZLIS.TXT", false},
      {"A?.TXT", "A.TXT", true},
      {"A?.TXT", "AB.TXT", true},
      {"A?.TXT", "ABC.TXT", false},
      {"*.T?T", "X.TXT", true},
      {"*.T?T", "X.TT", false},
      {"DOOR.SYS", "door.sys", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(platform::DosWildcardMatch(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

TEST(RunTime, EscapingExceptionsBecomeRunTimeErrors) {
  platform::sim::ScopedSimMachine machine;
  EXPECT_EQ(platform::RunProgram([] { throw std::bad_alloc(); }), 203);
  EXPECT_NE(machine->proc().err.find("Runtime error 203 at "), std::string::npos);
  // Index 7 in a string of 3 throws out_of_range, reported as 201 (range check), as bad_alloc
  // above becomes 203 (heap overflow).
  EXPECT_EQ(platform::RunProgram([] { (void)std::string("abc").at(7); }), 201);
  EXPECT_EQ(platform::RunProgram([] { platform::Halt(4); }), 4);
}

TEST(RunTime, ExitChainRunsEveryProcedureOnce) {
  platform::sim::ScopedSimMachine machine;
  // Static because the lambdas capture nothing; cleared before use since statics keep their value
  // when the test is repeated.
  static std::string order;
  static platform::ExitProcedure first_saved;
  order.clear();
  int code = platform::RunProgram([] {
    first_saved = platform::ExitProc;
    platform::ExitProc = [] {
      order += "b";
      // Putting the saved procedure back lets the second Halt continue down the chain. A second
      // run of this one would make order "bb".
      platform::ExitProc = first_saved;
      platform::Halt(9);  // an exit procedure may change the code; the chain goes on
    };
    platform::Halt(3);
  });
  EXPECT_EQ(order, "b");
  // The later Halt wins: 9 replaces the 3 that started the exit.
  EXPECT_EQ(code, 9);
}

}  // namespace
