#pragma once
// What DOS hands a program: its path, its parameters, its environment, and
// the standard output and error handles of the run time.
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class Process {
 public:
  virtual ~Process() = default;
  // The program's own path as DOS 3+ puts it behind the environment; empty
  // when the system does not say.
  virtual std::string ProgramPath() = 0;
  virtual const std::vector<std::string>& Args() = 0;  // parameters 1..n
  // Where the logs go instead of the program's directory, ending in the
  // separator; empty: the program's directory, as on DOS. (An installed
  // program's directory is seldom writable by the BBS's user.)
  virtual std::string LogDirectory() { return {}; }
  virtual std::string GetEnv(std::string_view name) = 0;  // "" when unset
  virtual std::vector<std::string> Environment() = 0;     // "NAME=value" strings
  virtual void WriteStdout(std::string_view text) = 0;
  virtual void WriteStderr(std::string_view text) = 0;
  // The system has told the program to end (on the host: SIGHUP or
  // SIGTERM, or the terminal of a local visit went away). DOS never does.
  virtual bool EndRequested() { return false; }
  // A note for the sysop (a log that cannot be written): on standard
  // error, unless standard error is the caller's line, where it would only
  // garble the caller's screen.
  virtual void NoteForSysop(std::string_view text) { WriteStderr(text); }
  // Standard output is a terminal (the sysop reads it), not a pipe or a
  // file (a script does).
  virtual bool StdoutIsTerminal() { return false; }
};

}  // namespace platform
