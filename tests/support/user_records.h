#pragma once
// A caller's record in QZUSERS.DAT as the door stores it: last download on
// 1 January of year (1995 unless given), protocol X unless given.
#include <cstdint>
#include <string>

#include "door/user_file.h"

namespace testing_support {

inline std::string UserRecordBytes(const std::string& name, uint8_t protocol = 'X', uint16_t year = 1995) {
  door::UserRecord r;
  r.Name = name;
  r.LastDownload = door::DateTime{year, 1, 1, 0, 0, 0};
  r.Protocol = protocol;
  auto bytes = door::EncodeUserRec(r);
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace testing_support
