#pragma once
// DOS file services over POSIX calls.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/host/deletion_look_ahead.h"

namespace platform::host {

// A directory read with getdents64 into a buffer of its own. opendir looks
// at the directory once more and takes 32 KiB, more than the search for
// one drop file needs before the caller's first byte; a directory whose
// first read fills more than half the small buffer gets the large one.
class DirectoryStream {
 public:
  DirectoryStream() = default;
  ~DirectoryStream() { Close(); }
  DirectoryStream(DirectoryStream&& other) noexcept { *this = std::move(other); }
  DirectoryStream& operator=(DirectoryStream&& other) noexcept;

  // false with errno as opendir sets it.
  bool Open(const char* path);
  void Close();
  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // The next entry, nullptr at the end or on an error, as readdir.
  const struct dirent64* Next();
  // Where the entry last returned ends, for seekdir, as telldir tells it.
  long Tell() const { return last_off_; }

 private:
  static constexpr std::size_t kFirstBuffer = 2048;
  static constexpr std::size_t kBuffer = 32768;
  int fd_ = -1;
  std::unique_ptr<char[]> buf_;
  std::size_t cap_ = 0, len_ = 0, pos_ = 0;
  long last_off_ = 0;
};

class HostFiles : public DosFiles {
 public:
  HostFiles();
  ~HostFiles() override;

  uint16_t Open(std::string_view name, uint8_t mode, uint16_t& handle) override;
  uint16_t Create(std::string_view name, uint8_t attrs, uint16_t& handle) override;
  uint16_t Close(uint16_t handle) override;
  uint16_t Read(uint16_t handle, void* buf, std::size_t count, std::size_t& done) override;
  uint16_t Write(uint16_t handle, const void* buf, std::size_t count, std::size_t& done) override;
  uint16_t Seek(uint16_t handle, int32_t offset, SeekFrom from, uint32_t& pos) override;
  uint16_t Delete(std::string_view name) override;
  uint16_t GetAttr(std::string_view name, uint8_t& attrs) override;
  uint16_t SetAttr(std::string_view name, uint8_t attrs) override;
  uint16_t GetFileStamp(uint16_t handle, uint16_t& date, uint16_t& time) override;
  uint16_t SetFileStamp(uint16_t handle, uint16_t date, uint16_t time) override;
  uint16_t FindFirst(std::string_view pattern, uint8_t attrs) override;
  uint16_t FindNext() override;
  uint16_t FindFirstNames(std::string_view pattern, uint8_t attrs) override;
  uint16_t FindFirstToDelete(std::string_view pattern, uint8_t attrs,
                             std::function<bool(std::string_view name)> doomed) override;
  uint16_t DeleteFound(std::string_view name) override;
  bool IsDeviceOrPipe(std::string_view name) override;
  FoundEntry CheckFoundEntry(std::string_view dir, std::string_view name) override;
  uint8_t GetCurrentDrive() override { return 2; }
  uint16_t SetCurrentDrive(uint8_t drive) override;
  uint16_t GetCurrentDir(uint8_t drive, std::string& dir) override;
  uint16_t ChangeDir(std::string_view dir) override;
  uint16_t MakeDir(std::string_view dir) override;
  uint16_t RemoveDir(std::string_view dir) override;
  uint16_t Rename(std::string_view from, std::string_view to) override;
  uint16_t Duplicate(uint16_t handle, uint16_t& copy) override;
  uint16_t ForceDuplicate(uint16_t handle, uint16_t target) override;
  // Exclusive, owner-only, never through a symbolic link.
  uint16_t CreateUnique(std::string& dir, uint8_t attrs, uint16_t& handle) override;
  // Pieces of the file read by a few threads at once (host_files_records.cpp).
  uint16_t FindRecord(uint16_t handle, uint16_t record_size, uint32_t limit, RecordTest test, const void* context,
                      uint8_t* match, RecordSearch& found) override;
  uint16_t LockRegion(uint16_t handle, uint32_t offset, uint32_t length) override;
  uint16_t UnlockRegion(uint16_t handle, uint32_t offset, uint32_t length) override;
  bool StillNamed(uint16_t handle, std::string_view name) override;
  std::string AccessProblem(std::string_view path, PathKind kind, int wanted) override;
  uint16_t ReplaceContent(std::string_view name, const void* bytes, std::size_t count) override;

  // The descriptor behind a DOS handle, -1 when none (for the launcher).
  int Descriptor(uint16_t handle) const;
  // The path DOS would reach for a name: an exact match, else the one
  // entry of its directory that matches the last component ignoring case.
  static std::string Resolve(std::string_view name);
  // stat of name as Resolve finds it, path set to what was reached; false
  // with errno when nothing is. An exact name costs one call.
  static bool StatResolved(std::string_view name, std::string& path, struct stat& st);

 private:
  // What the last look at an entry saw, kept so that the questions asked
  // about the entry the search just returned cost no second look.
  enum class EntryKind : uint8_t { kUnknown, kRegular, kLink, kOther };
  struct Search {
    DirectoryStream dir;
    std::string dir_path;  // with a trailing "/" unless empty
    std::string mask;
    uint8_t attrs = 0;
    bool names_only = false;
    uint32_t id = 0;
    EntryKind last_kind = EntryKind::kUnknown;
    unsigned char last_type = DT_UNKNOWN;  // the listing's d_type
    // A search for deletions (FindFirstToDelete): the names to delete, how
    // many entries it returned and how many of them it deleted, and the
    // looks taken ahead once that was worth a thread.
    std::function<bool(std::string_view)> doomed;
    uint64_t returned = 0;
    uint64_t deleted = 0;
    bool looked_ahead = false;
    std::unique_ptr<DeletionLookAhead> ahead;
    // The directory the entries come from, for a caller that names it
    // again: the text last checked against the open directory's device and
    // inode, and its real path (made only when an entry is a link).
    std::string checked_dir;
    bool checked_dir_same = false;
    std::string real_dir;
  };
  struct Handle {
    int fd = -1;
    uint8_t access = 0;
  };
  uint16_t NextMatch(Search& s);
  static bool LookAtEntry(int at, const char* name, struct stat& st, EntryKind& kind);
  // Fills the search record with a match and marks it as the search's.
  void Found(Search& s, std::string_view name, uint8_t attrs, const struct stat* st);
  void AddSearch(Search s);
  uint16_t StartSearch(std::string_view pattern, uint8_t attrs, bool names_only,
                       std::function<bool(std::string_view)> doomed = {});
  // Stops its looking ahead and closes its directory.
  static void CloseSearch(Search& s);
  Search* FindSearch(const SearchRec& dta);
  // The live search whose last entry is name in the directory dir names,
  // or nullptr.
  Search* SearchOfEntry(std::string_view dir, std::string_view name);

  std::vector<Handle> handles_;
  std::vector<Search> searches_;
  uint32_t next_search_id_ = 1;
};

uint16_t DosErrorFromErrno(int err);

}  // namespace platform::host
