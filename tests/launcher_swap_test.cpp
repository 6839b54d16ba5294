// The swapping executor on the sim PC: each medium, each result code, the
// resident piece, handles and redirections, and the door read back intact.
#include <gtest/gtest.h>

#include <cstdio>

#include <cstring>
#include <string>
#include <vector>

#include "launcher/command_resolution.h"
#include "launcher/launcher.h"
#include "launcher/swap_exec.h"
#include "platform/dos_memory.h"
#include "platform/dos_services.h"
#include "platform/exit_now.h"
#include "platform/sim/sim_exec.h"
#include "platform/sim/sim_machine.h"

namespace {

using namespace launcher;
using platform::ChildOutcome;
using platform::ChildRequest;
using platform::Linear;
using platform::Registers;
using platform::sim::ScopedSimMachine;

// Runs the swapping executor on a simulated DOS machine and judges it by its 16-bit result word,
// by what the child saw and by what is left afterwards. SetUp starts the launcher, gives the door
// a second memory block, fills both with a pattern and keeps a copy in before. A test plays the
// child through a lambda in children().script, calls SwapExec or the PrepareSwap and DoExec pair,
// and ends mostly with ExpectIntact, which compares memory with that copy. A test that changes the
// door's memory on purpose must therefore take before again.
class Swap : public ::testing::Test {
 protected:
  void SetUp() override {
    // Empty files are enough here: the lookup needs the names to exist, and what the child does
    // comes from the script.
    m->fs().PutFile("C:\\DOS\\COMMAND.COM", "");
    m->fs().PutFile("C:\\BIN\\PROG.EXE", "");
    m->fs().PutDir("C:\\TEMP");
    m->fs().PutDir("C:\\WORK");
    ASSERT_EQ(m->files().ChangeDir("C:\\WORK"), 0);
    m->proc().SetEnv("COMSPEC", "C:\\DOS\\COMMAND.COM");
    m->proc().SetEnv("TEMP", "C:\\TEMP");
    StartLauncher();
    psp = dos().program_psp();
    // One further block of the door's, as its heap would have it.
    Registers r;
    // DOS function 48h takes the size in BX, 40h paragraphs or 1024 bytes, and returns the segment
    // in AX; carry would mean that AX holds an error code instead.
    r.ax = 0x4800;
    r.bx = 0x40;
    m->Intr(0x21, r);
    ASSERT_FALSE(r.carry());
    block = r.ax;
    // Fill needs block to be set, and the copy must come after it, or every later comparison would
    // fail.
    Fill();
    before = Image();
  }

  platform::DosServices& dos() { return m->sim_dos().services(); }
  platform::sim::SimChildRunner& children() { return m->sim_dos().children(); }
  platform::Memory& mem() { return m->memory(); }
  // The control paragraph of a DOS block lies one segment below it, hence psp - 1; the size found
  // there does not count that paragraph.
  uint16_t MainParas() { return platform::ReadMcb(mem(), static_cast<uint16_t>(psp - 1)).size_paras; }

  // The pattern depends on the address, so a piece read back to the wrong place shows up. Address
  // 1234h gets 7Eh, while 1334h, one 256-byte page on, gets 7Fh. It starts at 5Ch to leave the
  // handle table and other PSP fields alone, and stops at the end of the main block so that the
  // control paragraph behind it survives.
  void Fill() {
    uint32_t from = Linear(psp, 0x5C), to = Linear(static_cast<uint16_t>(psp + MainParas()), 0);
    for (uint32_t a = from; a < to; ++a) *mem().At(a) = static_cast<uint8_t>(a * 7 + (a >> 8));
    for (uint32_t a = Linear(block, 0); a < Linear(static_cast<uint16_t>(block + 0x40), 0); ++a)
      *mem().At(a) = static_cast<uint8_t>(a ^ 0x5A);
  }
  // The door's memory from its PSP to the end of its last block, with the
  // control paragraphs between them.
  std::vector<uint8_t> Image() {
    // One straight range from psp to the end of block works only because the further block was
    // allocated above the main one.
    uint32_t from = Linear(psp, 0), to = Linear(static_cast<uint16_t>(block + 0x40), 0);
    return std::vector<uint8_t>(mem().At(from), mem().At(to));
  }
  void ExpectIntact() {
    EXPECT_TRUE(Image() == before) << "the door's memory was not read back as it was";
    EXPECT_EQ(m->sim_dos().ems().HandlesInUse(), 0u);
    EXPECT_EQ(m->sim_dos().xms().HandlesInUse(), 0u);
    EXPECT_TRUE(m->fs().DirNames("C:\\TEMP").empty());
    EXPECT_EQ(m->fs().OpenHandles(), 0u);
  }

