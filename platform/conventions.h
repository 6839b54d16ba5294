#pragma once
// What differs between DOS and the host. Code that depends on one of these
// asks for it here instead of writing a backslash or a semicolon.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// COMMAND.COM has no quoting; sh has single quotes, double quotes and the
// backslash.
enum class Quoting { kNone, kSh };

struct Conventions {
  char dir_separator;                           // joins directory and name
  std::string separator_set;                    // the launcher's cut between a program path and its switches
  char path_list_separator;                     // between PATH elements
  std::vector<std::string> program_extensions;  // tried in order; empty: none probed
  std::string default_interpreter;              // when COMSPEC is unset
  std::string run_switch;                       // "/c" or "-c"
  std::string line_end;                         // written at the end of a text line
  bool drive_letters;                           // "C:" prefixes exist
  unsigned max_name, max_ext, max_dir;          // name length limits (0: none)
  // A bare program name is looked for in the current directory before PATH.
  bool current_dir_first = true;
  // Where a bare program name is looked for when PATH is not set at all,
  // as sh and execvp look: the system's default search path. None on DOS,
  // which then searches nothing but the current directory. Asked for only
  // when needed: the C library's answer lies in pages a visit that sets
  // PATH never touches.
  std::string (*default_search_path)() = nullptr;
  // Environment variables naming a directory for temporary files, in order.
  std::vector<std::string> temp_dir_variables = {"TMP", "TEMP"};
  // How the interpreter quotes: quoted text is never a redirection.
  Quoting quoting = Quoting::kNone;
  // Exit codes by which the interpreter says it could not start the
  // command it was given (a program not found, not runnable); none on DOS.
  std::vector<uint8_t> not_started_codes = {};
  // A parameter is the node switch only when "/N" or "/n" is followed by
  // digits alone, so an absolute path such as /nfs/bbs/node1 stays a path.
  bool node_switch_digits_only = false;
  // The first parameter may name the drop file itself, and DOOR32.SYS is
  // read where no DOOR.SYS lies: what Linux BBSes hand their doors.
  bool drop_file_named = false;

  // Capacities that come from DOS: the DOS figure here, what Linux takes on
  // the host, so that a cut never turns a working Linux set-up into a
  // silent failure.
  std::size_t max_prog_dir = 67;    // the program's own directory (ProgDir)
  std::size_t max_path = 79;        // a name FileFound looks up
  std::size_t max_rasem = 45;       // the semaphore directory from RASEM
  std::size_t max_env_value = 255;  // an environment value as read
  std::size_t max_tail = 255;       // a child's command tail
  std::size_t max_list_line = 255;  // one path of QZDOOR.BEW as the local copy reads it
  // A text file is read through a buffer of this size: DOS's 4096 bytes, a
  // read of a megabyte display file in a few calls on the host.
  std::size_t text_read_bytes = 4096;
  // A block write to the FOSSIL driver (int 14h 19h) of gathered output
  // hands it at most this many bytes: the kit's string of 255 on DOS; on
  // the host a piece its transmit buffer holds, so that it reaches the
  // line in one send instead of a call a string.
  std::size_t block_write_bytes = 255;
  // How many records of QZUSERS.DAT the door can number: a word's worth on
  // DOS; on the host as many as 32-bit file positions reach.
  uint32_t max_user_records = 0x10000;
  // COMSPEC is the interpreter's path and, after blanks, its own switches.
  bool comspec_split_at_blanks = false;
  // The logs name the file, setting or program a set-up mistake is about,
  // in entries of their own beside the design's (which the DOS door's logs
  // hold alone, byte for byte).
  bool names_setup_faults = false;
  // A file name may hold a Ctrl-Z (1Ah), which ends a DOS text file.
  bool names_hold_ctrl_z = false;
  // The debug log names each child's result code: a sysop's clue on a
  // host, where a protocol program's failure is otherwise silent.
  bool log_child_results = false;

  bool IsSeparator(char c) const { return c == dir_separator || (drive_letters && c == '/'); }
};

const Conventions& DosConventions();
const Conventions& HostConventions();

}  // namespace platform
