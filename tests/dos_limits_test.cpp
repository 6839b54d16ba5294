// The DOS capacities stay DOS's on the sim PC: a 67-character program
// directory, 79-character names for FileFound, 45 characters of RASEM,
// 255-character environment values and command tails.
#include <gtest/gtest.h>

#include <string>

#include "kit/debug_log.h"
#include "kit/file_utils.h"
#include "kit/kit_start.h"
#include "kit/state.h"
#include "launcher/command_resolution.h"
#include "launcher/launcher.h"
#include "launcher/swap_exec.h"
#include "platform/runtime.h"
#include "platform/sim/sim_exec.h"
#include "platform/sim/sim_machine.h"

namespace {

using platform::sim::ScopedSimMachine;

// C:\ and directories of eight letters until the path is longer than length.
std::string Deep(ScopedSimMachine& m, std::size_t length) {
  std::string d = "C:";
  while (d.size() <= length) {
    d += "\\ABCDEFGH";
    m->fs().PutDir(d);
  }
  return d;
}

TEST(DosLimits, TheProgramDirectoryHolds67Characters) {
  ScopedSimMachine m;
  m->proc().program_path = Deep(m, 80) + "\\QZDOOR.EXE";
  kit::StartDebugLog();
  EXPECT_EQ(kit::ProgramDirectory().size(), 67u);
  EXPECT_EQ(kit::ProgramDirectory(), m->proc().program_path.substr(0, 67));
}

TEST(DosLimits, FileFoundLooksAtTheFirst79Characters) {
  ScopedSimMachine m;
  std::string dir = Deep(m, 70);
  m->fs().PutFile(dir + "\\DOOR.SYS", "x");
  ASSERT_GT((dir + "\\DOOR.SYS").size(), 79u);
  EXPECT_FALSE(kit::FileFound(dir + "\\DOOR.SYS"));
  m->fs().PutFile("C:\\DOOR.SYS", "x");
  EXPECT_TRUE(kit::FileFound("C:\\DOOR.SYS"));
}

TEST(DosLimits, RasemIsCutAt45Characters) {
  ScopedSimMachine m;
  std::string sem = Deep(m, 50);
  m->proc().SetEnv("RASEM", sem);
  // The cut path names no directory: the door ends with 6.
  EXPECT_EQ(platform::RunProgram([] {
              kit::StartDebugLog();
              kit::GetEnvironment();
            }),
            6);
}

TEST(DosLimits, EnvironmentValuesAndCommandTailsHold255Characters) {
  ScopedSimMachine m;
  m->fs().PutFile("C:\\DOS\\COMMAND.COM", "");
  m->proc().SetEnv("COMSPEC", "C:\\DOS\\COMMAND.COM");
  m->proc().SetEnv("LONG", std::string(300, 'v'));
  EXPECT_EQ(launcher::EnvValue("LONG"), std::string(255, 'v'));
  m->fs().PutDir("C:\\TEMP");
  m->proc().SetEnv("TEMP", "C:\\TEMP");
  launcher::StartLauncher();
  EXPECT_EQ(launcher::SwapExec("", "/c " + std::string(300, 't'), 0x0207), 0);
  ASSERT_EQ(m->sim_dos().children().runs.size(), 1u);
  EXPECT_EQ(m->sim_dos().children().runs[0].tail, "/c " + std::string(252, 't'));
}

}  // namespace
