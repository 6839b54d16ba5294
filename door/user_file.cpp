#include "door/user_file.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "door/door_config.h"
#include "door/door_state.h"
#include "door/exit_trap.h"
#include "door/texts.h"
#include "kit/debug_log.h"
#include "kit/state.h"
#include "platform/dos.h"
#include "platform/machine.h"
#include "platform/runtime.h"

namespace door {

UserRecord UserRec;

namespace {

// UserIndex of a caller the file had no number for: nothing to store.
constexpr uint32_t kNoRecord = 0xFFFFFFFF;
// A lock is held for one record write, so a short retry loop is plenty;
// a node that cannot get one in about two seconds gives up with error 33.
constexpr int kLockTries = 400;
constexpr uint32_t kLockRetryMs = 5;
const DateTime kFirstDownload{1995, 1, 1, 0, 0, 0};

void PutWord(uint8_t* at, uint16_t v) {
  at[0] = static_cast<uint8_t>(v);
  at[1] = static_cast<uint8_t>(v >> 8);
}
uint16_t GetWord(const uint8_t* at) { return static_cast<uint16_t>(at[0] | (at[1] << 8)); }

// How many records the door can number on this machine.
uint32_t RecordCapacity() { return platform::M().conventions().max_user_records; }

// A file fuller than the door can number is the sysop's to sort out, not
// a reason to end a caller's visit: it is said where the sysop looks.
void NoteFull(const char* what, uint32_t records) {
  std::string line = what + std::to_string(records);
  kit::DebugLine(line);
  SystemLogEntry(platform::LogLevel::kWarning, line);
}

void NoteTornTail(uint32_t records, uint32_t extra_bytes) {
  kit::DebugLine(text::kTornUserRecord + std::to_string(records) + text::kTornUserBytes + std::to_string(extra_bytes));
}

}  // namespace

void UserFileLock::Take(uint16_t handle, uint32_t offset, uint32_t length) {
  Release();
  auto& files = platform::M().files();
  for (int tries = 1;; ++tries) {
    uint16_t err = files.LockRegion(handle, offset, length);
    if (err == 0) {
      handle_ = handle;
      offset_ = offset;
      length_ = length;
      locked_ = true;
      return;
    }
    if (err == platform::dos_error::kInvalidFunction) return;
    if (err != platform::dos_error::kLockViolation || tries >= kLockTries) platform::IOCheck(err);
    platform::M().clock().Delay(kLockRetryMs);
  }
}

void UserFileLock::Release() {
  if (locked_) (void)platform::M().files().UnlockRegion(handle_, offset_, length_);
  locked_ = false;
}

void OpenUserFileLocked(platform::RecordFile& users, UserFileLock& lock, uint32_t offset, uint32_t length) {
  users.Assign(text::kUserFile);
  users.Reset(kUserRecSize);
  // A file replaced once is not replaced again within a moment: a few
  // rounds are plenty.
  for (int round = 0;; ++round) {
    lock.Take(users.handle(), offset, length);
    if (round >= 3 || platform::M().files().StillNamed(users.handle(), text::kUserFile)) return;
    lock.Release();
    users.Close();
    users.Reset(kUserRecSize);
  }
}

bool NameMatches(const uint8_t* record, std::string_view name) {
  std::size_t len = std::min<std::size_t>(record[0], kUserNameSize);
  return len == name.size() && std::memcmp(record + 1, name.data(), len) == 0;
}

void ResetUserFile() { UserRec = UserRecord{}; }

UserRecBytes EncodeUserRec(const UserRecord& rec) {
  UserRecBytes b{};
  std::size_t len = std::min(rec.Name.size(), kUserNameSize);
  b[0] = static_cast<uint8_t>(len);
  std::memcpy(b.data() + 1, rec.Name.str().data(), len);
  const DateTime& d = rec.LastDownload;
  const uint16_t words[6] = {d.Year, d.Month, d.Day, d.Hour, d.Min, d.Sec};
  for (int i = 0; i < 6; ++i) PutWord(b.data() + 65 + 2 * i, words[i]);
  b[77] = rec.Protocol;
  return b;
}

UserRecord DecodeUserRec(const uint8_t* bytes) {
  UserRecord r;
  std::size_t len = std::min<std::size_t>(bytes[0], kUserNameSize);
  r.Name = std::string_view(reinterpret_cast<const char*>(bytes + 1), len);
  const uint8_t* w = bytes + 65;
  r.LastDownload =
      DateTime{GetWord(w), GetWord(w + 2), GetWord(w + 4), GetWord(w + 6), GetWord(w + 8), GetWord(w + 10)};
  r.Protocol = bytes[77];
  return r;
}

namespace {

bool IsWanted(const uint8_t* record, const void* want) {
  return NameMatches(record, *static_cast<const std::string*>(want));
}

// Reads the open user file from where it stands to its end for the first
// record named want. index: its record number, or without a match the
// number of whole records (the machine's capacity when there are more);
// torn: the bytes of a cut record at the end.
bool LookUp(uint16_t handle, const std::string& want, uint32_t& index, uint32_t& torn) {
  UserRecBytes rec{};
  platform::RecordSearch found;
  // Records past what the machine can number are never looked at.
  platform::IOCheck(
      platform::M().files().FindRecord(handle, kUserRecSize, RecordCapacity(), IsWanted, &want, rec.data(), found));
  index = found.index;
  torn = found.torn;
  if (found.found) UserRec = DecodeUserRec(rec.data());
  return found.found;
}

}  // namespace

void FindUser() {
  UserFound = false;
  platform::RecordFile users;
  users.Assign(text::kUserFile);
  if (FileExists(text::kUserFile))
    users.Reset(kUserRecSize);
  else
    users.Rewrite(kUserRecSize);
  uint32_t index = 0, torn = 0;
  if (LookUp(users.handle(), kit::DoorInfo.UserName, index, torn)) {
    UserIndex = index;
    UserFound = true;
  } else if (index >= RecordCapacity()) {
    NoteFull(text::kUserFileFull, index);
  } else if (torn != 0) {
    // A write cut short leaves part of a record at the end; it holds no
    // caller, and AddUser writes the next record over it.
    NoteTornTail(index, torn);
  }
  users.Close();
}

void AddUser() {
  platform::RecordFile users;
  UserFileLock lock;
  // Another node may be appending too: the end is only known under the lock.
  OpenUserFileLocked(users, lock, 0, kWholeUserFile);
  // And the same caller may have come in on another node since FindUser:
  // that node's record is this caller's, and both nodes store into it.
  uint32_t found = 0, torn = 0;
  if (LookUp(users.handle(), kit::DoorInfo.UserName, found, torn)) {
    UserIndex = found;
    lock.Release();
    users.Close();
    return;
  }
  uint32_t end = 0;
  platform::IOCheck(platform::M().files().Seek(users.handle(), 0, platform::SeekFrom::kEnd, end));
  uint32_t records = end / kUserRecSize;
  if (end % kUserRecSize != 0) NoteTornTail(records, end % kUserRecSize);
  UserRec.Name = kit::DoorInfo.UserName.str();
  UserRec.LastDownload = kFirstDownload;
  UserRec.Protocol = '?';
  if (records >= RecordCapacity()) {
    // The visit goes on as a first-time caller's, with nothing to keep.
    UserIndex = kNoRecord;
    lock.Release();
    users.Close();
    NoteFull(text::kUserFileNoRoom, records);
    return;
  }
  UserIndex = records;
  users.Seek(records);
  UserRecBytes bytes = EncodeUserRec(UserRec);
  users.Write(bytes.data());
  lock.Release();
  users.Close();
}

void StoreDownload() {
  if (UserIndex == kNoRecord) {
    kit::DebugLine(text::kUserNotStored);
    return;
  }
  platform::RecordFile users;
  UserFileLock lock;
  OpenUserFileLocked(users, lock, static_cast<uint32_t>(UserIndex) * kUserRecSize, kUserRecSize);
  // The name FindUser matched, as the record holds it.
  std::string want = kit::DoorInfo.UserName.str().substr(0, kUserNameSize);
  uint32_t index = UserIndex;
  uint8_t protocol = UserRec.Protocol;
  bool here = index < users.FileSize();
  if (here) {
    UserRecBytes held{};
    users.Seek(index);
    users.Read(held.data());
    here = NameMatches(held.data(), want);
    protocol = held[77];
  }
  if (!here) {
    // The sysop removed a record before this one while the caller was on:
    // the caller's record is looked for again, with the file held still.
    lock.Release();
    OpenUserFileLocked(users, lock, 0, kWholeUserFile);
    uint32_t torn = 0;
    if (!LookUp(users.handle(), want, index, torn)) {
      // ... or removed this caller's own record: nothing to store.
      kit::DebugLine(text::kUserRemoved + want);
      lock.Release();
      users.Close();
      return;
    }
    UserIndex = index;
    protocol = UserRec.Protocol;
  }
  users.Seek(index);
  UserRec.Name = kit::DoorInfo.UserName.str();
  UserRec.LastDownload = NowStamp();
  // A protocol the sysop set since the caller came in is kept.
  UserRec.Protocol = protocol;
  UserRecBytes bytes = EncodeUserRec(UserRec);
  users.Write(bytes.data());
  lock.Release();
  users.Close();
}

DateTime NowStamp() {
  auto& clock = platform::M().clock();
  platform::DosTime t = clock.Time();
  platform::DosDate d = clock.Date();
  // Time first, then date: at midnight the two can come from different
  // days. When the clock has gone round, take the date again with the new
  // time, so the stamp is never a day ahead.
  platform::DosTime again = clock.Time();
  auto ticks = [](const platform::DosTime& x) {
    return ((x.hour * 60 + x.minute) * 60 + x.second) * 100 + x.hundredths;
  };
  if (ticks(again) < ticks(t)) {
    t = again;
    d = clock.Date();
  }
  return DateTime{d.year, d.month, d.day, t.hour, t.minute, t.second};
}

}  // namespace door