  ScopedSimMachine m;
  uint16_t psp = 0, block = 0;
  std::vector<uint8_t> before;
};

// What the machine offers in a case; each value but the first takes away or spoils one or both
// memory media, so that the launcher has to pass on to the next.
enum class Setup { kDefault, kNoEms, kOldEms, kSmallEms, kNoEmsNoXms, kNoEmsXmsFull };

// The counts expected while the child is running. Exactly one of them is 1 in each row, which
// proves both the choice and that no rejected medium stays allocated.
struct MediumCase {
  Setup setup;
  int ems_handles, xms_handles, swap_files;
};

TEST_F(Swap, MediaInOrderEmsXmsFile) {
  const MediumCase cases[] = {
      {Setup::kDefault, 1, 0, 0},  {Setup::kNoEms, 0, 1, 0},      {Setup::kOldEms, 0, 1, 0},
      {Setup::kSmallEms, 0, 1, 0}, {Setup::kNoEmsNoXms, 0, 0, 1}, {Setup::kNoEmsXmsFull, 0, 0, 1},
  };
  for (const auto& c : cases) {
    auto& ems = m->sim_dos().ems();
    auto& xms = m->sim_dos().xms();
    // Presence, version and sizes are all set again for each case, so nothing carries over from
    // the one before.
    ems.SetPresent(c.setup == Setup::kDefault || c.setup == Setup::kOldEms || c.setup == Setup::kSmallEms);
    ems.settings().version = c.setup == Setup::kOldEms ? 0x25 : 0x40;
    // Two EMS pages of 16 KB hold 32 KB, far less than the door's main block of 8192 paragraphs,
    // 128 KB. The 16 KB of free XMS further down fail for the same reason.
    ems.settings().total_pages = c.setup == Setup::kSmallEms ? 2 : 512;
    xms.settings().present = c.setup != Setup::kNoEmsNoXms;
    xms.settings().free_kb = c.setup == Setup::kNoEmsXmsFull ? 16 : 16384;
    // The -1 stays if the child never runs, and no row expects it.
    int seen_ems = -1, seen_xms = -1, seen_files = -1;
    // Handles and files have to be counted in here, as they are gone once SwapExec returns. The
    // overwrite starts at kResidentParas + 1 because the freed memory begins with a control
    // paragraph that has to stay valid.
    children().script = [&](const ChildRequest&) {
      seen_ems = static_cast<int>(ems.HandlesInUse());
      seen_xms = static_cast<int>(xms.HandlesInUse());
      seen_files = static_cast<int>(m->fs().DirNames("C:\\TEMP").size());
      // The child has the memory the door gave up, and scribbles on it.
      std::memset(mem().At(Linear(static_cast<uint16_t>(psp + kResidentParas + 1), 0)), 0xEE, 0x10000);
      ChildOutcome out;
      out.code = 42;
      return out;
    };
    // A child that ends normally leaves the high byte of the result at 0, so its exit code 42
    // comes back as it is.
    EXPECT_EQ(SwapExec("C:\\BIN\\PROG.EXE", "a b", kDoorSwapMethods), 42);
    EXPECT_EQ(seen_ems, c.ems_handles);
    EXPECT_EQ(seen_xms, c.xms_handles);
    EXPECT_EQ(seen_files, c.swap_files);
    ExpectIntact();
  }
}

TEST_F(Swap, ChildSeesTailHandlesAndFreedMemory) {
  // Open files of the door: entries 5 to 7 of its handle table.
  for (uint16_t i = 5; i < 8; ++i) mem().Poke(psp, static_cast<uint16_t>(0x18 + i), static_cast<uint8_t>(i));
  // The poked handle entries lie at 1Dh to 1Fh of the PSP, inside the compared range, so the copy
  // is taken again. ExpectIntact then also shows that the entries hidden from the child were put
  // back.
  before = Image();
  ChildRequest seen;
  uint16_t free_paras = 0;
  children().script = [&](const ChildRequest& r) {
    seen = r;
    free_paras = r.block_paras;
    return ChildOutcome{};
  };
  // The leading blank and the double blank have to arrive unchanged: the tail is not trimmed or
  // split into words.
  EXPECT_EQ(SwapExec("C:\\BIN\\PROG.EXE", " /x  y", kDoorSwapMethods), 0);
  EXPECT_EQ(seen.program, "C:\\BIN\\PROG.EXE");
  EXPECT_EQ(seen.tail, " /x  y");
  EXPECT_EQ(seen.handles, (std::vector<uint16_t>{0, 1, 2, 3, 4}));
  // Everything above the 58h resident paragraphs was the child's.
  EXPECT_GE(free_paras, MainParas() - kResidentParas);
  ExpectIntact();
}

TEST_F(Swap, BatchAndInterpreterCommands) {
  // Anything after the interpreter's path in COMSPEC goes in front of each command's own tail.
  m->proc().SetEnv("COMSPEC", "C:\\DOS\\COMMAND.COM /E:512");
  m->fs().PutFile("C:\\BIN\\RUN.BAT", "");
  std::vector<ChildRequest> runs;
  children().script = [&](const ChildRequest& r) {
    runs.push_back(r);
    return ChildOutcome{};
  };
  // RUN is given without an extension and resolves to RUN.BAT. A batch file cannot be loaded as a
  // program, so the interpreter gets it behind a /c that the launcher adds.
  EXPECT_EQ(SwapExec("C:\\BIN\\RUN", "one two", kDoorSwapMethods), 0);
  // An empty program name means the interpreter itself; here the caller supplies the /c.
  EXPECT_EQ(SwapExec("", "/c copy A B", kDoorSwapMethods), 0);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].program, "C:\\DOS\\COMMAND.COM");
  EXPECT_EQ(runs[0].tail, "/E:512 /c C:\\BIN\\RUN.BAT one two");
  EXPECT_EQ(runs[1].tail, "/E:512 /c copy A B");
}

