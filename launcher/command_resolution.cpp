/*
 * Resolves program names to full paths and a kind (batch or program), finds the command
 * interpreter and a swap directory, and takes redirections out of a parameter string.
 * ResolveProgram and FindSwapDir rest on ParsePath, which splits a path and completes it from the
 * disk; ResolveProgram then tries extensions and the PATH list. InitCommandProcessor runs COMSPEC,
 * then the default interpreter, through ResolveProgram and keeps the result in ComspecPath and
 * ComspecArgs. The machine's Conventions decide separators, name limits, quoting and search order
 * throughout. A parse changes the current directory for a moment and shares one search record, so
 * one must end before the next begins.
 */
#include "launcher/command_resolution.h"

#include "kit/debug_log.h"
#include "launcher/shell_syntax.h"
#include "launcher/texts.h"
#include "platform/dos.h"
#include "platform/dos_names.h"
#include "platform/dos_services.h"
#include "platform/machine.h"

namespace launcher {

using platform::M;

// Empty until InitCommandProcessor has found an interpreter, and again empty if none could be
// found.
platform::PString<255> ComspecPath;
// The text that followed the interpreter's name in COMSPEC. When not empty it ends in a blank, so
// more text can be appended directly.
platform::PString<129> ComspecArgs;

namespace {

// The blank added after the cut brings 128 characters to 129, just what ComspecArgs holds.
constexpr std::size_t kMaxComspecArgs = 128;
// Under sh quoting, quotes open a quoted stretch of a redirection's name
// rather than end it, and a word of sh ends at a blank or an operator character.
constexpr std::string_view kShSeparators = " \t;|&<>()";
// Hidden and system files and directories are found besides ordinary files.
constexpr uint8_t kSearchAttrs = platform::attr::kHidden | platform::attr::kSystem | platform::attr::kDirectory;

// The parser's own disk transfer area; reusing it ends its last search.
platform::SearchRec g_parse_dta;

bool Blank(char c) { return c == ' ' || c == '\t'; }

std::string DropLeadingBlanks(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && Blank(s[i])) ++i;
  return std::string(s.substr(i));
}

// A path with its drive: 81 characters on DOS.
std::size_t MaxPathName() { return M().conventions().max_path + 2; }

// A name limit of 0 means names are unlimited and have no separate extension.
bool DosNames() { return M().conventions().max_name != 0; }

// An environment string "NAME=..." for name, empty value or not.
bool EnvSet(std::string_view name) {
  // The "=" belongs to the key, so PATHEXT=... is not taken for PATH.
  std::string key = platform::AsciiUpper(name) + "=";
  for (const std::string& e : M().process().Environment())
    if (e.compare(0, key.size(), key) == 0) return true;
  return false;
}

// The PATH list to search. A door started with no environment at all (inetd
// gives its children none, telnetd only TERM and PWD) still finds sh and
// the transfer programs where sh and execvp would find them.
std::string SearchPath() {
  std::string list = EnvValue("PATH");
  auto* const search_path = M().conventions().default_search_path;
  const std::string fallback = search_path ? search_path() : std::string();
  // EnvValue gives an empty string both for an unset PATH and for "PATH="; EnvSet tells them
  // apart, so a PATH emptied on purpose stays empty.
  if (list.empty() && !fallback.empty() && !EnvSet("PATH")) {
    list = fallback;
    kit::DebugLine(text::kPathUnset + list);
  }
  return list;
}

bool HasWild(std::string_view s) { return s.find_first_of("?*") != std::string_view::npos; }

// While a path is parsed, a critical error only gets recorded and DOS is
// told to ignore it; the previous handler is back when the parse ends.
class CriticalErrorGuard {
 public:
  // The handler keeps this object's address, so the guard has to stay in place until its
  // destructor unhooks. The destructor takes off the last hook, so guards must end in the reverse
  // order of their making.
  CriticalErrorGuard() {
    M().HookInterrupt(0x24, [this](platform::Registers& r) {
      happened_ = true;
      r.set_al(0);
      return true;
    });
  }
  ~CriticalErrorGuard() { M().UnhookLastInterrupt(0x24); }
  bool happened() const { return happened_; }

