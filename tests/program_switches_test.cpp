// --help and --version alone on the command line: text on standard output,
// exit code 0, no visit and no log.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_support.h"

namespace {

using testing_support::TempDir;

TEST(ProgramSwitches, AnswerWithoutAVisit) {
  struct Case {
    std::vector<std::string> args;
    const char* out_starts;
  };
  const Case cases[] = {
      {{"--help"}, "Usage: qzdoor DROP [/Nn] [/DEBUG]\n"},
      {{"--version"}, "qzdoor 1.00\n"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    std::string door = dir / "qzdoor";
    std::filesystem::copy_file(testing_support::BinPath("qzdoor"), door);
    auto r = testing_support::Run(door, c.args, dir.path());
    EXPECT_EQ(r.exit_code, 0) << c.args[0];
    EXPECT_EQ(r.out.rfind(c.out_starts, 0), 0u) << r.out;
    EXPECT_EQ(r.err, "");
    std::size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) files += e.path() != door;
    EXPECT_EQ(files, 0u) << "no log beside the program";
  }
}

TEST(ProgramSwitches, OnlyAloneAndExact) {
  // A word that does not begin with "--" is a drop directory, as before:
  // here one that is missing.
  for (std::vector<std::string> args : {std::vector<std::string>{"-h"}, {"/help"}}) {
    TempDir dir;
    std::string door = dir / "qzdoor";
    std::filesystem::copy_file(testing_support::BinPath("qzdoor"), door);
    auto r = testing_support::Run(door, args, dir.path(), {"FOSSIL=COM1=stdio"});
    EXPECT_EQ(r.exit_code, 6) << args[0];
    EXPECT_EQ(r.out.find("Usage"), std::string::npos);
  }
}

}  // namespace