TEST_F(Swap, RedirectionsReachTheChildAndAreUndone) {
  m->fs().PutFile("C:\\WORK\\IN.TXT", "input");
  m->fs().PutFile("C:\\WORK\\OUT.TXT", "old;");
  std::string got_in, tail;
  // The child uses handles 0, 1 and 2 directly, so the redirections must already be in force on
  // the machine when it starts.
  children().script = [&](const ChildRequest& r) {
    tail = r.tail;
    char buf[16] = {};
    std::size_t done = 0;
    m->files().Read(0, buf, sizeof buf, done);
    got_in.assign(buf, done);
    m->files().Write(1, "new", 3, done);
    m->files().Write(2, "oops", 4, done);
    return ChildOutcome{};
  };
  // Each redirection is cut out with its file name but the blanks around it stay: three removed
  // pieces leave four blanks between prog and x. The >> form appends to the old text, and >& takes
  // standard error.
  EXPECT_EQ(SwapExec("", "/c prog <IN.TXT >>OUT.TXT >&ERR.TXT x", kDoorSwapMethods), 0);
  EXPECT_EQ(tail, "/c prog    x");
  EXPECT_EQ(got_in, "input");
  EXPECT_EQ(m->fs().FileContent("C:\\WORK\\OUT.TXT"), "old;new");
  EXPECT_EQ(m->fs().FileContent("C:\\WORK\\ERR.TXT"), "oops");
  std::size_t done = 0;
  EXPECT_NE(m->files().Write(1, "x", 1, done), 0);  // the door's own standard output again
  ExpectIntact();
}

// One call and its result word. The high byte gives the kind of ending and the low byte the
// detail, as in 030Bh for load error 11. The word alone is not always unique: a critical error
// with code 3 and a program name with wildcards both give 0203h.
struct CodeCase {
  const char* name;
  const char* program;
  const char* params;
  uint16_t methods;
  uint16_t result;
};

