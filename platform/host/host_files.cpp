#include "platform/host/host_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <memory>
#include <utility>

#include "platform/dos_names.h"

namespace platform::host {

namespace {

constexpr std::size_t kMaxSearches = 64;
constexpr uint32_t kSearchMagic = 0x51534852;  // marks a DTA this backend filled
constexpr uint16_t kFirstFileHandle = 5;
// A search for deletions looks ahead once it has deleted this many, at
// least half of what it found: a thread costs more than a small
// directory's looks, and its reading of the directory slows the deletions
// of a large one where few files go.
constexpr uint64_t kLookAheadAfter = 128;

std::string Str(std::string_view s) { return std::string(s); }

uint8_t AttrsOf(std::string_view name, const struct stat& st) {
  uint8_t a = 0;
  if (S_ISDIR(st.st_mode))
    a |= attr::kDirectory;
  else if (S_ISREG(st.st_mode))
    a |= attr::kArchive;
  else
    a |= attr::kSystem;  // devices, sockets and pipes are no files to list
  // Read-only follows the owner's write bit alone, whoever runs the program.
  if (!(st.st_mode & S_IWUSR)) a |= attr::kReadOnly;
  // name may be a whole path; only its last part decides about hidden, so "a/.b" is hidden and
  // ".a/b" is not.
  std::size_t slash = name.rfind('/');
  std::string_view base = slash == std::string::npos ? name : name.substr(slash + 1);
  if (!base.empty() && base[0] == '.' && base != "." && base != "..") a |= attr::kHidden;
  return a;
}

// The attributes that the directory entry's type tells (readdir's d_type),
// without the file's own record: false when it tells too little (a link is
// what it points to; some file systems give no type).
bool KindFromEntry(unsigned char type, std::string_view name, uint8_t& a) {
  // The type says nothing of the mode, so an entry judged here never gets the read-only bit.
  switch (type) {
    case DT_DIR:
      a = attr::kDirectory;
      break;
    case DT_REG:
      a = attr::kArchive;
      break;
    case DT_FIFO:
    case DT_SOCK:
    case DT_CHR:
    case DT_BLK:
      a = attr::kSystem;
      break;
    default:
      return false;
  }
  if (!name.empty() && name[0] == '.' && name != "." && name != "..") a |= attr::kHidden;
  return true;
}

// A DOS date holds the year as 7 bits from 1980, so it ends at 2107. Earlier times become the
// first day of 1980 at midnight; later ones keep their month, day and time but show the year 2107.
void StampOf(time_t t, uint16_t& date, uint16_t& time) {
  struct tm tm {};
  localtime_r(&t, &tm);
  int year = tm.tm_year + 1900;
  if (year < 1980) {
    date = PackDosDate(1980, 1, 1);
    time = 0;
    return;
  }
  if (year > 2107) year = 2107;
  date =
      PackDosDate(static_cast<unsigned>(year), static_cast<unsigned>(tm.tm_mon + 1), static_cast<unsigned>(tm.tm_mday));
  time = PackDosTime(static_cast<unsigned>(tm.tm_hour), static_cast<unsigned>(tm.tm_min),
                     static_cast<unsigned>(tm.tm_sec));
}

}  // namespace

// Callers must pass errno before another library call can change it. An unlisted error becomes
// "access denied", so a failure never comes out as 0.
uint16_t DosErrorFromErrno(int err) {
  switch (err) {
    case ENOENT:
      return dos_error::kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return dos_error::kPathNotFound;
    case EMFILE:
    case ENFILE:
      return dos_error::kTooManyOpenFiles;
    case EBADF:
      return dos_error::kInvalidHandle;
    case ENOMEM:
      return dos_error::kInsufficientMemory;
    case EEXIST:
    case ENOTEMPTY:
      return dos_error::kAccessDenied;
    case EXDEV:
      return dos_error::kNotSameDevice;
    case EAGAIN:
    case EACCES:
      return dos_error::kAccessDenied;
    case EIO:
      return 29;  // write fault
    default:
      return dos_error::kAccessDenied;
  }
}

DirectoryStream& DirectoryStream::operator=(DirectoryStream&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    buf_ = std::move(other.buf_);
    cap_ = std::exchange(other.cap_, 0);
    len_ = std::exchange(other.len_, 0);
    pos_ = std::exchange(other.pos_, 0);
    last_off_ = std::exchange(other.last_off_, 0);
  }
  return *this;
}

