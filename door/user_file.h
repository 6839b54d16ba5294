#pragma once
// QZUSERS.DAT: one 78-byte record a caller, in the order callers were first
// seen, each with the date of that caller's last download.
#include <array>
#include <cstddef>
#include <cstdint>

#include <string_view>

#include "platform/pstring.h"
#include "platform/runtime.h"

namespace door {

struct DateTime {
  uint16_t Year = 0, Month = 0, Day = 0, Hour = 0, Min = 0, Sec = 0;
  friend bool operator==(const DateTime&, const DateTime&) = default;
};

struct UserRecord {
  platform::PString<64> Name;
  DateTime LastDownload;
  uint8_t Protocol = 0;  // 'X', 'Y' or 'Z' fixes the protocol; anything else: none
};

constexpr std::size_t kUserRecSize = 78;
constexpr std::size_t kUserNameSize = 64;
using UserRecBytes = std::array<uint8_t, kUserRecSize>;

extern UserRecord UserRec;

void ResetUserFile();  // UserRec all zero, as at the start of a run

// The record as it lies in the file: length byte, 64 name bytes (zero after
// the name), six little-endian words, the protocol byte.
UserRecBytes EncodeUserRec(const UserRecord& rec);
// A length byte above 64 gives the 64 characters the record holds.
UserRecord DecodeUserRec(const uint8_t* bytes);

// Whether the record's name is name, as the door matches a caller: the
// same length and the same bytes, case and blanks counted.
bool NameMatches(const uint8_t* record, std::string_view name);

// The door's int 21h 5Ch lock on a region of QZUSERS.DAT, held for a
// scope: the record a write changes, or the whole file (kWholeUserFile)
// where the end of the file must hold still. Retried for about two
// seconds, then error 33; on a machine without record locks (DOS without
// SHARE) nothing is locked, as the door always did. The sysop's editor
// takes the same locks.
constexpr uint32_t kWholeUserFile = 0xFFFFFFFF;
class UserFileLock {
 public:
  UserFileLock() = default;
  ~UserFileLock() { Release(); }
  UserFileLock(const UserFileLock&) = delete;
  UserFileLock& operator=(const UserFileLock&) = delete;
  void Take(uint16_t handle, uint32_t offset, uint32_t length);
  void Release();

 private:
  uint16_t handle_ = 0;
  uint32_t offset_ = 0, length_ = 0;
  bool locked_ = false;
};
// Opens QZUSERS.DAT with 78-byte records and locks the region. On the host
// the sysop's editor may put a new file in the place of the one opened
// (removing a record) before the lock is had: the lock is then taken
// on the file that is there now.
void OpenUserFileLocked(platform::RecordFile& users, UserFileLock& lock, uint32_t offset, uint32_t length);

// Looks DoorInfo.UserName up; sets UserFound, UserIndex and UserRec.
// Creates an empty file when there is none.
void FindUser();
// Appends the first-time caller's record; sets UserIndex and UserRec.
void AddUser();
// Rewrites record UserIndex with the caller's name and NowStamp. The
// record is read again under its lock first: its protocol may have been
// set since FindUser, and a record removed before it moves it up.
void StoreDownload();
DateTime NowStamp();

}  // namespace door