 private:
  bool happened_ = false;
};

// Whatever is not .BAT, in either case of letters, counts as a directly run program.
int KindOfExtension(std::string_view ext) {
  return platform::AsciiUpper(ext) == ".BAT" ? program_kind::kBatch : program_kind::kProgram;
}

// Returns path_flag bits, or a negative path_error. On an error parts may be half filled;
// ParsePath clears only its full path.
int ParseInto(std::string_view path, int option, PathParts& parts, const CriticalErrorGuard& guard) {
  const platform::Conventions& cv = M().conventions();
  platform::DosFiles& files = M().files();
  const char sep = cv.dir_separator;
  int flags = 0;

  std::string_view p = path;
  while (!p.empty() && Blank(p.front())) p.remove_prefix(1);

  uint8_t drive_number = 0;
  if (cv.drive_letters) {
    if (p.size() >= 2 && p[1] == ':') {
      // Clearing bit 0x20 makes a small letter a capital: 'c' (0x63) becomes 'C' (0x43).
      char letter = static_cast<char>(p[0] & ~0x20);
      if (static_cast<unsigned char>(letter) < 0x41 || static_cast<unsigned char>(letter) > 0x60)
        return path_error::kBadDrive;
      parts.drive = {letter, ':'};
      flags |= path_flag::kDrive;
      p.remove_prefix(2);
    } else {
      parts.drive = {static_cast<char>('A' + files.GetCurrentDrive()), ':'};
    }
    // Drives count from 1 here, A being 1. Without drive letters the number stays 0 and
    // parts.drive stays empty.
    drive_number = static_cast<uint8_t>(parts.drive[0] - 'A' + 1);
  }

  std::string home;  // the drive's current directory, to come back to
  if (files.GetCurrentDir(drive_number, home) || guard.happened()) return path_error::kNoCurrentDir;
  // Takes the drive off the front: "C:\DOORS" becomes "\DOORS", then "\DOORS\". This is the
  // directory used when the path names none.
  std::string rooted = home.substr(std::min(home.size(), parts.drive.size()));
  if (rooted.empty() || !cv.IsSeparator(rooted.back())) rooted += sep;
  parts.dir = rooted;

  if (!p.empty()) {
    std::size_t last = std::string_view::npos;
    for (std::size_t i = 0; i < p.size(); ++i)
      if (cv.IsSeparator(p[i])) last = i;
    if (last != std::string_view::npos) {
      if (cv.max_dir && last + 1 > cv.max_dir) return path_error::kDirTooLong;
      parts.dir = std::string(p.substr(0, last + 1));
      flags |= path_flag::kDirectory;
      p.remove_prefix(last + 1);
    }
    // Only "." alone or a name starting with two dots is a directory step; ".profile" goes on as
    // an ordinary name.
    if (!p.empty() && p[0] == '.' && (p.size() == 1 || p[1] == '.')) {
      flags |= path_flag::kDirectory;
      std::size_t dots = 0;
      while (dots < p.size() && p[dots] == '.') ++dots;
      if (dots < p.size()) return path_error::kBadDots;
      parts.dir += dots == 1 ? "." : "..";
      // Every dot past the second climbs one level more: "..." becomes "..\..\", two levels up.
      for (std::size_t k = 2; k < dots; ++k) parts.dir += std::string(1, sep) + "..";
      parts.dir += sep;
      if (cv.max_dir && parts.dir.size() > cv.max_dir) return path_error::kDirTooLong;
      p = {};
    }
    if (!p.empty()) {
      // The first dot splits the name, so "A.B.C" gives the name "A" and an extension cut from
      // "B.C". Without DOS names the whole stays in parts.name and kExtension is never set.
      std::size_t dot = DosNames() ? p.find('.') : std::string_view::npos;
      std::string_view name = p.substr(0, dot);
      parts.name = std::string(name.substr(0, cv.max_name ? cv.max_name : name.size()));
      if (!parts.name.empty()) flags |= path_flag::kName;
      if (HasWild(parts.name)) flags |= path_flag::kWildcards;
      if (dot != std::string_view::npos) {
        flags |= path_flag::kExtension;
        parts.ext = "." + std::string(p.substr(dot + 1, cv.max_ext));
        if (HasWild(parts.ext)) flags |= path_flag::kWildcards;
      }
    }
  }

  if (flags & path_flag::kDirectory) {
    std::string target = parts.drive + parts.dir;
    // The closing separator goes before the change of directory, except for the root, which is
    // nothing but its separator.
    if (parts.dir.size() > 1) target.pop_back();
    if (files.ChangeDir(target) != 0) return path_error::kNoDirectory;
    std::string now;
    // Going there and asking where we are turns dots and relative steps into a rooted path. The
    // error is looked at only after the return to home, so that a failure here does not leave the
    // door in the other directory.
    uint16_t err = files.GetCurrentDir(drive_number, now);
    (void)files.ChangeDir(home);
    if (err) return path_error::kNoDirectory;
    parts.dir = now.substr(std::min(now.size(), parts.drive.size()));
    if (parts.dir.empty() || !cv.IsSeparator(parts.dir.back())) parts.dir += sep;
  }

  // A wildcard names no single file, so nothing is looked up and kExists stays clear.
  if (!(flags & path_flag::kWildcards)) {
    if (!parts.name.empty() || !parts.ext.empty()) {
      uint16_t err = 0;
      {
        platform::DtaScope scope(files, &g_parse_dta);
        err = files.FindFirst(parts.drive + parts.dir + parts.name + parts.ext, kSearchAttrs);
      }
      if (err == 0) {
        int attr_bits = (g_parse_dta.attr & 0x7F) << path_flag::kAttrShift;
        if (!(g_parse_dta.attr & platform::attr::kDirectory)) {
          // kExists is set for files only; a directory of that name never passes for a program.
          flags |= path_flag::kExists | attr_bits;
        } else if (!(option & 1)) {
          // With bit 0 of option clear, a last name that is a directory moves into parts.dir,
          // spelled as the search found it: "C:\TEMP" comes out as "C:\TEMP\" with no name.
          parts.dir += g_parse_dta.name + sep;
          parts.name.clear();
          parts.ext.clear();
          flags &= ~(path_flag::kExtension | path_flag::kName);
          flags |= path_flag::kDirectory | attr_bits;
        }
      }
    } else {
      flags |= path_flag::kIsDirectory;
      // The root is not asked for its attributes; it is accepted as it stands.
      if (parts.dir.size() > 1) {
        std::string target = parts.drive + parts.dir;
        target.pop_back();
        uint8_t attrs = 0;
        if (files.GetAttr(target, attrs) != 0) return path_error::kNoDirectory;
        flags |= (attrs & 0x7F) << path_flag::kAttrShift;
      }
    }
  }
  parts.full = parts.drive + parts.dir + parts.name + parts.ext;
  return flags;
}

}  // namespace

