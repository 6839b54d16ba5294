#include "platform/dos.h"

#include <cstring>
#include <vector>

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

uint16_t DosFiles::ReadForRecord(uint16_t handle, uint16_t record_size, uint32_t limit, RecordTest test,
                                 const void* context, uint8_t* match, uint32_t first_index, RecordSearch& found) {
  found = RecordSearch{};
  found.index = first_index;
  if (record_size == 0) return dos_error::kInvalidFunction;
  std::vector<uint8_t> block(std::size_t{RecordsARead(record_size)} * record_size);
  std::size_t have = 0;  // bytes in block; a record cut by the block's end waits at its front
  for (;;) {
    std::size_t got = 0;
    if (uint16_t err = Read(handle, block.data() + have, block.size() - have, got)) return err;
    if (got == 0) break;
    have += got;
    std::size_t whole = have / record_size;
    for (std::size_t i = 0; i < whole; ++i, ++found.index) {
      if (found.index >= limit) return 0;
      const uint8_t* rec = block.data() + i * record_size;
      if (test(rec, context)) {
        std::memcpy(match, rec, record_size);
        found.found = true;
        return 0;
      }
    }
    have -= whole * record_size;
    std::memmove(block.data(), block.data() + whole * record_size, have);
  }
  found.torn = static_cast<uint32_t>(have);
  return 0;
}

}  // namespace platform