TEST_F(Swap, ResultCodes) {
  m->fs().AddDrive('X');
  m->fs().SetDriveReady('X', false);
  // The tail picks the ending. A tail not named here ends with 0, so a nonzero result for such a
  // row must come from the launcher itself.
  children().script = [](const ChildRequest& r) {
    ChildOutcome out;
    if (r.tail == "exit7") out.code = 7;
    if (r.tail == "ctrlc") out.type = platform::child_end::kCtrlC;
    if (r.tail == "crit") out.type = platform::child_end::kCriticalError, out.code = 3;
    if (r.tail == "badexe") out.load_error = 11;
    // 4000h paragraphs is well past the door's 2000h and its further block, so this program stays
    // resident without being in the way of the read-back.
    if (r.tail == "tsr")
      out.type = platform::child_end::kResident, out.resident_paras = 0x10, out.resident_at_paras = 0x4000;
    return out;
  };
  const CodeCase cases[] = {
      {"exit code", "C:\\BIN\\PROG.EXE", "exit7", kDoorSwapMethods, 0x0007},
      {"ctrl-c", "C:\\BIN\\PROG.EXE", "ctrlc", kDoorSwapMethods, 0x0100},
      {"critical error", "C:\\BIN\\PROG.EXE", "crit", kDoorSwapMethods, 0x0203},
      {"resident above the door", "C:\\BIN\\PROG.EXE", "tsr", kDoorSwapMethods, 0x0300},
      {"bad format", "C:\\BIN\\PROG.EXE", "badexe", kDoorSwapMethods, 0x030B},
      {"no medium", "C:\\BIN\\PROG.EXE", "", 0x0000, 0x0101},
      {"not found", "C:\\BIN\\NONE", "", kDoorSwapMethods, 0x0200},
      {"no current dir", "Q:PROG", "", kDoorSwapMethods, 0x0201},
      {"no directory", "C:\\NOPE\\PROG", "", kDoorSwapMethods, 0x0202},
      {"wildcards", "C:\\BIN\\*.EXE", "", kDoorSwapMethods, 0x0203},
      {"bad drive", "1:PROG", "", kDoorSwapMethods, 0x0204},
      {"directory too long", "C:\\AAAAAAAA\\AAAAAAAA\\AAAAAAAA\\AAAAAAAA\\AAAAAAAA\\AAAAAAAA\\AAAAAAAA\\AB\\P", "",
       kDoorSwapMethods, 0x0205},
      {"drive not ready", "X:\\PROG", "", kDoorSwapMethods, 0x0206},
      {"two outputs", "C:\\BIN\\PROG.EXE", ">A >B", kDoorSwapMethods, 0x0600},
      {"unbalanced", "C:\\BIN\\PROG.EXE", "x <", kDoorSwapMethods, 0x0600},
      {"input missing", "C:\\BIN\\PROG.EXE", "<NOFILE", kDoorSwapMethods, 0x0602},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SwapExec(c.program, c.params, c.methods), c.result) << c.name;
    // Only the tsr row expects this value, so the last entry in runs is the program that has just
    // stayed resident.
    if (c.result == 0x0300) {
      // What the child left resident is its own business, above the door.
      dos().blocks().FreeOwnedBy(children().runs.back().psp);
    }
    // Checked after each row, so a call refused before any child ran must also leave no handle,
    // file or changed byte.
    ExpectIntact();
  }
}

TEST_F(Swap, LoadFailuresAreDosErrors) {
  // F000h paragraphs are 960 KB, more than conventional memory can offer. DOS error 8, not enough
  // memory, then appears in the low byte of 0308h.
  children().memory_needed = 0xF000;
  EXPECT_EQ(SwapExec("C:\\BIN\\PROG.EXE", "", kDoorSwapMethods), 0x0308);
  children().memory_needed = 0x100;
  m->fs().Delete("C:\\BIN\\PROG.EXE");
  m->fs().PutFile("C:\\BIN\\PROG.EXE", "");
  m->proc().SetEnv("COMSPEC", "C:\\DOS\\GONE.COM");
  StartLauncher();
  // The copy in the current directory must exist, and the one in C:\\DOS be gone, before
  // InitCommandProcessor searches; COMSPEC names a file that is not there.
  m->fs().PutFile("C:\\WORK\\COMMAND.COM", "");
  m->fs().Delete("C:\\DOS\\COMMAND.COM");
  InitCommandProcessor();
  before = Image();                         // the start-up put the stub templates back into the code
  m->fs().Delete("C:\\WORK\\COMMAND.COM");  // found once, gone when it runs
  // The interpreter was known but is missing at load time, so this is DOS error 2 in a 03xxh word,
  // not the 0207h of an interpreter that was never found.
  EXPECT_EQ(SwapExec("", "/c dir", kDoorSwapMethods), 0x0302);
  ExpectIntact();
}

