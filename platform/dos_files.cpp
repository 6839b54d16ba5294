#include "platform/dos.h"

namespace platform {

std::string DosFiles::AccessProblem(std::string_view path, PathKind kind, int wanted) {
  uint8_t attrs = 0;
  if (GetAttr(path, attrs) != 0) return "no such file or directory";
  bool dir = (attrs & attr::kDirectory) != 0;
  if (kind == PathKind::kDirectory && !dir) return "not a directory";
  if (kind == PathKind::kFile && (dir || (attrs & attr::kVolume))) return "not a regular file";
  if ((wanted & may::kWrite) && (attrs & attr::kReadOnly)) return "read-only";
  return {};
}

}  // namespace platform
