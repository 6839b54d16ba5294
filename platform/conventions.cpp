#include "platform/conventions.h"

#include <unistd.h>

#include <climits>

namespace platform {

namespace {

// confstr(_CS_PATH): the path the C library's execvp searches when PATH
// is unset ("/bin:/usr/bin" on glibc).
std::string SystemSearchPath() {
  static const std::string path = [] {
    std::size_t n = confstr(_CS_PATH, nullptr, 0);
    if (n == 0) return std::string("/bin:/usr/bin");
    std::string p(n, '\0');
    confstr(_CS_PATH, p.data(), n);
    p.resize(n - 1);
    return p;
  }();
  return path;
}

// MAX_ARG_STRLEN of Linux: 32 pages, its terminating zero included.
constexpr std::size_t kMaxArgument = 32 * 4096 - 1;

}  // namespace

const Conventions& DosConventions() {
  static const Conventions c{
      '\\', ";,=+/\"[]|<> \t", ';', {".COM", ".EXE", ".BAT"}, "COMMAND.COM", "/c", "\r\n", true, 8, 3, 66};
  return c;
}

const Conventions& HostConventions() {
  static const Conventions c = [] {
    Conventions h{'/', ";,=+\"[]|<> \t", ':', {}, "sh", "-c", "\n", false, 0, 0, 0};
    h.current_dir_first = false;
    h.default_search_path = SystemSearchPath;
    h.temp_dir_variables = {"TMPDIR", "TMP", "TEMP"};
    h.quoting = Quoting::kSh;
    h.not_started_codes = {126, 127};
    h.node_switch_digits_only = true;
    h.drop_file_named = true;
    h.max_prog_dir = PATH_MAX;
    h.max_path = PATH_MAX;
    h.max_rasem = PATH_MAX;
    h.max_list_line = PATH_MAX;
    h.max_user_records = 0x7FFFFFFF / 78;  // the last record still ends below 2 GiB
    h.names_hold_ctrl_z = true;
    h.names_setup_faults = true;
    h.comspec_split_at_blanks = true;
    h.log_child_results = true;
    h.text_read_bytes = 64 * 1024;
    h.block_write_bytes = 32 * 1024;
    // The largest single argument execve takes: the whole command line
    // reaches sh as the one argument after -c.
    h.max_env_value = kMaxArgument;
    h.max_tail = kMaxArgument;
    return h;
  }();
  return c;
}

}  // namespace platform
