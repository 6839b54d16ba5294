#include "platform/host/host_process.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "platform/host/descriptor.h"
#include "platform/host/events/signals.h"
#include "platform/host/sysop_note.h"

extern char** environ;

namespace platform::host {

namespace {
constexpr char kLogDirVariable[] = "QZDOOR_LOG_DIR";
}  // namespace

HostProcess::HostProcess(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) args_.emplace_back(argv[i]);
}

std::string HostProcess::ProgramPath() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<std::size_t>(n));
}

std::string HostProcess::LogDirectory() {
  std::string dir = GetEnv(kLogDirVariable);
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir;
}

std::string HostProcess::GetEnv(std::string_view name) {
  const char* v = getenv(std::string(name).c_str());
  return v ? v : "";
}

std::vector<std::string> HostProcess::Environment() {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  return env;
}

void HostProcess::WriteStdout(std::string_view text) { WriteAll(1, text); }
void HostProcess::WriteStderr(std::string_view text) { WriteAll(2, text); }
bool HostProcess::EndRequested() { return platform::host::EndRequested(); }
bool HostProcess::StdoutIsTerminal() { return isatty(1) == 1; }
void HostProcess::NoteForSysop(std::string_view text) { platform::host::NoteForSysop(text); }

}  // namespace platform::host