bool DirectoryStream::Open(const char* path) {
  Close();
  fd_ = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_DIRECTORY);
  return fd_ >= 0;
}

void DirectoryStream::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  buf_.reset();
  cap_ = len_ = pos_ = 0;
  last_off_ = 0;
}

const struct dirent64* DirectoryStream::Next() {
  if (fd_ < 0) return nullptr;
  if (pos_ >= len_) {
    const bool was_full = len_ > cap_ / 2;
    if (!buf_ || (was_full && cap_ < kBuffer)) {
      cap_ = buf_ ? kBuffer : kFirstBuffer;
      buf_ = std::make_unique_for_overwrite<char[]>(cap_);
    }
    ssize_t n = getdents64(fd_, buf_.get(), cap_);
    if (n <= 0) {
      len_ = pos_ = 0;
      return nullptr;
    }
    len_ = static_cast<std::size_t>(n);
    pos_ = 0;
  }
  auto* e = reinterpret_cast<const struct dirent64*>(buf_.get() + pos_);
  pos_ += e->d_reclen;
  last_off_ = static_cast<long>(e->d_off);
  return e;
}

HostFiles::HostFiles() : handles_(kFirstFileHandle) {
  // Handles 0 to 2 stand for the process's own descriptors of the same number, open for both
  // directions.
  for (int i = 0; i < 3; ++i) handles_[static_cast<std::size_t>(i)] = Handle{i, 2};
}

HostFiles::~HostFiles() {
  for (std::size_t i = kFirstFileHandle; i < handles_.size(); ++i)
    if (handles_[i].fd >= 0) ::close(handles_[i].fd);
  for (auto& s : searches_) CloseSearch(s);
}

// Finds the file a name means when its case differs. An exact name wins without a directory scan;
// otherwise the last part is compared with the entries of its directory, while the directory part
// must be spelled as it is on disk. The name comes back unchanged when nothing fits, and the
// caller's own system call then reports the error.
std::string HostFiles::Resolve(std::string_view name) {
  std::string path = Str(name);
  struct stat st {};
  if (path.empty() || lstat(path.c_str(), &st) == 0) return path;
  std::size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (base.empty() || HasWildcards(base)) return path;
  DIR* d = opendir(dir.c_str());
  if (!d) return path;
  std::string found;
  int matches = 0;
  while (struct dirent* e = readdir(d)) {
    if (SameNameIgnoringCase(e->d_name, base)) {
      found = e->d_name;
      ++matches;
    }
  }
  closedir(d);
  // Two entries that differ only in case leave no way to choose, so neither is taken.
  if (matches != 1) return path;
  return slash == std::string::npos ? found : path.substr(0, slash + 1) + found;
}

bool HostFiles::StatResolved(std::string_view name, std::string& path, struct stat& st) {
  path = Str(name);
  if (!path.empty() && stat(path.c_str(), &st) == 0) return true;
  path = Resolve(name);
  return stat(path.c_str(), &st) == 0;
}

// Gives -1 for a handle beyond the table as well as for a closed one.
int HostFiles::Descriptor(uint16_t handle) const { return handle < handles_.size() ? handles_[handle].fd : -1; }

uint16_t HostFiles::Open(std::string_view name, uint8_t mode, uint16_t& handle) {
  uint8_t access = mode & 7;
  if (access > 2) return dos_error::kInvalidAccessCode;
  std::string path;
  struct stat st {};
  if (!StatResolved(name, path, st)) return DosErrorFromErrno(errno);
  if (S_ISDIR(st.st_mode)) return dos_error::kAccessDenied;
  // DOS refuses to write a read-only file, whoever asks.
  if (access != 0 && !(st.st_mode & S_IWUSR)) return dos_error::kAccessDenied;
  int flags = (access == 0 ? O_RDONLY : access == 1 ? O_WRONLY : O_RDWR) | O_CLOEXEC | O_NOCTTY;
  int fd = ::open(path.c_str(), flags);
  if (fd < 0) return DosErrorFromErrno(errno);
  std::size_t slot = kFirstFileHandle;
  while (slot < handles_.size() && handles_[slot].fd >= 0) ++slot;
  if (slot == handles_.size()) handles_.push_back({});
  handles_[slot] = Handle{fd, access};
  handle = static_cast<uint16_t>(slot);
  return 0;
}

