#pragma once
// What differs between DOS and the host. Code that depends on one of these
// asks for it here instead of writing a backslash or a semicolon.
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct Conventions {
  char dir_separator;                        // joins directory and name
  std::string separator_set;                 // the launcher's cut between a program path and its switches
  char path_list_separator;                  // between PATH elements
  std::vector<std::string> program_extensions;  // tried in order; empty: none probed
  std::string default_interpreter;           // when COMSPEC is unset
  std::string run_switch;                    // "/c" or "-c"
  std::string line_end;                      // written at the end of a text line
  bool drive_letters;                        // "C:" prefixes exist
  unsigned max_name, max_ext, max_dir;       // name length limits (0: none)
  // A bare program name is looked for in the current directory before PATH.
  bool current_dir_first = true;
  // Environment variables naming a directory for temporary files, in order.
  std::vector<std::string> temp_dir_variables = {"TMP", "TEMP"};
  // The interpreter's quote: text between two of them is never a
  // redirection (0: the interpreter has no quoting).
  char quote_char = 0;
  // Exit codes by which the interpreter says it could not start the
  // command it was given (a program not found, not runnable); none on DOS.
  std::vector<uint8_t> not_started_codes = {};
  // A parameter is the node switch only when "/N" or "/n" is followed by
  // digits alone, so an absolute path such as /nfs/bbs/node1 stays a path.
  bool node_switch_digits_only = false;
  // The first parameter may name the drop file itself, and DOOR32.SYS is
  // read where no DOOR.SYS lies: what Linux BBSes hand their doors.
  bool drop_file_named = false;

  bool IsSeparator(char c) const { return c == dir_separator || (drive_letters && c == '/'); }
};

const Conventions& DosConventions();
const Conventions& HostConventions();

}  // namespace platform