TEST_F(Swap, NoInterpreterForBatchOrCommand) {
  m->proc().SetEnv("COMSPEC", "");
  m->fs().Delete("C:\\DOS\\COMMAND.COM");
  m->fs().PutFile("C:\\BIN\\RUN.BAT", "");
  EXPECT_EQ(SwapExec("", "/c dir", kDoorSwapMethods), 0x0207);
  // The batch file exists, so the result names the missing interpreter and not a missing program.
  EXPECT_EQ(SwapExec("C:\\BIN\\RUN.BAT", "", kDoorSwapMethods), 0x0207);
}

TEST_F(Swap, LayoutAndMediumChecks) {
  // The resident piece covers the first 58h paragraphs. Templates at 40h fall inside it and the
  // layout is refused; at 100h they lie clear of it.
  dos().set_template_seg(static_cast<uint16_t>(psp + 0x40));
  EXPECT_EQ(SwapExec("C:\\BIN\\PROG.EXE", "", kDoorSwapMethods), 0x0102);
  dos().set_template_seg(static_cast<uint16_t>(psp + 0x100));
  ResetSwapExec();
  before = Image();
  EXPECT_EQ(PrepareSwap(swap_flag::kEms, ""), static_cast<int>(Medium::kEms));
  // DoExec is given 1 after an EMS preparation and 3 after a file one elsewhere in these tests; 7
  // fits neither. The check after it shows that the refusal still gives back the EMS handle
  // PrepareSwap took.
  EXPECT_EQ(DoExec(7, "C:\\BIN\\PROG.EXE", "", "", "", ""), 0x0500);
  ExpectIntact();
}

TEST_F(Swap, BlockGoneBeforeTheSwapIs0501) {
  // Preparing and executing are called apart so that the machine can be changed between the two
  // steps.
  ASSERT_EQ(PrepareSwap(swap_flag::kEms | swap_flag::kKeepEnvironment, ""), static_cast<int>(Medium::kEms));
  Registers r;
  // Function 49h frees the block in ES. That alters its control paragraph, so the door's memory
  // cannot match before here, and only the handle and the absent child are checked.
  r.ax = 0x4900;
  r.es = block;
  m->Intr(0x21, r);
  EXPECT_EQ(DoExec(1, "C:\\BIN\\PROG.EXE", "", "", "", ""), 0x0501);
  EXPECT_EQ(m->sim_dos().ems().HandlesInUse(), 0u);
  EXPECT_TRUE(children().runs.empty());
}

TEST_F(Swap, SwapWriteFailureIs0502) {
  ASSERT_EQ(PrepareSwap(swap_flag::kEms | swap_flag::kKeepEnvironment, ""), static_cast<int>(Medium::kEms));
  Registers r;  // the EMS pages vanish under the launcher
  // EMS function 45h releases the handle in DX. 1 is taken to be the handle PrepareSwap got, and
  // AH of 0 confirms that it was a valid one.
  r.ax = 0x4500;
  r.dx = 1;
  m->Intr(0x67, r);
  ASSERT_EQ(r.ah(), 0);
  EXPECT_EQ(DoExec(1, "C:\\BIN\\PROG.EXE", "", "", "", ""), 0x0502);
  // The write fails before any memory is given up, so the door is unchanged without a read-back
  // and no child has run.
  EXPECT_TRUE(Image() == before);
  EXPECT_TRUE(children().runs.empty());
}

