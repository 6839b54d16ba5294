// The file services the sysop's commands use: what this user may do with
// a path, looked at and never changed; whether an open file still has its
// name; a file's content replaced whole.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/host/host_access.h"
#include "platform/host/host_files.h"

namespace platform::host {

std::string HostFiles::AccessProblem(std::string_view path, PathKind kind, int wanted) {
  return PathProblem(Resolve(path), kind == PathKind::kDirectory ? HostPathKind::kDirectory : HostPathKind::kFile,
                     wanted);
}

bool HostFiles::StillNamed(uint16_t handle, std::string_view name) {
  if (handle >= handles_.size() || handles_[handle].fd < 0) return true;
  struct stat open_file {
  }, named{};
  if (fstat(handles_[handle].fd, &open_file) != 0 || stat(Resolve(name).c_str(), &named) != 0) return false;
  return open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

uint16_t HostFiles::ReplaceContent(std::string_view name, const void* bytes, std::size_t count) {
  // The file a link names is replaced, not the link: nodes that share one
  // user file through links keep sharing it.
  std::string path = Resolve(name);
  char real[PATH_MAX];
  if (realpath(path.c_str(), real) == nullptr) return DosErrorFromErrno(errno);
  std::string target = real;
  struct stat old {};
  if (stat(target.c_str(), &old) != 0) return DosErrorFromErrno(errno);
  if (!S_ISREG(old.st_mode)) return dos_error::kAccessDenied;
  if (!(old.st_mode & S_IWUSR)) return dos_error::kAccessDenied;  // read-only, as DOS keeps it
  std::size_t slash = target.rfind('/');
  std::string dir = target.substr(0, slash == 0 ? 1 : slash);
  std::string temp = target.substr(0, slash + 1) + "." + target.substr(slash + 1) + ".XXXXXX";
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return DosErrorFromErrno(errno);
  auto fail = [&](int err) {
    ::close(fd);
    ::unlink(temp.c_str());
    return DosErrorFromErrno(err);
  };
  if (fchown(fd, geteuid() == 0 ? old.st_uid : static_cast<uid_t>(-1), old.st_gid) != 0) {
    // The owner and group a shared file had, where this user may give
    // them; the mode below is kept all the same.
  }
  if (fchmod(fd, old.st_mode & 07777) != 0) return fail(errno);
  const char* p = static_cast<const char*>(bytes);
  for (std::size_t left = count; left > 0;) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(n < 0 ? errno : EIO);
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return DosErrorFromErrno(err);
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return DosErrorFromErrno(err);
  }
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    (void)fsync(dfd);
    ::close(dfd);
  }
  return 0;
}

}  // namespace platform::host
