#include "platform/host/host_access.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/dos.h"

namespace platform::host {

std::string PathProblem(const std::string& path, HostPathKind kind, int wanted) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return std::strerror(errno);
  switch (kind) {
    case HostPathKind::kDirectory:
      if (!S_ISDIR(st.st_mode)) return "not a directory";
      break;
    case HostPathKind::kFile:
      if (!S_ISREG(st.st_mode)) return "not a regular file";
      break;
    case HostPathKind::kCharDevice:
      if (!S_ISCHR(st.st_mode)) return "not a character device";
      break;
  }
  int mode = (wanted & platform::may::kRead ? R_OK : 0) | (wanted & platform::may::kWrite ? W_OK : 0) |
             (wanted & platform::may::kRun ? X_OK : 0);
  if (mode != 0 && access(path.c_str(), mode) != 0) return std::strerror(errno);
  // Root passes access() for reading and writing whatever the modes say;
  // the door keeps a file without its owner's write bit read-only even
  // for root.
  if ((wanted & platform::may::kWrite) && !(st.st_mode & S_IWUSR) && st.st_uid == geteuid())
    return std::strerror(EACCES);
  return {};
}

}  // namespace platform::host
