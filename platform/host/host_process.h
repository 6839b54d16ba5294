#pragma once
// What Linux hands the program: its path, parameters and environment, and
// its standard output and error.
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"

namespace platform::host {

class HostProcess : public Process {
 public:
  HostProcess(int argc, char** argv);
  std::string ProgramPath() override;
  const std::vector<std::string>& Args() override { return args_; }
  // QZDOOR_LOG_DIR, with a trailing separator; empty when unset.
  std::string LogDirectory() override;
  std::string GetEnv(std::string_view name) override;
  std::vector<std::string> Environment() override;
  void WriteStdout(std::string_view text) override;
  void WriteStderr(std::string_view text) override;
  bool EndRequested() override;
  bool StdoutIsTerminal() override;
  // Through the one check of where standard error goes (sysop_note.h).
  void NoteForSysop(std::string_view text) override;

 private:
  std::vector<std::string> args_;
  std::string started_as_;
};

}  // namespace platform::host
