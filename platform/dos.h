#pragma once
// DOS file and directory services as typed calls. Every call returns the
// DOS error number (0 = success), as int 21h would in AX with carry set.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

namespace dos_error {
constexpr uint16_t kOk = 0;
constexpr uint16_t kInvalidFunction = 1;
constexpr uint16_t kFileNotFound = 2;
constexpr uint16_t kPathNotFound = 3;
constexpr uint16_t kTooManyOpenFiles = 4;
constexpr uint16_t kAccessDenied = 5;
constexpr uint16_t kInvalidHandle = 6;
constexpr uint16_t kInsufficientMemory = 8;
constexpr uint16_t kInvalidAccessCode = 12;
constexpr uint16_t kInvalidDrive = 15;
constexpr uint16_t kCurrentDirectory = 16;
constexpr uint16_t kNotSameDevice = 17;
constexpr uint16_t kNoMoreFiles = 18;
constexpr uint16_t kDriveNotReady = 21;
constexpr uint16_t kSharingViolation = 32;
constexpr uint16_t kLockViolation = 33;
constexpr uint16_t kFileExists = 80;
}  // namespace dos_error

namespace attr {
constexpr uint8_t kReadOnly = 0x01;
constexpr uint8_t kHidden = 0x02;
constexpr uint8_t kSystem = 0x04;
constexpr uint8_t kVolume = 0x08;
constexpr uint8_t kDirectory = 0x10;
constexpr uint8_t kArchive = 0x20;
constexpr uint8_t kAnyFile = 0x3F;
}  // namespace attr

// Open modes of int 21h 3Dh: access in bits 0-2, sharing in bits 4-6.
namespace open_mode {
constexpr uint8_t kRead = 0x00;
constexpr uint8_t kWrite = 0x01;
constexpr uint8_t kReadWrite = 0x02;
constexpr uint8_t kDenyNone = 0x40;
}  // namespace open_mode

enum class SeekFrom : uint8_t { kStart = 0, kCurrent = 1, kEnd = 2 };

// The disk transfer area that find first/next fill. The reserved bytes are
// the DOS's own search state; programs leave them alone. On the host the
// name is the real name on disk and may be longer than 8.3.
struct SearchRec {
  std::array<uint8_t, 21> reserved{};
  uint8_t attr = 0;
  uint16_t time = 0;  // packed: hour<<11 | minute<<5 | second/2
  uint16_t date = 0;  // packed: (year-1980)<<9 | month<<5 | day
  uint32_t size = 0;
  std::string name;
};

// How a backend keeps its own search state in the reserved bytes: a mark
// of its own (so a DTA it never filled is not taken for one of its
// searches) and the number of the search, both little-endian words.
inline void MarkSearch(SearchRec& dta, uint32_t mark, uint32_t search_id) {
  for (std::size_t i = 0; i < 4; ++i) {
    dta.reserved[i] = static_cast<uint8_t>(mark >> (8 * i));
    dta.reserved[4 + i] = static_cast<uint8_t>(search_id >> (8 * i));
  }
}
// The search number of a DTA that carries mark; none when it does not.
inline std::optional<uint32_t> MarkedSearch(const SearchRec& dta, uint32_t mark) {
  uint32_t found = 0, id = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    found |= static_cast<uint32_t>(dta.reserved[i]) << (8 * i);
    id |= static_cast<uint32_t>(dta.reserved[4 + i]) << (8 * i);
  }
  if (found != mark) return std::nullopt;
  return id;
}

enum class FoundEntry { kFileInside, kLeadsOutside, kNotAFile };

// Whether a record is the one looked for, from the record's bytes alone. A
// host may call it from several threads at once, and for records after the
// first that matches; it must not throw.
using RecordTest = bool (*)(const uint8_t* record, const void* context);

// The whole records of record_size bytes that one 3Fh call can take: its
// count of bytes is a word.
constexpr uint32_t RecordsARead(uint16_t record_size) { return 0xFFFFu / record_size; }

// What a search of a file of records found. index: the record number of
// the first match, counted from where the search began; without one, the
// whole records gone through (the limit, when the file held more). torn:
// without a match, the bytes of a cut record at the end.
struct RecordSearch {
  bool found = false;
  uint32_t index = 0;
  uint32_t torn = 0;
};

