#pragma once
// What only the host can tell the sysop's check: the FOSSIL driver's port
// table and the node watch directory. Wired in the program's main, so
// these commands reach the host through plain callbacks, as the door's
// host modules meet.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sysop {

struct PortEntry {
  std::string text;     // "COM1=tty:/dev/ttyS0+telnet", as the driver read it
  std::string problem;  // why the line cannot be used (a device not there); empty: none seen
};

struct PortTableView {
  bool every_port_stdio = false;    // FOSSIL unset
  std::vector<std::string> errors;  // malformed entries, as the driver says them
  std::vector<PortEntry> entries;
};

struct WatchDirectoryView {
  std::string dir;
  bool exists = false;
  std::string problem;  // why a door would publish no screen; empty: none
  unsigned mode = 0, wanted_mode = 0;
  bool modes_right = true;
};

struct HostSide {
  std::function<PortTableView()> port_table;
  std::function<WatchDirectoryView()> watch_directory;
};

}  // namespace sysop
