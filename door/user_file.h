#pragma once
// QZUSERS.DAT: one 78-byte record a caller, in the order callers were first
// seen, each with the date of that caller's last download.
#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/pstring.h"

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

// Looks DoorInfo.UserName up; sets UserFound, UserIndex and UserRec.
// Creates an empty file when there is none.
void FindUser();
// Appends the first-time caller's record; sets UserIndex and UserRec.
void AddUser();
// Rewrites record UserIndex with the caller's name and NowStamp.
void StoreDownload();
DateTime NowStamp();

}  // namespace door
