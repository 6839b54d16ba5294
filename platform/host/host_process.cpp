#include "platform/host/host_process.h"

#include <linux/magic.h>
#include <sys/auxv.h>
#include <sys/statfs.h>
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

// The name execve was given for the program; a relative one made absolute
// now, before anything changes the directory.
std::string StartedAs() {
  const char* name = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
  if (name == nullptr || *name == '\0') return {};
  if (*name == '/') return name;
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd) == nullptr) return {};
  return std::string(cwd) + "/" + name;
}

bool ProcMounted() {
  struct statfs fs {};
  return statfs("/proc", &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

}  // namespace

HostProcess::HostProcess(int argc, char** argv) : started_as_(StartedAs()) {
  for (int i = 1; i < argc; ++i) args_.emplace_back(argv[i]);
}

// The program's file as /proc/self/exe names it. The name it was started by,
// freed of links, is that file's name, and finding it needs no look into
// /proc: the first one in a new process makes the process's entries there,
// which cost a door more than anything else before its caller's first
// byte. The link is read when that name leads nowhere now (fexecve's
// /dev/fd/N is closed by then). Without /proc the program has no path,
// as ever.
std::string HostProcess::ProgramPath() {
  if (!started_as_.empty() && ProcMounted()) {
    char real[PATH_MAX];
    if (realpath(started_as_.c_str(), real) != nullptr) return real;
  }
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
