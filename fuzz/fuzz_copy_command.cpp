// The local copy's command against the shell itself: whatever the listed
// path and the copy directory hold, sh splits "cp -- PATH DIR" into exactly
// those four words, byte for byte, and the launcher finds no redirection
// in it. The words are printed by sh's own printf, so its word splitting,
// quote removal and expansions are the judge.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "door/transfer.h"
#include "launcher/command_resolution.h"
#include "platform/host/host_machine.h"
#include "platform/machine.h"

extern char** environ;

namespace {

std::unique_ptr<platform::host::HostMachine> g_machine;

// sh -c "printf '%s\0' " + command; the words it printed.
std::vector<std::string> ShellWords(const std::string& command) {
  int out[2];
  if (pipe(out) != 0) std::abort();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string script = "printf '%s\\0' " + command;
  const char* argv[] = {"sh", "-c", script.c_str(), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "sh", &actions, nullptr, const_cast<char**>(argv), environ) != 0) std::abort();
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string all;
  char buf[4096];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0) all.append(buf, static_cast<std::size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < all.size()) {
    std::size_t end = all.find('\0', at);
    if (end == std::string::npos) break;
    words.push_back(all.substr(at, end - at));
    at = end + 1;
  }
  return words;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static char name[] = "fuzz_copy_command";
  static char* argv[] = {name, nullptr};
  g_machine = std::make_unique<platform::host::HostMachine>(1, argv);
  platform::Install(g_machine.get());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  // A path from QZDOOR.BEW (a line: no line feed) and a copy directory
  // from QZDOOR.CFG, split at the first NUL; neither can hold a NUL.
  std::size_t nul = input.find('\0');
  std::string path = input.substr(0, nul);
  std::string dir = nul == std::string::npos ? std::string("/srv/copy") : input.substr(nul + 1);
  for (std::string* s : {&path, &dir}) {
    std::string clean;
    for (char c : *s)
      if (c != '\0' && c != '\n') clean.push_back(c);
    *s = clean.substr(0, 255);
  }
  std::string command = door::CopyCommand(path, dir);
  if (launcher::FirstRedirectionOf(command) != 0) std::abort();
  std::vector<std::string> want{"cp", "--", path, dir.empty() ? std::string(".") : dir};
  if (ShellWords(command) != want) std::abort();
  return 0;
}
