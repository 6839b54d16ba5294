#pragma once
// Which file the launcher loads and with what: the command interpreter and
// its switches, the program found by the DOS search rules, the
// redirections the launcher applies itself, and a directory for the swap
// file. All of it talks to DOS through the machine and keeps only the
// interpreter between calls.
#include <string>
#include <string_view>

#include "platform/pstring.h"

namespace launcher {

extern platform::PString<255> ComspecPath;
extern platform::PString<129> ComspecArgs;  // switches, plus one space when not empty

struct PathParts {
  std::string drive;  // "C:"; empty where there are no drive letters
  std::string dir;    // from the root, beginning and ending with the separator
  std::string name;
  std::string ext;   // empty, or "." and at most 3 characters
  std::string full;  // empty when ParsePath fails
};

namespace path_flag {
constexpr int kWildcards = 0x01;
constexpr int kExtension = 0x02;
constexpr int kName = 0x04;
constexpr int kDirectory = 0x08;
constexpr int kDrive = 0x10;
constexpr int kExists = 0x20;
constexpr int kReadOnly = 0x100;
constexpr int kIsDirectory = 0x1000;
constexpr int kAttrShift = 8;
}  // namespace path_flag

namespace path_error {
constexpr int kNoCurrentDir = -1;
constexpr int kNoDirectory = -2;
constexpr int kBadDots = -3;
constexpr int kBadDrive = -4;
constexpr int kDirTooLong = -5;
constexpr int kCriticalError = -6;
}  // namespace path_error

namespace program_kind {
constexpr int kNotFound = 0;
constexpr int kProgram = 1;
constexpr int kBatch = 2;
constexpr int kNoProgram = 3;
constexpr int kNoName = -3;
constexpr int kNoInterpreter = -7;
}  // namespace program_kind

// Position (from 1) of the first character of text that is in set; 0 none.
int FirstCharOf(std::string_view text, std::string_view set);
// The first "<" or ">" (1-based) outside the interpreter's quotes, 0 when none:
// on the host a quoted name such as 'a>b' is a name, not a redirection.
int FirstRedirectionOf(std::string_view text);
std::string EnvValue(std::string_view name);
bool IsFile(std::string_view path);
// option bit 0: a name that is a directory does not count as a match.
int ParsePath(std::string_view path, int option, PathParts& parts);
int TryExtensions(std::string& path);
int ResolveProgram(std::string& path);
void InitCommandProcessor();
bool FindSwapDir(std::string& path);
// position points at the first "<" or ">" of parameters. The names come
// back with a leading ">" when the file is to be appended to.
bool ParseRedirection(std::string& parameters, int position, std::string& stdin_name, std::string& stdout_name,
                      std::string& stderr_name);

void ResetCommandResolution();

}  // namespace launcher
