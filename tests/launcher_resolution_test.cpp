// Command resolution on the sim PC: DOS names, drives, PATH, COMSPEC,
// swap directories and the launcher's own redirections.
#include <gtest/gtest.h>

#include <cstdio>

#include <string>

#include "launcher/command_resolution.h"
#include "launcher/launcher.h"
#include "platform/sim/sim_exec.h"
#include "platform/sim/sim_machine.h"

namespace {

using namespace launcher;
using platform::sim::ScopedSimMachine;

// Every test starts on a fresh simulated PC in C:\A\B\C, which holds NOTE.TXT and the directory
// SUB. The expected paths in the tables build on that place.
class Resolution : public ::testing::Test {
 protected:
  void SetUp() override {
    m->fs().PutDir("C:\\A\\B\\C");
    m->fs().PutFile("C:\\A\\B\\C\\NOTE.TXT", "x");
    m->fs().PutDir("C:\\A\\B\\C\\SUB");
    ASSERT_EQ(m->files().ChangeDir("C:\\A\\B\\C"), 0);
    StartLauncher();
  }
  // Drive 0 means the current drive, so a parser that left another drive or directory selected is
  // noticed.
  std::string Cwd() {
    std::string d;
    m->files().GetCurrentDir(0, d);
    return d;
  }
  ScopedSimMachine m;
};

// Positions count from 1, which leaves 0 for "not found": the > in "abc>d" is at 4. Variable names
// match in any case but only as a whole, so neither PAT nor PATHX may be mixed up with PATH.
// Values are cut at 255 characters.
TEST_F(Resolution, FirstCharOfAndEnvValue) {
  EXPECT_EQ(FirstCharOf("abc>d", "<>"), 4);
  EXPECT_EQ(FirstCharOf("abc", "<>"), 0);
  EXPECT_EQ(FirstCharOf("", "<>"), 0);
  m->proc().SetEnv("PATH", "C:\\BIN");
  m->proc().SetEnv("PATHX", "no");
  m->proc().SetEnv("LONG", std::string(300, 'v'));
  EXPECT_EQ(EnvValue("path"), "C:\\BIN");
  EXPECT_EQ(EnvValue("PAT"), "");
  EXPECT_EQ(EnvValue("LONG").size(), 255u);
}

// A negative flags value is an error code, and a null full means that the resulting path is not
// compared.
struct ParseCase {
  const char* path;
  int option;
  int flags;
  const char* full;
};

// In these rows 0x01 marks a wildcard, 0x02 an extension, 0x04 a name, 0x08 a directory part and
// 0x10 a typed drive. 0x1000 appears where the path is a directory. Option 0 turns the existing
// SUB into a directory path, while option 1 keeps it as a plain name. Long names are cut to 8.3,
// and "..." climbs two levels.
TEST_F(Resolution, ParsePathTable) {
  // The length is 1 + 7 * 9 + 2 = 66 characters, the longest directory part accepted; one more
  // character gives -5.
  const std::string dir66 =
      "\\" + std::string("AAAAAAAA\\") + "AAAAAAAA\\AAAAAAAA\\AAAAAAAA\\AAAAAAAA\\AAAAAAAA\\AAAAAAAA\\A\\";
  const std::string dir67 = dir66.substr(0, dir66.size() - 2) + "AB\\";
  ASSERT_EQ(dir66.size(), 66u);
  ASSERT_EQ(dir67.size(), 67u);
  m->fs().PutDir("C:" + dir66);
  m->fs().PutDir("C:" + dir67);
  m->fs().AddDrive('X');
  // X: exists but is not ready and gives -6, whereas the unknown drive Q: gives -1.
  m->fs().SetDriveReady('X', false);
  // Named strings, because the table keeps only their c_str() pointers.
  const std::string p66 = dir66 + "X.COM", p67 = dir67 + "X.COM";
  const ParseCase cases[] = {
      {"NOTE.TXT", 1, 0x2026, "C:\\A\\B\\C\\NOTE.TXT"},
      {"  note.txt", 1, 0x2026, "C:\\A\\B\\C\\note.txt"},
      {"LONGFILENAME.TEXT", 1, 0x06, "C:\\A\\B\\C\\LONGFILE.TEX"},
      {"*.TXT", 1, 0x07, "C:\\A\\B\\C\\*.TXT"},
      {"...", 0, 0x1008, "C:\\A\\"},
      {"..", 0, 0x1008, "C:\\A\\B\\"},
      {".\\", 0, 0x1008, "C:\\A\\B\\C\\"},
      {"SUB", 0, 0x1008, "C:\\A\\B\\C\\SUB\\"},
      {"SUB", 1, 0x04, "C:\\A\\B\\C\\SUB"},
      {"", 0, 0x1000, "C:\\A\\B\\C\\"},
      {"c:\\", 0, 0x1018, "C:\\"},
      {"C:/A/B/NEW.EXE", 0, 0x1E, "C:\\A\\B\\NEW.EXE"},
      {p66.c_str(), 1, 0x0E, nullptr},
      {p67.c_str(), 1, -5, ""},
      {"..X", 0, -3, ""},
      {"1:PROG", 0, -4, ""},
      {"Q:PROG", 0, -1, ""},
      {"NOSUCH\\PROG", 0, -2, ""},
      {"X:\\BIN\\PROG", 0, -6, ""},
  };
  for (const auto& c : cases) {
    PathParts parts;
    EXPECT_EQ(ParsePath(c.path, c.option, parts), c.flags) << c.path;
    if (c.full) {
      EXPECT_EQ(parts.full, c.full) << c.path;
    }
    // Checked after failing rows as well: parsing must not move the current directory.
    EXPECT_EQ(Cwd(), "C:\\A\\B\\C") << c.path;
  }
  // The parser answered the critical error itself: DOS never asked.
  EXPECT_EQ(m->sim_dos().critical_prompts, 0);
}

// Kind 1 is a program file, 2 a batch file, 3 the command interpreter and 0 nothing found;
// negative kinds are errors. A null path is not compared.
struct ResolveCase {
  const char* program;
  int kind;
  const char* path;
};

TEST_F(Resolution, ResolveProgramTable) {
  m->fs().PutFile("C:\\BIN\\TOOL.EXE", "");
  m->fs().PutFile("C:\\BIN\\TOOL.BAT", "");
  m->fs().PutFile("C:\\BIN\\RUN.BAT", "");
  m->fs().PutFile("C:\\BIN\\NEAR.COM", "");
  m->fs().PutFile("C:\\A\\B\\C\\NEAR.COM", "");
  m->fs().PutFile("C:\\A\\B\\C\\SUB\\ONLY.EXE", "");
  m->fs().AddDrive('X');
  m->fs().SetDriveReady('X', false);
  // The search has to get past a drive that is not ready, a missing directory and an empty entry
  // before it reaches C:\BIN, whose trailing backslash must not be doubled.
  m->proc().SetEnv("PATH", "X:\\BIN;C:\\NOPE;;C:\\BIN\\");
  const ResolveCase cases[] = {
      {"C:\\BIN\\TOOL", 1, "C:\\BIN\\TOOL.EXE"},
      {"C:\\BIN\\RUN", 2, "C:\\BIN\\RUN.BAT"},
      {"c:\\bin\\run.bat", 2, "C:\\BIN\\run.bat"},
      {"C:\\BIN\\TOOL.EXE", 1, "C:\\BIN\\TOOL.EXE"},
      {"C:\\BIN\\NONE.EXE", 0, nullptr},
      {"TOOL", 1, "C:\\BIN\\TOOL.EXE"},      // past the drive that is not ready
      {"NEAR", 1, "C:\\A\\B\\C\\NEAR.COM"},  // the current directory first
      {"ONLY", 0, nullptr},
      {"SUB\\TOOL", 0, nullptr},  // a directory part: no PATH search
      {"*.EXE", -3, nullptr},
      {"SUB\\", -3, nullptr},
      {"", -7, nullptr},
  };
  for (const auto& c : cases) {
    // ResolveProgram writes the full path over the name it is given. TOOL exists as .EXE and .BAT,
    // and the .EXE wins.
    std::string path = c.program;
    EXPECT_EQ(ResolveProgram(path), c.kind) << c.program;
    if (c.path) {
      EXPECT_EQ(path, c.path) << c.program;
    }
  }
  // An empty name stands for the interpreter: -7 while none is known, as in the table, and 3 once
  // ComspecPath is set.
  ComspecPath = "C:\\COMMAND.COM";
  std::string none;
  EXPECT_EQ(ResolveProgram(none), 3);
}

// in_cwd and on_path tell where an extra COMMAND.COM is placed for the fallback search.
struct ComspecCase {
  const char* comspec;  // nullptr: not set
  bool in_cwd, on_path;
  const char* path;
  const char* args;
};

// COMSPEC is tried first, with leading blanks skipped and the text after the program kept as
// arguments with a blank added at the end. If it is unset or garbage, the current directory is
// searched for COMMAND.COM and then PATH. When nothing is found, both strings stay empty.
TEST_F(Resolution, InitCommandProcessorTable) {
  const ComspecCase cases[] = {
      {"  C:\\DOS\\COMMAND.COM /E:1024 /P", false, false, "C:\\DOS\\COMMAND.COM", "/E:1024 /P "},
      {"C:\\DOS\\4DOS.COM", false, false, "C:\\DOS\\4DOS.COM", ""},
      {nullptr, true, true, "C:\\A\\B\\C\\COMMAND.COM", ""},
      {nullptr, false, true, "C:\\BIN\\COMMAND.COM", ""},
      {"\x01\x7f???", false, true, "C:\\BIN\\COMMAND.COM", ""},
      {"C:\\NOPE\\SHELL.COM /X", false, false, "", ""},
      {nullptr, false, false, "", ""},
  };
  for (const auto& c : cases) {
    // A machine for each row, so that files and variables of one row cannot satisfy the next.
    // StartLauncher then clears the interpreter found before.
    ScopedSimMachine fresh;
    fresh->fs().PutDir("C:\\A\\B\\C");
    fresh->files().ChangeDir("C:\\A\\B\\C");
    fresh->fs().PutFile("C:\\DOS\\COMMAND.COM", "");
    fresh->fs().PutFile("C:\\DOS\\4DOS.COM", "");
    if (c.in_cwd) fresh->fs().PutFile("C:\\A\\B\\C\\COMMAND.COM", "");
    if (c.on_path) fresh->fs().PutFile("C:\\BIN\\COMMAND.COM", "");
    fresh->proc().SetEnv("PATH", "C:\\BIN");
    if (c.comspec) fresh->proc().SetEnv("COMSPEC", c.comspec);
    StartLauncher();
    InitCommandProcessor();
    EXPECT_EQ(ComspecPath.str(), c.path) << (c.comspec ? c.comspec : "(unset)");
    EXPECT_EQ(ComspecArgs.str(), c.args) << (c.comspec ? c.comspec : "(unset)");
  }
}

// The order is TMP, TEMP, the current directory and then the root of the drive. A candidate that
// is read-only, a plain file or on a missing drive is passed over, and the result ends in a
// backslash.
TEST_F(Resolution, FindSwapDirSkipsReadOnlyAndFiles) {
  m->fs().PutDir("C:\\RO", platform::attr::kDirectory | platform::attr::kReadOnly);
  m->fs().PutDir("C:\\TEMP");
  m->fs().PutFile("C:\\AFILE", "");
  struct {
    const char *tmp, *temp;
    bool cwd_read_only;
    const char* dir;
  } cases[] = {
      {"C:\\RO", "C:\\TEMP", false, "C:\\TEMP\\"},
      {"C:\\AFILE", "c:\\temp\\", false, "C:\\TEMP\\"},
      {nullptr, nullptr, false, "C:\\A\\B\\C\\"},
      {"Q:\\GONE", nullptr, true, "C:\\"},
  };
  for (const auto& c : cases) {
    m->proc().env.clear();
    if (c.tmp) m->proc().SetEnv("TMP", c.tmp);
    if (c.temp) m->proc().SetEnv("TEMP", c.temp);
    // Set on every pass, so a read-only mark does not carry over to another row.
    m->files().SetAttr("C:\\A\\B\\C", c.cwd_read_only ? platform::attr::kReadOnly : 0);
    std::string dir;
    ASSERT_TRUE(FindSwapDir(dir));
    EXPECT_EQ(dir, c.dir);
  }
}

// A leading > in out or err means append: ">>out" is returned as ">out". Rows that fail have null
// strings.
struct RedirCase {
  const char* params;
  bool ok;
  const char *rest, *in, *out, *err;
};

// Each redirection is cut out while the blanks around it stay, so "/c prog <in >>out" leaves two
// blanks at the end. A file name ends at a blank, another redirection, | or ;. A second
// redirection of the same stream or a missing name is an error.
TEST_F(Resolution, ParseRedirectionTable) {
  const RedirCase cases[] = {
      {"/c prog <in >>out", true, "/c prog  ", "in", ">out", ""},
      {"/c prog < in.txt arg", true, "/c prog  arg", "in.txt", "", ""},
      {"/c x >&err y", true, "/c x  y", "", "", "err"},
      {"/c x >&>log", true, "/c x ", "", "", ">log"},
      {"x<in|more", true, "x|more", "in", "", ""},
      {"x >C:\\OUT.TXT;y", true, "x ;y", "", "C:\\OUT.TXT", ""},
      {"/c x >a >b", false, nullptr, nullptr, nullptr, nullptr},
      {"/c x <", false, nullptr, nullptr, nullptr, nullptr},
      {"/c x > >b", false, nullptr, nullptr, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    std::string params = c.params, in, out, err;
    // The second argument is the position, counted from 1, of the first < or >, and params is
    // edited in place.
    bool ok = ParseRedirection(params, FirstCharOf(params, "<>"), in, out, err);
    EXPECT_EQ(ok, c.ok) << c.params;
    // The expected strings are null here and must not be compared with a std::string.
    if (!c.ok) continue;
    EXPECT_EQ(params, c.rest) << c.params;
    EXPECT_EQ(in, c.in) << c.params;
    EXPECT_EQ(out, c.out) << c.params;
    EXPECT_EQ(err, c.err) << c.params;
  }
}

TEST_F(Resolution, StartUpForgetsTheInterpreter) {
  m->fs().PutFile("C:\\A\\B\\C\\COMMAND.COM", "");
  InitCommandProcessor();
  EXPECT_FALSE(ComspecPath.empty());
  StartLauncher();
  EXPECT_TRUE(ComspecPath.empty());
  EXPECT_TRUE(ComspecArgs.empty());
}

// The only directory holding PROG.EXE comes after 3000 others, far beyond the cut, so the search
// has to end with 0 and not find it.
TEST_F(Resolution, HugePathAndGarbageNeverCrash) {
  std::string path;
  for (int i = 0; i < 3000; ++i) path += "C:\\D" + std::to_string(i) + ";";
  m->fs().PutFile("C:\\FAR\\PROG.EXE", "");
  m->proc().SetEnv("PATH", path + "C:\\FAR");
  std::string prog = "PROG";
  EXPECT_EQ(ResolveProgram(prog), 0);  // the value is cut at 255 characters
  // The junk is a std::string and not a char pointer because one row begins with a NUL byte, which
  // would end a C string at once.
  const struct {
    std::string junk;
    int parsed, resolved;
  } cases[] = {
      {std::string(255, '.'), path_error::kDirTooLong, path_error::kDirTooLong},
      {std::string(255, '\\'), path_error::kDirTooLong, path_error::kDirTooLong},
      {std::string("\0\xff:\\", 4), path_error::kNoDirectory, path_error::kNoDirectory},
      {std::string(255, ':'), path_error::kBadDrive, path_error::kBadDrive},
  };
  for (const auto& c : cases) {
    PathParts parts;
    EXPECT_EQ(ParsePath(c.junk, 0, parts), c.parsed) << c.junk.size();
    EXPECT_EQ(parts.full, "");
    // A copy, since ResolveProgram may change its argument and the messages still need the
    // original.
    std::string p = c.junk;
    EXPECT_EQ(ResolveProgram(p), c.resolved) << c.junk.size();
    EXPECT_EQ(Cwd(), "C:\\A\\B\\C");
  }
}

}  // namespace