// Positions count from 1, so that 0 can mean none: "ab<c" with the set "<" gives 3.
int FirstCharOf(std::string_view text, std::string_view set) {
  for (std::size_t i = 0; i < text.size(); ++i)
    if (set.find(text[i]) != std::string_view::npos) return static_cast<int>(i + 1);
  return 0;
}

int FirstRedirectionOf(std::string_view text) { return FirstUnquotedOf(text, "<>", M().conventions().quoting); }

// Gives an empty string for an unset variable as well as an empty one. The name asked for is put
// in capitals but the environment's is not, so a variable set in small letters is not found.
std::string EnvValue(std::string_view name) {
  std::string key = platform::AsciiUpper(name).substr(0, 31);
  for (const std::string& e : M().process().Environment())
    if (e.size() > key.size() && e.compare(0, key.size(), key) == 0 && e[key.size()] == '=')
      return e.substr(key.size() + 1, M().conventions().max_env_value);
  return {};
}

bool IsFile(std::string_view path) {
  uint8_t attrs = 0;
  return M().files().GetAttr(path, attrs) == 0 && !(attrs & platform::attr::kDirectory);
}

// path must not point into parts, which is cleared before path is read. Bit 0 of option keeps a
// final directory name as a name.
int ParsePath(std::string_view path, int option, PathParts& parts) {
  parts = {};
  CriticalErrorGuard guard;
  int flags = ParseInto(path, option, parts, guard);
  // The handler told DOS to ignore the error, so whatever the parse made of it is overruled here.
  if (guard.happened()) flags = path_error::kCriticalError;
  if (flags < 0) parts.full.clear();
  return flags;
}