uint16_t HostFiles::Create(std::string_view name, uint8_t attrs, uint16_t& handle) {
  std::string path = Resolve(name);
  struct stat st {};
  // An existing file is about to be emptied by O_TRUNC, so a directory or a read-only file has to
  // be refused before the open.
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode) || !(st.st_mode & S_IWUSR)) return dos_error::kAccessDenied;
  }
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) {
    uint16_t err = DosErrorFromErrno(errno);
    // With O_CREAT a missing name is no error, so ENOENT here means that a directory on the way is
    // missing.
    return err == dos_error::kFileNotFound ? dos_error::kPathNotFound : err;
  }
  // The write bits go only after the open: the new handle can still write, while later opens for
  // writing are refused.
  if (attrs & attr::kReadOnly) {
    struct stat now {};
    if (fstat(fd, &now) == 0) fchmod(fd, now.st_mode & ~(S_IWUSR | S_IWGRP | S_IWOTH));
  }
  std::size_t slot = kFirstFileHandle;
  while (slot < handles_.size() && handles_[slot].fd >= 0) ++slot;
  if (slot == handles_.size()) handles_.push_back({});
  handles_[slot] = Handle{fd, 2};
  handle = static_cast<uint16_t>(slot);
  return 0;
}

uint16_t HostFiles::Close(uint16_t handle) {
  if (handle >= handles_.size() || handles_[handle].fd < 0) return dos_error::kInvalidHandle;
  if (handle < kFirstFileHandle) return 0;  // the standard handles stay with the process
  int fd = handles_[handle].fd;
  // The slot is free whatever close() answers; the descriptor must not be closed a second time.
  handles_[handle].fd = -1;
  return ::close(fd) == 0 ? 0 : DosErrorFromErrno(errno);
}