// What a path must be, and what this user must be allowed to do with it.
enum class PathKind { kDirectory, kFile };
namespace may {
constexpr int kRead = 4;
constexpr int kWrite = 2;
constexpr int kRun = 1;  // a file: run it; a directory: enter it
}  // namespace may

class DosFiles {
 public:
  virtual ~DosFiles() = default;

  virtual uint16_t Open(std::string_view name, uint8_t mode, uint16_t& handle) = 0;             // 3Dh
  virtual uint16_t Create(std::string_view name, uint8_t attrs, uint16_t& handle) = 0;          // 3Ch
  virtual uint16_t Close(uint16_t handle) = 0;                                                  // 3Eh
  virtual uint16_t Read(uint16_t handle, void* buf, std::size_t count, std::size_t& done) = 0;  // 3Fh
  // A write of 0 bytes truncates the file at the current position, as 40h does.
  virtual uint16_t Write(uint16_t handle, const void* buf, std::size_t count, std::size_t& done) = 0;  // 40h
  virtual uint16_t Seek(uint16_t handle, int32_t offset, SeekFrom from, uint32_t& pos) = 0;            // 42h
  virtual uint16_t Delete(std::string_view name) = 0;                                                  // 41h
  virtual uint16_t GetAttr(std::string_view name, uint8_t& attrs) = 0;                                 // 4300h
  virtual uint16_t SetAttr(std::string_view name, uint8_t attrs) = 0;                                  // 4301h
  virtual uint16_t GetFileStamp(uint16_t handle, uint16_t& date, uint16_t& time) = 0;                  // 5700h
  virtual uint16_t SetFileStamp(uint16_t handle, uint16_t date, uint16_t time) = 0;                    // 5701h

  // 1Ah / 2Fh: where find first/next put their results.
  void SetDta(SearchRec* dta) { dta_ = dta; }
  SearchRec* GetDta() const { return dta_; }
  virtual uint16_t FindFirst(std::string_view pattern, uint8_t attrs) = 0;  // 4Eh, fills the DTA
  virtual uint16_t FindNext() = 0;                                          // 4Fh
  // 4Eh for a search that needs only the names of what it finds. DOS reads
  // the whole entry from the directory anyway; a host whose directory
  // listing gives only the name and the kind of a file may leave out what
  // needs the file's own record: the read-only bit, the size and the stamp
  // (0 in the DTA). Which entries match is the same.
  virtual uint16_t FindFirstNames(std::string_view pattern, uint8_t attrs) { return FindFirst(pattern, attrs); }
  // FindFirstNames for a caller that deletes some of what it finds as it
  // goes (DeleteFound on the entry just returned), those that doomed says
  // yes to; doomed may be called on another thread, on the names ahead of
  // the caller. A host may read the directory and look at those files
  // before the caller gets to them; the caller still finds and deletes them
  // one at a time, in the directory's order, and decides for itself.
  virtual uint16_t FindFirstToDelete(std::string_view pattern, uint8_t attrs,
                                     std::function<bool(std::string_view name)> doomed) {
    (void)doomed;
    return FindFirstNames(pattern, attrs);
  }
  // 41h for the entry that the search of the current DTA just returned,
  // named as it returned it. DOS looks the name up again; a host may
  // delete it straight from the directory its search reads.
  virtual uint16_t DeleteFound(std::string_view name) { return Delete(name); }

  virtual uint8_t GetCurrentDrive() = 0;                // 19h: 0 = A
  virtual uint16_t SetCurrentDrive(uint8_t drive) = 0;  // 0Eh
  // 47h, but as a full path the program can change back to: "C:\BBS" on
  // DOS, "/srv/bbs" on the host. drive 0 = the current drive, 1 = A.
  virtual uint16_t GetCurrentDir(uint8_t drive, std::string& dir) = 0;
  virtual uint16_t ChangeDir(std::string_view dir) = 0;                     // 3Bh
  virtual uint16_t MakeDir(std::string_view dir) = 0;                       // 39h
  virtual uint16_t RemoveDir(std::string_view dir) = 0;                     // 3Ah
  virtual uint16_t Rename(std::string_view from, std::string_view to) = 0;  // 56h