// The order of the extensions decides when several files fit: the first hit wins. path is changed
// only on a hit, and where the system has no program extensions the file itself must be runnable.
int TryExtensions(std::string& path) {
  const auto& extensions = M().conventions().program_extensions;
  if (extensions.empty())
    return IsFile(path) && M().dos().runner().IsRunnable(path) ? program_kind::kProgram : program_kind::kNotFound;
  for (const std::string& ext : extensions) {
    std::string candidate = platform::Cut(path + ext, MaxPathName());
    if (IsFile(candidate)) {
      path = candidate;
      return KindOfExtension(ext);
    }
  }
  return program_kind::kNotFound;
}

// Returns a positive kind when a program was found. path is rewritten even when it was not: to the
// full path in the current directory for a bare name, or to nothing when the parse failed.
int ResolveProgram(std::string& path) {
  if (path.empty()) return ComspecPath.empty() ? program_kind::kNoInterpreter : program_kind::kNoProgram;
  const platform::Conventions& cv = M().conventions();
  PathParts parts;
  // Option 1 matters: with 0, a subdirectory SZ would swallow the name "SZ", and the search would
  // end at kNoName before SZ.EXE was tried.
  int flags = ParsePath(path, 1, parts);
  path = parts.full;
  if (flags < 0) return flags;
  if (!(flags & path_flag::kName) || (flags & path_flag::kWildcards)) return program_kind::kNoName;

  const bool has_ext = (flags & path_flag::kExtension) != 0;
  // Only a name with neither drive nor directory may be searched for along PATH.
  const bool bare = !(flags & (path_flag::kDrive | path_flag::kDirectory));
  int kind = program_kind::kNotFound;
  if (bare && !cv.current_dir_first) {
    // Here a bare name is looked for along PATH only.
  } else if (has_ext) {
    kind = (flags & path_flag::kExists) ? KindOfExtension(parts.ext) : program_kind::kNotFound;
  } else {
    kind = TryExtensions(path);
  }

  if (kind == program_kind::kNotFound && bare) {
    std::string list = SearchPath();
    std::size_t start = 0;
    // "<=" lets an empty list or a trailing separator make one last pass, whose empty element is
    // skipped; start then lies past the end and the loop stops.
    while (start <= list.size()) {
      std::size_t end = list.find(cv.path_list_separator, start);
      if (end == std::string::npos) end = list.size();
      std::string element = list.substr(start, end - start);
      start = end + 1;
      if (element.empty()) continue;
      std::string candidate = element;
      if (!cv.IsSeparator(candidate.back())) candidate += cv.dir_separator;
      candidate += parts.name + parts.ext;
      PathParts found;
      int f = ParsePath(candidate, 1, found);
      candidate = found.full;
      // A PATH directory that is missing or cannot be read does not end the search.
      if (f < 0) continue;
      if (has_ext)
        kind = (f & path_flag::kExists) ? KindOfExtension(parts.ext) : program_kind::kNotFound;
      else
        kind = TryExtensions(candidate);
      if (kind > 0) {
        path = candidate;
        break;
      }
    }
  }
  return kind;
}

