#pragma once
// Every note the host means for the sysop (a port-table mistake, a line
// that would not open, a log that cannot be written) goes through
// NoteForSysop: on standard error, unless descriptor 2 reaches the
// caller's line, where it would only garble the caller's screen (a door
// under inetd or on a BBS's pty has fds 0 to 2 on its caller).
#include <sys/stat.h>

#include <functional>
#include <string_view>

namespace platform::host {

void NoteForSysop(std::string_view text);

// Whether a file (standard error's) is a line the door may use, open or
// not yet; set once by the machine's wiring. Unset, no file is.
void SetLineReachesTest(std::function<bool(const struct stat&)> test);

}  // namespace platform::host