  // 45h: a second handle for the same open file. 46h: target then names
  // the file of handle (target closed first if open). 5Ah: dir ends in the
  // separator; the new file's full name comes back in it. Backends without
  // them answer "invalid function".
  virtual uint16_t Duplicate(uint16_t, uint16_t&) { return dos_error::kInvalidFunction; }
  virtual uint16_t ForceDuplicate(uint16_t, uint16_t) { return dos_error::kInvalidFunction; }
  virtual uint16_t CreateUnique(std::string&, uint8_t, uint16_t&) { return dos_error::kInvalidFunction; }

  // Whether name is a device, pipe or socket, whose reading may never come
  // to an end (a link to /dev/zero, a FIFO nobody writes). The door's
  // files on DOS are none of these.
  virtual bool IsDeviceOrPipe(std::string_view) { return false; }

  // What a name that find returned in dir really is. The host has links:
  // one whose target lies outside dir's real path, or is no regular file,
  // must not pass for a file of dir. DOS has none, so every file its find
  // returns is one of the directory's.
  virtual FoundEntry CheckFoundEntry(std::string_view, std::string_view) { return FoundEntry::kFileInside; }

  // Reads the file open on handle from where it stands, as a program does
  // with 3Fh: blocks of as many whole records of record_size bytes as one
  // call takes, up to the end of the file as it is when the reading gets
  // there, a record cut by a block's end put together with the next block.
  // Stops at the first record test accepts (its bytes copied to match) or
  // at the first whole record past limit records. A host may read the
  // blocks out of order and at once; what it finds is what those reads
  // would find, and the handle is left where they would leave it. Returns
  // the error of the read that failed.
  virtual uint16_t FindRecord(uint16_t handle, uint16_t record_size, uint32_t limit, RecordTest test,
                              const void* context, uint8_t* match, RecordSearch& found) {
    return ReadForRecord(handle, record_size, limit, test, context, match, 0, found);
  }

  // 5Ch: record locks. Backends without them answer "invalid function".
  virtual uint16_t LockRegion(uint16_t, uint32_t, uint32_t) { return dos_error::kInvalidFunction; }
  virtual uint16_t UnlockRegion(uint16_t, uint32_t, uint32_t) { return dos_error::kInvalidFunction; }

  // Whether the file open on handle is still the one name reaches. A host
  // program can put a new file in the place of one a program has open
  // (the sysop's user file editor does); on DOS a name keeps its file.
  virtual bool StillNamed(uint16_t, std::string_view) { return true; }
  // Puts a file holding exactly bytes in the place of the file name reaches,
  // at once: a reader sees the old file or the new one, never part of
  // either. The new file keeps the old one's permissions; a link stays a
  // link to the file it named. Backends without it answer "invalid
  // function".
  virtual uint16_t ReplaceContent(std::string_view, const void*, std::size_t) { return dos_error::kInvalidFunction; }
  // Why this user cannot use path as kind with the access asked (may::
  // bits), as a short text; empty when it can. Looked at, never changed.
  // DOS knows only the attributes: missing, of the other kind, read-only.
  virtual std::string AccessProblem(std::string_view path, PathKind kind, int wanted);

 protected:
  // FindRecord's reading as DOS does it, from where the handle stands,
  // which is record first_index of the search (a host that went through
  // the records before it hands the rest over).
  uint16_t ReadForRecord(uint16_t handle, uint16_t record_size, uint32_t limit, RecordTest test, const void* context,
                         uint8_t* match, uint32_t first_index, RecordSearch& found);

  SearchRec* dta_ = nullptr;
};

// A disk transfer area of the caller's own while the scope lasts (1Ah),
// and the one before it back however the scope ends: one search never
// moves the DTA of another that is still going on.
class DtaScope {
 public:
  DtaScope(DosFiles& files, SearchRec* dta) : files_(files), previous_(files.GetDta()) { files_.SetDta(dta); }
  ~DtaScope() { files_.SetDta(previous_); }
  DtaScope(const DtaScope&) = delete;
  DtaScope& operator=(const DtaScope&) = delete;

 private:
  DosFiles& files_;
  SearchRec* previous_;
};

}  // namespace platform