TEST_F(Swap, NetworkSwapFileIsNotPreallocated) {
  m->fs().AddDrive('N');
  m->fs().SetDriveRemote('N', true);
  m->fs().PutDir("N:\\TMP");
  for (bool remote : {true, false}) {
    // The trailing backslash is needed because the swap file's name is appended directly; DirNames
    // takes the directory without it.
    std::string dir = remote ? "N:\\TMP\\" : "C:\\TEMP\\";
    ASSERT_EQ(PrepareSwap(swap_flag::kFile | swap_flag::kUniqueName | swap_flag::kNoNetworkPrealloc |
                              swap_flag::kKeepEnvironment,
                          dir),
              static_cast<int>(Medium::kFile));
    auto names = m->fs().DirNames(remote ? "N:\\TMP" : "C:\\TEMP");
    ASSERT_EQ(names.size(), 1u);
    auto content = m->fs().FileContent(dir + names[0]);
    // The fixture's door block is 8192 paragraphs; all but the 58h resident
    // ones go out, with 40h of environment and 2 of block descriptors:
    // 8170 paragraphs of 16 bytes.
    ASSERT_EQ(MainParas(), 8192);
    EXPECT_EQ(content->size(), remote ? 0u : 130720u) << dir;
    // The network file starts at 0 bytes and must grow as it is written; the result 0 and the
    // memory check at the end show that it held everything.
    EXPECT_EQ(DoExec(3, "C:\\BIN\\PROG.EXE", "", "", "", ""), 0);
    EXPECT_TRUE(m->fs().DirNames(remote ? "N:\\TMP" : "C:\\TEMP").empty());
  }
  ExpectIntact();
}

TEST_F(Swap, Dos2SwapFileNameSequence) {
  // DOS has a call for unique file names only from version 3.0 on, so under 2.11 the launcher
  // counts through names of its own. AAA and AAB are taken, which leads to AAC, and only that file
  // may be deleted afterwards.
  m->dos_major = 2;
  m->dos_minor = 11;
  m->sim_dos().ems().SetPresent(false);
  m->sim_dos().xms().settings().present = false;
  m->fs().PutFile("C:\\TEMP\\$$AAAAAA.AAA", "");
  m->fs().PutFile("C:\\TEMP\\$$AAAAAA.AAB", "");
  std::vector<std::string> during;
  children().script = [&](const ChildRequest&) {
    during = m->fs().DirNames("C:\\TEMP");
    return ChildOutcome{};
  };
  EXPECT_EQ(SwapExec("C:\\BIN\\PROG.EXE", "", kDoorSwapMethods), 0);
  EXPECT_EQ(during, (std::vector<std::string>{"$$AAAAAA.AAA", "$$AAAAAA.AAB", "$$AAAAAA.AAC"}));
  EXPECT_EQ(m->fs().DirNames("C:\\TEMP"), (std::vector<std::string>{"$$AAAAAA.AAA", "$$AAAAAA.AAB"}));
}

TEST_F(Swap, SwapFileInCurrentDirOrRoot) {
  m->sim_dos().ems().SetPresent(false);
  m->sim_dos().xms().settings().present = false;
  m->proc().SetEnv("TEMP", "");
  for (bool read_only : {false, true}) {
    // The attribute makes the current directory refuse new files, which sends the swap file on to
    // the root.
    m->files().SetAttr("C:\\WORK", read_only ? platform::attr::kReadOnly : 0);
    std::size_t in_work = 0, in_root = 0;
    children().script = [&](const ChildRequest&) {
      in_work = m->fs().DirNames("C:\\WORK").size();
      in_root = m->fs().DirNames("C:\\").size();
      return ChildOutcome{};
    };
    // The root is not empty to begin with, so its count is compared with the one from before the
    // run.
    std::size_t root_before = m->fs().DirNames("C:\\").size();
    EXPECT_EQ(SwapExec("C:\\BIN\\PROG.EXE", "", kDoorSwapMethods), 0);
    EXPECT_EQ(in_work, read_only ? 0u : 1u);
    EXPECT_EQ(in_root, root_before + (read_only ? 1u : 0u));
    EXPECT_TRUE(m->fs().DirNames("C:\\WORK").empty());
  }
}

