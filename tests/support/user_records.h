#pragma once
// A caller's record in QZUSERS.DAT as the door stores it: last download on
// 1 January 1995, protocol X.
#include <string>

#include "door/user_file.h"

namespace testing_support {

inline std::string UserRecordBytes(const std::string& name) {
  door::UserRecord r;
  r.Name = name;
  r.LastDownload = door::DateTime{1995, 1, 1, 0, 0, 0};
  r.Protocol = 'X';
  auto bytes = door::EncodeUserRec(r);
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace testing_support
