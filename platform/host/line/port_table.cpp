/*
 * Turns the FOSSIL text into a map from port numbers to line specs, and answers whether those
 * lines lead to a given file or terminal. ReadPortTable fetches the environment and hands the
 * value to ParsePortTable, which cuts it at blanks, strips the options from the end of each entry
 * and leaves the rest to ParseKind. A bad entry does not stop the parse: it adds a text to errors,
 * and the entries after it are still read. Nothing is opened here; the reach queries run fstat or
 * stat at the moment they are asked, so their answers follow the descriptors as they then stand.
 */
#include "platform/host/line/port_table.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "platform/host/descriptor.h"
#include "platform/host/host_texts.h"

namespace platform::host {

namespace {

// The table is ASCII; these stay off the C library's locale tables, which
// a door would otherwise touch for them alone before its first byte.
std::string Lower(std::string_view s) {
  std::string r(s);
  for (auto& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return r;
}

// An empty string is refused too, so "fd:" or "host:" with nothing after the colon fails here.
bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A run of at most a few digits (AllDigits, and its length checked).
int Number(std::string_view digits) {
  int n = 0;
  // Overflow is not checked: callers cap the length first, at three digits for COM, five for a
  // port and six for a descriptor.
  for (char c : digits) n = n * 10 + (c - '0');
  return n;
}

// HOST:PORT, the host possibly in brackets ([::1]:23).
bool SplitHostPort(std::string_view s, LineSpec& spec, std::string& why) {
  // The last colon divides, so those inside an IPv6 host stay with it: "[::1]:23" gives "[::1]"
  // and "23", and the brackets then come off.
  std::size_t colon = s.rfind(':');
  if (colon == std::string_view::npos) {
    why = text::kNoPort;
    return false;
  }
  std::string host(s.substr(0, colon));
  std::string port(s.substr(colon + 1));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty()) {
    why = text::kNoHost;
    return false;
  }
  // The length test comes before Number; five digits can still reach 99999, hence the range test.
  if (!AllDigits(port) || port.size() > 5 || Number(port) > 65535) {
    why = text::kBadPort;
    return false;
  }
  spec.host = host;
  spec.port = port;
  return true;
}

bool ParseKind(std::string_view kind, LineSpec& spec, std::string& why) {
  // The lowered copy only serves to recognise the kind. Paths and hosts are cut from the original,
  // because device names are case-sensitive: "TTY:/dev/ttyS0" keeps its capital S.
  std::string k = Lower(kind);
  if (k == "stdio") {
    spec.kind = LineKind::kStdio;
    return true;
  }
  if (k.rfind("fd:", 0) == 0) {
    std::string n = k.substr(3);
    if (!AllDigits(n) || n.size() > 6) {
      why = text::kFdNeedsNumber;
      return false;
    }
    spec.kind = LineKind::kFd;
    spec.fd = Number(n);
    return true;
  }
  if (k.rfind("tty:", 0) == 0) {
    std::string path(kind.substr(4));
    // A size of 5 is "/dev/" alone, with no device named.
    if (path.rfind("/dev/", 0) != 0 || path.size() == 5) {
      why = text::kTtyNeedsDevice;
      return false;
    }
    spec.kind = LineKind::kTty;
    spec.path = path;
    return true;
  }
  if (k.rfind("tcp:", 0) == 0) {
    spec.kind = LineKind::kTcp;
    return SplitHostPort(kind.substr(4), spec, why);
  }
  if (k.rfind("listen:", 0) == 0) {
    spec.kind = LineKind::kListen;
    return SplitHostPort(kind.substr(7), spec, why);
  }
  why = text::kUnknownKind;
  return false;
}

// QZDOOR_UTF8: "1" or "on", in any letter case.
bool Utf8Asked(const char* value) {
  // An unset variable reads as empty and matches neither word, so the flag stays false;
  // SwitchedOff works the same way.
  std::string v = Lower(value ? value : "");
  return v == "1" || v == "on";
}

// QZDOOR_DOOR32_TELNET: "0" or "off", in any letter case.
bool SwitchedOff(const char* value) {
  std::string v = Lower(value ? value : "");
  return v == "0" || v == "off";
}

bool FdReaches(int fd, const struct stat& file) {
  struct stat st {};
  return fd >= 0 && fstat(fd, &st) == 0 && SameFile(file, st);
}

}  // namespace

// An entry of the port's own wins over the stdio default. The pointer leads into the map or to a
// static, so a caller must not keep it past the table or the entry's removal.
const LineSpec* PortTable::Find(uint16_t port) const {
  static const LineSpec kStdioLine{};
  auto it = ports.find(port);
  if (it != ports.end()) return &it->second;
  return every_port_stdio ? &kStdioLine : nullptr;
}

PortTable ParsePortTable(std::string_view value, bool is_set) {
  PortTable table;
  table.text = value;
  // Set but empty is not the same as unset: it gives a table with no ports and no stdio default.
  if (!is_set) {
    table.every_port_stdio = true;
    return table;
  }
  // Ports refused so far. They are erased only after the loop, so a later entry for the same port
  // is still seen as a repeat and cannot bring it back.
  std::vector<uint16_t> bad;
  std::size_t i = 0;
  while (i < value.size()) {
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
    std::size_t start = i;
    while (i < value.size() && value[i] != ' ' && value[i] != '\t') ++i;
    if (start == i) break;
    std::string_view entry = value.substr(start, i - start);
    std::size_t eq = entry.find('=');
    std::string name = Lower(entry.substr(0, eq == std::string_view::npos ? entry.size() : eq));
    // substr throws when its start lies past the end, so the start is held to the length of a
    // short name.
    const std::string_view digits = std::string_view(name).substr(std::min<std::size_t>(3, name.size()));
    // Zero stands for every malformed name, and the range test below refuses it along with a
    // literal COM0.
    const int com_no = eq != std::string_view::npos && name.size() >= 4 && name.size() <= 6 &&
                               name.rfind("com", 0) == 0 && AllDigits(digits)
                           ? Number(digits)
                           : 0;
    if (com_no < 1 || com_no > 255) {
      table.errors.push_back("\"" + std::string(entry) + text::kEntryShape);
      continue;
    }
    auto port = static_cast<uint16_t>(com_no - 1);
    std::string com = "COM" + name.substr(3);
    std::string_view kind = entry.substr(eq + 1);
    LineSpec spec;
    // Options come off the end, and another pass follows whenever one did: in "fd:3+telnet+utf8"
    // the first pass removes only +utf8, the second +telnet, the third nothing.
    for (bool more = true; more;) {
      more = false;
      for (auto [option, flag] : {std::pair{std::string_view("+telnet"), &spec.telnet}, {"+utf8", &spec.utf8}}) {
        // Each once: a second one stays in the kind, which then reads as unknown.
        if (!*flag && kind.size() > option.size() && Lower(kind.substr(kind.size() - option.size())) == option) {
          *flag = true;
          kind = kind.substr(0, kind.size() - option.size());
          more = true;
        }
      }
    }
    std::string why;
    // Repeats are found by number, so COM1 and COM01 collide. Both entries lose: the earlier one
    // is erased at the end.
    if (table.ports.count(port) || std::find(bad.begin(), bad.end(), port) != bad.end()) {
      why = text::kNamedTwice;
    } else if (ParseKind(kind, spec, why)) {
      table.ports[port] = spec;
      continue;
    }
    table.errors.push_back("\"" + std::string(entry) + "\": " + why + "; " + com + text::kNoDriverEnd);
    bad.push_back(port);
  }
  for (uint16_t port : bad) table.ports.erase(port);
  return table;
}

PortTable ReadPortTable() {
  const char* value = std::getenv("FOSSIL");
  // The null test is passed separately, since an empty value alone could not tell unset from set
  // to nothing.
  PortTable table = ParsePortTable(value ? value : "", value != nullptr);
  table.utf8_every_line = Utf8Asked(std::getenv("QZDOOR_UTF8"));
  table.door32_plain = SwitchedOff(std::getenv("QZDOOR_DOOR32_TELNET"));
  return table;
}

bool LineReaches(const LineSpec& spec, const struct stat& file) {
  switch (spec.kind) {
    case LineKind::kStdio:
      // Input and output may be redirected apart, so either one reaching the file is enough.
      return FdReaches(0, file) || FdReaches(1, file);
    case LineKind::kFd:
      return FdReaches(spec.fd, file);
    case LineKind::kTty: {
      struct stat st {};
      return stat(spec.path.c_str(), &st) == 0 && SameFile(file, st);
    }
    default:
      return false;  // tcp: and listen: are sockets of the door's own
  }
}

bool PortTableReaches(const PortTable& table, const struct stat& file, int port) {
  if (port >= 0) {
    const LineSpec* spec = table.Find(static_cast<uint16_t>(port));
    return spec && LineReaches(*spec, file);
  }
  if (table.every_port_stdio && LineReaches(LineSpec{}, file)) return true;
  // A drop file's descriptor is taken into an unset table too.
  return std::any_of(table.ports.begin(), table.ports.end(),
                     [&file](const auto& entry) { return LineReaches(entry.second, file); });
}

bool PortTableReachesTerminal(const PortTable& table, unsigned long tty_dev, int port) {
  if (tty_dev == 0) return false;
  struct stat terminal {};
  // Only the type and device number are filled in, as a terminal is matched by its device.
  terminal.st_mode = S_IFCHR;
  terminal.st_rdev = static_cast<dev_t>(tty_dev);
  return PortTableReaches(table, terminal, port);
}

}  // namespace platform::host