void InitCommandProcessor() {
  // Looks only once; after a failure ComspecPath is empty, so the next call tries again.
  if (!ComspecPath.empty()) return;
  const platform::Conventions& cv = M().conventions();
  std::string path = EnvValue("COMSPEC");
  ComspecArgs.clear();
  int kind = program_kind::kNotFound;
  if (!path.empty()) {
    // Must come before the separator search, or a leading blank could be taken for the end of an
    // empty name.
    path = DropLeadingBlanks(path);
    int p = FirstCharOf(path, cv.separator_set);
    if (p > 0) {
      // The cut starts at the separator itself, since it may be part of the argument, as the slash
      // of a switch would be; only blanks are dropped.
      std::string args = DropLeadingBlanks(
          platform::Cut(std::string_view(path).substr(static_cast<std::size_t>(p - 1)), kMaxComspecArgs));
      path.resize(static_cast<std::size_t>(p - 1));
      if (!args.empty()) args += ' ';
      ComspecArgs = args;
    }
    kind = ResolveProgram(path);
    ComspecPath = path;
  }
  if (kind <= 0) {
    path = cv.default_interpreter;
    // The arguments were meant for the interpreter that could not be used, not for the default
    // one.
    ComspecArgs.clear();
    kind = ResolveProgram(path);
    ComspecPath = kind > 0 ? path : std::string();
  }
}

// Tries the temporary directory variables in their order, then the current directory, then the
// root, and takes the first that exists and is not read-only. path is left alone when none fits.
bool FindSwapDir(std::string& path) {
  const platform::Conventions& cv = M().conventions();
  std::vector<std::string> candidates;
  for (const std::string& var : cv.temp_dir_variables) candidates.push_back(EnvValue(var));
  candidates.push_back(std::string(".") + cv.dir_separator);
  candidates.push_back(std::string(1, cv.dir_separator));
  for (std::string& candidate : candidates) {
    candidate = platform::Cut(candidate, MaxPathName());
    if (candidate.empty()) continue;
    PathParts parts;
    // Option 0 folds the last name into the directory, so a variable without a closing separator
    // still yields a path that ends in one.
    int flags = ParsePath(candidate, 0, parts);
    if (flags > 0 && (flags & path_flag::kIsDirectory) && !(flags & path_flag::kReadOnly)) {
      path = parts.full;
      return true;
    }
  }
  return false;
}

// position is the 1-based place of the first redirection, 0 for none. False means a missing name
// or a second redirection of the same stream; parameters has by then lost the redirections already
// read, the faulty one included.
bool ParseRedirection(std::string& parameters, int position, std::string& stdin_name, std::string& stdout_name,
                      std::string& stderr_name) {
  const std::string& separators = M().conventions().separator_set;
  while (position > 0) {
    std::size_t start = static_cast<std::size_t>(position - 1);
    std::size_t i = start;
    char c = parameters[i++];
    bool append = false;
    if (c == '>') {
      // ">&" names the error stream, and a further ">" appends: ">&>err.log" appends errors to
      // err.log.
      if (i < parameters.size() && parameters[i] == '&') {
        c = '&';
        ++i;
      }
      if (i < parameters.size() && parameters[i] == '>') {
        append = true;
        ++i;
      }
    }
    while (i < parameters.size() && Blank(parameters[i])) ++i;
    std::size_t name_start = i;
    // The name is one word of the interpreter's: quoted separators are part
    // of it, and its quotes are not.
    const platform::Quoting quoting = M().conventions().quoting;
    std::string_view seps = separators;
    if (quoting == platform::Quoting::kSh) seps = kShSeparators;
    i = UnquotedWordEnd(parameters, i, seps, quoting);
    std::string name = Unquote(std::string_view(parameters).substr(name_start, i - name_start), quoting);
    // Operator and name go, the blanks around them stay: "a >out b" becomes "a  b". Each pass
    // removes at least the operator, so the loop must end.
    parameters.erase(start, i - start);
    if (name.empty()) return false;
    std::string& slot = c == '<' ? stdin_name : c == '>' ? stdout_name : stderr_name;
    if (!slot.empty()) return false;
    // A leading ">" in the stored name marks appending: ">>log" is kept as ">log", ">log" as
    // "log".
    slot = (append ? ">" : "") + name;
    position = FirstRedirectionOf(parameters);
  }
  return true;
}

// Lets the next InitCommandProcessor look again, as after a changed COMSPEC.
void ResetCommandResolution() {
  ComspecPath.clear();
  ComspecArgs.clear();
}

}  // namespace launcher