struct EndCase {
  Setup setup;
  int code;  // when a further block cannot be re-created
};

// When something stays resident where the door has to be read back, the launcher cannot return to
// its caller. It ends the program through ImmediateEnd, and the test reads the exit code from that
// exception.
TEST_F(Swap, ResidentLeftoverEndsAtOnce) {
  const EndCase cases[] = {{Setup::kDefault, 255}, {Setup::kNoEms, 0}, {Setup::kNoEmsNoXms, 255}};
  for (const auto& c : cases) {
    // The second place is 8192 - 88 + 8 = 8112 paragraphs into the freed memory, just past the end
    // of the main block and so within the further one.
    for (uint16_t at : {uint16_t{0}, static_cast<uint16_t>(MainParas() - kResidentParas + 0x8)}) {
      // Each round needs a machine of its own, because a door that was ended half restored cannot
      // be used again.
      ScopedSimMachine fresh;
      fresh->fs().PutFile("C:\\BIN\\PROG.EXE", "");
      fresh->sim_dos().ems().SetPresent(c.setup == Setup::kDefault);
      fresh->sim_dos().xms().settings().present = c.setup != Setup::kNoEmsNoXms;
      StartLauncher();
      Registers r;
      r.ax = 0x4800;
      r.bx = 0x40;
      fresh->Intr(0x21, r);
      // at 0: a program kept resident in the memory the main block used;
      // further on: something left where the door's further block was.
      fresh->sim_dos().children().script = [at](const ChildRequest&) {
        ChildOutcome out;
        out.type = platform::child_end::kResident;
        out.resident_paras = 0x20;
        out.resident_at_paras = at;
        return out;
      };
      // Stays -1 if SwapExec returns normally, which matches neither 0 nor 255.
      int code = -1;
      try {
        SwapExec("C:\\BIN\\PROG.EXE", "", kDoorSwapMethods);
      } catch (const platform::ImmediateEnd& end) {
        code = end.code;
      }
      // The main block not growing back is 255 after every medium.
      EXPECT_EQ(code, at == 0 ? 255 : c.code) << static_cast<int>(c.setup) << " at " << at;
      // Even this abrupt end has to release the swap medium, since nothing runs afterwards that
      // could.
      EXPECT_EQ(fresh->sim_dos().ems().HandlesInUse(), 0u);
      EXPECT_EQ(fresh->sim_dos().xms().HandlesInUse(), 0u);
      EXPECT_EQ(fresh->fs().OpenHandles(), 0u);
    }
  }
}

TEST_F(Swap, BadParametersGiveCodes) {
  // As parameters: a redirection without a name is a bad redirection
  // (0600h), text without one runs the program; as the program: junk is
  // never resolved (0200h, not found).
  const struct {
    // A std::string and not a char pointer, so that the row with a zero byte keeps its full length
    // of 5.
    std::string in;
    uint16_t as_parameters, as_program;
  } cases[] = {
      {std::string(255, '>'), 0x0600, 0x0200},
      {std::string(255, '<'), 0x0600, 0x0200},
      {std::string("\0\x01\xff<>", 5), 0x0600, 0x0200},
      {std::string(300, 'x'), 0x0000, 0x0200},
      {">&>&>", 0x0600, 0x0200},
      {"<<<<", 0x0600, 0x0200},
      {std::string(254, ' ') + ">", 0x0600, 0x0200},
  };
  for (const auto& c : cases) {
    // The message gives the length, as the bytes themselves may not be printable.
    EXPECT_EQ(SwapExec("C:\\BIN\\PROG.EXE", c.in, kDoorSwapMethods), c.as_parameters) << c.in.size();
    EXPECT_EQ(SwapExec(c.in, "x", kDoorSwapMethods), c.as_program) << c.in.size();
    ExpectIntact();
  }
  m->proc().SetEnv("TMP", "C:\\BIN\\PROG.EXE");  // TMP naming a file
  // With the file medium alone allowed, a TMP that is no directory must not keep the swap file
  // from being created somewhere.
  EXPECT_EQ(SwapExec("C:\\BIN\\PROG.EXE", "", swap_flag::kFile), 0);
  ExpectIntact();
}

}  // namespace