// Reads on until count bytes are there or the input ends, since one read() may give less. End of
// file is no error: the caller sees 0 with done below count. After an error done still tells how
// much arrived.
uint16_t HostFiles::Read(uint16_t handle, void* buf, std::size_t count, std::size_t& done) {
  done = 0;
  if (handle >= handles_.size() || handles_[handle].fd < 0) return dos_error::kInvalidHandle;
  if (handles_[handle].access == 1) return dos_error::kAccessDenied;
  auto* p = static_cast<char*>(buf);
  while (done < count) {
    ssize_t n = ::read(handles_[handle].fd, p + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno == EISDIR ? dos_error::kAccessDenied : DosErrorFromErrno(errno);
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

uint16_t HostFiles::Write(uint16_t handle, const void* buf, std::size_t count, std::size_t& done) {
  done = 0;
  if (handle >= handles_.size() || handles_[handle].fd < 0) return dos_error::kInvalidHandle;
  if (handles_[handle].access == 0) return dos_error::kAccessDenied;
  int fd = handles_[handle].fd;
  // In DOS a write of no bytes sets the file's length to the current position. At position 100 a
  // file of 500 bytes is cut to 100, and one of 50 grows to 100.
  if (count == 0) {
    off_t here = lseek(fd, 0, SEEK_CUR);
    if (here < 0 || ftruncate(fd, here) != 0) return DosErrorFromErrno(errno);
    return 0;
  }
  const auto* p = static_cast<const char*>(buf);
  while (done < count) {
    ssize_t n = ::write(fd, p + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == ENOSPC || errno == EFBIG) return 0;  // DOS says "disk full" by writing less
      return DosErrorFromErrno(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

uint16_t HostFiles::Seek(uint16_t handle, int32_t offset, SeekFrom from, uint32_t& pos) {
  if (handle >= handles_.size() || handles_[handle].fd < 0) return dos_error::kInvalidHandle;
  int whence = from == SeekFrom::kStart ? SEEK_SET : from == SeekFrom::kCurrent ? SEEK_CUR : SEEK_END;
  // From the start the offset is unsigned, so FFFFFFFFh means 4,294,967,295; from the current
  // position or the end the same bits mean one byte back.
  off_t at = lseek(handles_[handle].fd,
                   from == SeekFrom::kStart ? static_cast<off_t>(static_cast<uint32_t>(offset)) : offset, whence);
  if (at < 0) return dos_error::kInvalidFunction;
  pos = static_cast<uint32_t>(at);
  return 0;
}

uint16_t HostFiles::Delete(std::string_view name) {
  // An exact name costs one lstat; only a miss goes through Resolve.
  std::string path = Str(name);
  struct stat st {};
  if (path.empty() || lstat(path.c_str(), &st) != 0) {
    path = Resolve(name);
    if (lstat(path.c_str(), &st) != 0) return DosErrorFromErrno(errno);
  }
  if (S_ISDIR(st.st_mode)) return dos_error::kAccessDenied;
  // A link is removed itself, not its target, so the read-only rule does not apply to it.
  if (!S_ISLNK(st.st_mode) && !(st.st_mode & S_IWUSR)) return dos_error::kAccessDenied;
  return ::unlink(path.c_str()) == 0 ? 0 : DosErrorFromErrno(errno);
}

uint16_t HostFiles::DeleteFound(std::string_view name) {
  Search* s = dta_ ? FindSearch(*dta_) : nullptr;
  if (!s || !s->dir.is_open() || dta_->name != name) return Delete(name);
  // The entry comes straight from the directory the search reads: deleted
  // there by its descriptor, the kind from the listing when it tells it.
  // The read-only rule still needs the file's own mode, which a search
  // looking ahead has mostly looked at already.
  const int at = s->dir.fd();
  const char* n = dta_->name.c_str();
  if (s->last_type == DT_DIR) return dos_error::kAccessDenied;
  if (s->last_type != DT_LNK) {
    struct stat st {};
    if (!(s->ahead && s->ahead->Find(name, st.st_mode)) && fstatat(at, n, &st, AT_SYMLINK_NOFOLLOW) != 0)
      return DosErrorFromErrno(errno);
    if (S_ISDIR(st.st_mode)) return dos_error::kAccessDenied;
    if (!S_ISLNK(st.st_mode) && !(st.st_mode & S_IWUSR)) return dos_error::kAccessDenied;
  }
  if (::unlinkat(at, n, 0) != 0) return DosErrorFromErrno(errno);
  if (s->doomed && !s->looked_ahead && ++s->deleted >= kLookAheadAfter && 2 * s->deleted >= s->returned) {
    s->looked_ahead = true;
    s->ahead = DeletionLookAhead::Start(at, s->dir.Tell(), s->mask, s->doomed);
  }
  return 0;
}

uint16_t HostFiles::GetAttr(std::string_view name, uint8_t& attrs) {
  std::string path;
  struct stat st {};
  if (!StatResolved(name, path, st)) return DosErrorFromErrno(errno);
  attrs = AttrsOf(path, st);
  return 0;
}

uint16_t HostFiles::SetAttr(std::string_view name, uint8_t attrs) {
  std::string path;
  struct stat st {};
  if (!StatResolved(name, path, st)) return DosErrorFromErrno(errno);
  mode_t mode = st.st_mode & 07777;
  mode = (attrs & attr::kReadOnly) ? (mode & ~(S_IWUSR | S_IWGRP | S_IWOTH)) : (mode | S_IWUSR);
  return chmod(path.c_str(), mode) == 0 ? 0 : DosErrorFromErrno(errno);
}

uint16_t HostFiles::GetFileStamp(uint16_t handle, uint16_t& date, uint16_t& time) {
  if (handle >= handles_.size() || handles_[handle].fd < 0) return dos_error::kInvalidHandle;
  struct stat st {};
  if (fstat(handles_[handle].fd, &st) != 0) return DosErrorFromErrno(errno);
  StampOf(st.st_mtime, date, time);
  return 0;
}

uint16_t HostFiles::SetFileStamp(uint16_t handle, uint16_t date, uint16_t time) {
  if (handle >= handles_.size() || handles_[handle].fd < 0) return dos_error::kInvalidHandle;
  struct tm tm {};
  // The date packs year, month and day in 7, 4 and 5 bits: 5A21h gives 45, 1 and 1, which is 1
  // January 2025. The time packs hours, minutes and two-second steps in 5, 6 and 5 bits.
  tm.tm_year = 80 + (date >> 9);
  tm.tm_mon = ((date >> 5) & 15) - 1;
  tm.tm_mday = date & 31;
  tm.tm_hour = time >> 11;
  tm.tm_min = (time >> 5) & 63;
  tm.tm_sec = (time & 31) * 2;
  // Lets mktime find out whether summer time held on that date.
  tm.tm_isdst = -1;
  struct timespec ts[2];
  ts[0].tv_sec = ts[1].tv_sec = mktime(&tm);
  ts[0].tv_nsec = ts[1].tv_nsec = 0;
  return futimens(handles_[handle].fd, ts) == 0 ? 0 : DosErrorFromErrno(errno);
}

// Null when the DTA carries no mark of this backend or its search has ended. The pointer holds
// only until searches_ changes.
HostFiles::Search* HostFiles::FindSearch(const SearchRec& dta) {
  std::optional<uint32_t> id = MarkedSearch(dta, kSearchMagic);
  if (!id) return nullptr;
  for (auto& s : searches_)
    if (s.id == *id) return &s;
  return nullptr;
}

// One look at an entry itself (at is the directory's descriptor, or
// AT_FDCWD for a path); a link is looked through once more, so it shows
// what it points to (or itself, when it points nowhere).
bool HostFiles::LookAtEntry(int at, const char* name, struct stat& st, EntryKind& kind) {
  if (fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  kind = S_ISREG(st.st_mode) ? EntryKind::kRegular : S_ISLNK(st.st_mode) ? EntryKind::kLink : EntryKind::kOther;
  if (kind == EntryKind::kLink) {
    struct stat target {};
    if (fstatat(at, name, &target, 0) == 0) st = target;
  }
  return true;
}

void HostFiles::Found(Search& s, std::string_view name, uint8_t a, const struct stat* st) {
  SearchRec& dta = *dta_;
  dta.attr = a;
  if (!st) {
    dta.date = dta.time = 0;
    dta.size = 0;
  } else {
    StampOf(st->st_mtime, dta.date, dta.time);
    dta.size = st->st_size > static_cast<off_t>(UINT32_MAX) ? UINT32_MAX : static_cast<uint32_t>(st->st_size);
  }
  dta.name = Str(name);
  MarkSearch(dta, kSearchMagic, s.id);
  ++s.returned;
}

uint16_t HostFiles::NextMatch(Search& s) {
  const int at = s.dir.fd();
  while (const struct dirent64* e = s.dir.Next()) {
    const char* n = e->d_name;
    if (!DosWildcardMatch(s.mask, n)) continue;
    uint8_t a = 0;
    const bool from_entry = s.names_only && KindFromEntry(e->d_type, n, a);
    struct stat st {};
    EntryKind kind = EntryKind::kUnknown;
    if (!from_entry) {
      if (!LookAtEntry(at, n, st, kind)) continue;
      a = AttrsOf(n, st);
    }
    if (!DosAttributeMatch(a, s.attrs)) continue;
    s.last_kind = kind;
    s.last_type = e->d_type;
    Found(s, n, a, from_entry ? nullptr : &st);
    return 0;
  }
  CloseSearch(s);
  uint32_t id = s.id;
  std::erase_if(searches_, [id](const Search& x) { return x.id == id; });
  return dos_error::kNoMoreFiles;
}

void HostFiles::CloseSearch(Search& s) {
  s.ahead.reset();
  s.dir.Close();
}

uint16_t HostFiles::FindFirst(std::string_view pattern, uint8_t attrs) { return StartSearch(pattern, attrs, false); }

uint16_t HostFiles::FindFirstNames(std::string_view pattern, uint8_t attrs) {
  return StartSearch(pattern, attrs, true);
}

uint16_t HostFiles::FindFirstToDelete(std::string_view pattern, uint8_t attrs,
                                      std::function<bool(std::string_view name)> doomed) {
  return StartSearch(pattern, attrs, true, std::move(doomed));
}

uint16_t HostFiles::StartSearch(std::string_view pattern, uint8_t attrs, bool names_only,
                                std::function<bool(std::string_view)> doomed) {
  if (!dta_) return dos_error::kInvalidFunction;
  if (Search* old = FindSearch(*dta_)) {  // a DTA reused for a new search
    CloseSearch(*old);
    uint32_t id = old->id;
    std::erase_if(searches_, [id](const Search& x) { return x.id == id; });
  }
  std::string p = Str(pattern);
  std::size_t slash = p.rfind('/');
  Search s;
  s.dir_path = slash == std::string::npos ? "" : p.substr(0, slash + 1);
  s.mask = slash == std::string::npos ? p : p.substr(slash + 1);
  s.attrs = attrs;
  s.names_only = names_only;
  std::string open_at = s.dir_path.empty() ? "." : s.dir_path;
  if (s.mask.empty()) return dos_error::kNoMoreFiles;
  // A name with no wildcards, there under that very spelling, is the one
  // match: one look at it instead of a listing of its directory, as an
  // open finds such a name (Resolve). The directory is read only for a
  // name spelt otherwise on disk.
  if (!names_only && !doomed && !HasWildcards(s.mask)) {
    struct stat st {};
    EntryKind kind = EntryKind::kUnknown;
    if (LookAtEntry(AT_FDCWD, (s.dir_path + s.mask).c_str(), st, kind)) {
      const uint8_t a = AttrsOf(s.mask, st);
      if (DosWildcardMatch(s.mask, s.mask) && DosAttributeMatch(a, attrs)) {
        s.last_kind = kind;
        AddSearch(std::move(s));
        Found(searches_.back(), searches_.back().mask, a, &st);
        return 0;
      }
    }
  }
  if (!s.dir.Open(open_at.c_str())) {
    if (errno == ENOENT || errno == ENOTDIR) {
      std::string resolved = Resolve(s.dir_path.size() > 1 ? s.dir_path.substr(0, s.dir_path.size() - 1) : s.dir_path);
      if (s.dir.Open(resolved.c_str())) s.dir_path = resolved + "/";
    }
    if (!s.dir.is_open()) return dos_error::kPathNotFound;
  }
  s.doomed = std::move(doomed);
  AddSearch(std::move(s));
  return NextMatch(searches_.back());
}

void HostFiles::AddSearch(Search s) {
  if (searches_.size() >= kMaxSearches) {  // abandoned searches are dropped, oldest first
    CloseSearch(searches_.front());
    searches_.erase(searches_.begin());
  }
  s.id = next_search_id_++;
  searches_.push_back(std::move(s));
}

uint16_t HostFiles::FindNext() {
  if (!dta_) return dos_error::kInvalidFunction;
  Search* s = FindSearch(*dta_);
  // A search that was read to its end or dropped for a newer one answers like one without further
  // matches.
  if (!s) return dos_error::kNoMoreFiles;
  return NextMatch(*s);
}

bool HostFiles::IsDeviceOrPipe(std::string_view name) {
  std::string path;
  struct stat st {};
  return StatResolved(name, path, st) && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

HostFiles::Search* HostFiles::SearchOfEntry(std::string_view dir, std::string_view name) {
  Search* s = dta_ ? FindSearch(*dta_) : nullptr;
  if (!s || !s->dir.is_open() || s->last_kind == EntryKind::kUnknown || dta_->name != name) return nullptr;
  // The directory named must be the one the search reads, by device and
  // inode, not by its spelling; asked once a search for each spelling.
  if (s->checked_dir != dir || s->checked_dir.empty()) {
    s->checked_dir = Str(dir);
    std::string d = s->checked_dir;
    while (d.size() > 1 && d.back() == '/') d.pop_back();
    // The open directory is asked only here: most searches are never named
    // again, and a start-up's search would pay for it before the first byte.
    struct stat open_st {
    }, st{};
    s->checked_dir_same = fstat(s->dir.fd(), &open_st) == 0 && stat(Resolve(d).c_str(), &st) == 0 &&
                          st.st_dev == open_st.st_dev && st.st_ino == open_st.st_ino;
  }
  return s->checked_dir_same ? s : nullptr;
}

namespace {

// Where a link in real_dir leads: inside it, outside it, or to no file.
FoundEntry LinkTarget(const std::string& link_path, const std::string& real_dir) {
  char real_file[PATH_MAX];
  // A dangling link, or a loop of them, names nothing to send.
  if (real_dir.empty() || !realpath(link_path.c_str(), real_file)) return FoundEntry::kNotAFile;
  struct stat st {};
  if (stat(real_file, &st) != 0 || !S_ISREG(st.st_mode)) return FoundEntry::kNotAFile;
  std::string inside = real_dir;
  // The slash closes the last part of the name: without it "/a/bc" would count as inside "/a/b".
  if (inside.back() != '/') inside += '/';
  return std::string_view(real_file).starts_with(inside) ? FoundEntry::kFileInside : FoundEntry::kLeadsOutside;
}

// Empty when the path cannot be followed, which LinkTarget answers with kNotAFile.
std::string RealPath(const std::string& path) {
  char real[PATH_MAX];
  return realpath(path.c_str(), real) ? std::string(real) : std::string();
}

}  // namespace

FoundEntry HostFiles::CheckFoundEntry(std::string_view dir, std::string_view name) {
  // The entry the search just returned: its kind is known from that look,
  // and only a link has a path to follow. A regular file found in the
  // directory is the directory's own.
  if (Search* s = SearchOfEntry(dir, name)) {
    if (s->last_kind == EntryKind::kRegular) return FoundEntry::kFileInside;
    if (s->last_kind == EntryKind::kOther) return FoundEntry::kNotAFile;
    std::string d = s->dir_path.empty() ? std::string(".") : s->dir_path;
    // Worked out at the first link and kept, since the directory is the same for the whole search.
    if (s->real_dir.empty()) s->real_dir = RealPath(d);
    return LinkTarget(d + (d.back() == '/' ? "" : "/") + Str(name), s->real_dir);
  }
  // No search vouches for this entry, so it is looked at by path. The same rules hold: a regular
  // file is inside, a link is judged by where it leads, and anything else is no file.
  std::string d = Str(dir);
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  if (d.empty()) d = ".";
  d = Resolve(d);
  const std::string file = d + "/" + Str(name);
  struct stat st {};
  if (lstat(file.c_str(), &st) != 0) return FoundEntry::kNotAFile;
  if (S_ISREG(st.st_mode)) return FoundEntry::kFileInside;
  if (!S_ISLNK(st.st_mode)) return FoundEntry::kNotAFile;
  return LinkTarget(file, RealPath(d));
}

// There is one drive, C:. This call counts from 0, so C: is 2; GetCurrentDir counts from 1 with 0
// for the current drive, so there it is 3 or 0.
uint16_t HostFiles::SetCurrentDrive(uint8_t drive) { return drive == 2 ? 0 : dos_error::kInvalidDrive; }

uint16_t HostFiles::GetCurrentDir(uint8_t drive, std::string& dir) {
  if (drive != 0 && drive != 3) return dos_error::kInvalidDrive;
  char buf[PATH_MAX];
  if (!getcwd(buf, sizeof buf)) return dos_error::kPathNotFound;
  dir = buf;
  return 0;
}

uint16_t HostFiles::ChangeDir(std::string_view dir) {
  if (dir.empty()) return dos_error::kPathNotFound;
  // An exact name costs the chdir alone; only a miss goes through Resolve.
  const std::string exact = Str(dir);
  if (chdir(exact.c_str()) == 0) return 0;
  int err = errno;
  if (std::string path = Resolve(dir); path != exact) err = chdir(path.c_str()) == 0 ? 0 : errno;
  return err == 0 ? 0 : err == EACCES ? dos_error::kAccessDenied : dos_error::kPathNotFound;
}

uint16_t HostFiles::MakeDir(std::string_view dir) {
  // The new name is taken as spelled; Resolve could only lead to a directory that exists already.
  return mkdir(Str(dir).c_str(), 0777) == 0 ? 0 : DosErrorFromErrno(errno);
}

uint16_t HostFiles::RemoveDir(std::string_view dir) {
  std::string path = Resolve(dir);
  return rmdir(path.c_str()) == 0 ? 0 : DosErrorFromErrno(errno);
}

uint16_t HostFiles::Rename(std::string_view from, std::string_view to) {
  std::string a = Resolve(from);
  // The old name may differ in case, the new one is used as given. lstat also sees a dangling
  // link, so that counts as taken too.
  std::string b = Str(to);
  struct stat st {};
  if (lstat(b.c_str(), &st) == 0) return dos_error::kAccessDenied;  // 56h never replaces
  return ::rename(a.c_str(), b.c_str()) == 0 ? 0 : DosErrorFromErrno(errno);
}

namespace {

// Open-file-description locks belong to the handle, not to the process, so
// two handles on one file exclude each other as they do under SHARE, and
// closing some other handle of the file keeps them. They never wait: 5Ch
// answers at once and the program decides how long to retry.
uint16_t RegionLock(int fd, short type, uint32_t offset, uint32_t length) {
  if (length == 0) return 0;  // l_len 0 would mean "to the end and beyond"
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = static_cast<off_t>(length);
  while (fcntl(fd, F_OFD_SETLK, &fl) != 0) {
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EACCES) return dos_error::kLockViolation;
    if (errno == EINVAL) return dos_error::kInvalidFunction;  // no such locks here: as DOS without SHARE
    return DosErrorFromErrno(errno);
  }
  return 0;
}

}  // namespace

uint16_t HostFiles::LockRegion(uint16_t handle, uint32_t offset, uint32_t length) {
  // The standard handles cannot be locked.
  if (handle < kFirstFileHandle || handle >= handles_.size() || handles_[handle].fd < 0)
    return dos_error::kInvalidHandle;
  // A write lock needs a handle open for writing; a read-only handle can
  // only keep writers out.
  short type = handles_[handle].access == 0 ? F_RDLCK : F_WRLCK;
  return RegionLock(handles_[handle].fd, type, offset, length);
}

uint16_t HostFiles::UnlockRegion(uint16_t handle, uint32_t offset, uint32_t length) {
  if (handle < kFirstFileHandle || handle >= handles_.size() || handles_[handle].fd < 0)
    return dos_error::kInvalidHandle;
  // Goes through the same call as the lock, so a length of 0 changes nothing here either.
  return RegionLock(handles_[handle].fd, F_UNLCK, offset, length);
}

uint16_t HostFiles::Duplicate(uint16_t handle, uint16_t& copy) {
  if (handle >= handles_.size() || handles_[handle].fd < 0) return dos_error::kInvalidHandle;
  // The copy shares the open file with the original, so both move one file position and hold the
  // same locks. The lower bound of 5 keeps it clear of the standard descriptors.
  int fd = fcntl(handles_[handle].fd, F_DUPFD_CLOEXEC, kFirstFileHandle);
  if (fd < 0) return DosErrorFromErrno(errno);
  std::size_t slot = kFirstFileHandle;
  while (slot < handles_.size() && handles_[slot].fd >= 0) ++slot;
  if (slot == handles_.size()) handles_.push_back({});
  handles_[slot] = Handle{fd, handles_[handle].access};
  copy = static_cast<uint16_t>(slot);
  return 0;
}

// The process's own descriptors 0 to 2 are never replaced: a standard
// handle made to name another file holds a descriptor of its own, which
// the exec service hands to the child in the standard place.
uint16_t HostFiles::ForceDuplicate(uint16_t handle, uint16_t target) {
  if (handle >= handles_.size() || handles_[handle].fd < 0) return dos_error::kInvalidHandle;
  if (target >= 255) return dos_error::kInvalidHandle;
  if (handle == target) return 0;
  // The copy is made before the target is touched: if it fails, the target still names its old
  // file.
  int fd = fcntl(handles_[handle].fd, F_DUPFD_CLOEXEC, kFirstFileHandle);
  if (fd < 0) return DosErrorFromErrno(errno);
  // A target beyond the table is allowed, so the table grows to reach it: target 20 makes 21
  // slots.
  if (target >= handles_.size()) handles_.resize(target + 1u);
  int old = handles_[target].fd;
  if (old >= static_cast<int>(kFirstFileHandle)) ::close(old);
  handles_[target] = Handle{fd, handles_[handle].access};
  return 0;
}

// Creates a file with a random name of eight hex digits. dir comes in as the directory, with its
// closing slash since the name is joined straight on, and goes out as the full path, changed only
// on success.
uint16_t HostFiles::CreateUnique(std::string& dir, uint8_t attrs, uint16_t& handle) {
  static const char kDigits[] = "0123456789ABCDEF";
  for (int tries = 0; tries < 100; ++tries) {
    unsigned char bytes[4];
    int rnd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (rnd < 0 || ::read(rnd, bytes, sizeof bytes) != static_cast<ssize_t>(sizeof bytes)) {
      struct timespec ts {};
      clock_gettime(CLOCK_MONOTONIC, &ts);
      // Without random bytes the name is mixed from clock, process id and try number, so that a
      // repeated try gets another name.
      uint32_t v = static_cast<uint32_t>(ts.tv_nsec) ^ static_cast<uint32_t>(getpid()) * 2654435761u ^
                   static_cast<uint32_t>(tries);
      for (auto& b : bytes) b = static_cast<unsigned char>(v), v >>= 8;
    }
    if (rnd >= 0) ::close(rnd);
    std::string name;
    // Each byte gives two digits, high half first: 3Fh becomes "3F".
    for (unsigned char b : bytes) name += {kDigits[b >> 4], kDigits[b & 15]};
    std::string full = dir + name;
    // O_EXCL makes the test for an existing name and the creation one step, so two programs cannot
    // both get the same file.
    int fd = ::open(full.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0) {
      // Only a name already taken is worth another try; other errors would come back each time.
      if (errno == EEXIST) continue;
      uint16_t err = DosErrorFromErrno(errno);
      return err == dos_error::kFileNotFound ? dos_error::kPathNotFound : err;
    }
    if (attrs & attr::kReadOnly) fchmod(fd, 0400);
    std::size_t slot = kFirstFileHandle;
    while (slot < handles_.size() && handles_[slot].fd >= 0) ++slot;
    if (slot == handles_.size()) handles_.push_back({});
    handles_[slot] = Handle{fd, 2};
    handle = static_cast<uint16_t>(slot);
    dir = full;
    return 0;
  }
  return dos_error::kAccessDenied;
}

}  // namespace platform::host
