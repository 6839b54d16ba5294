/*
 * Keeps a DOS file system in memory and answers file calls with DOS error codes, 0 meaning
 * success. A path goes through Parse, which picks the drive and normalises the components, and
 * then through Walk or Lookup to reach the tree's nodes. Handles share ownership of their node, so
 * an open file outlives its directory entry. A directory search is a snapshot taken by FindFirst
 * and tied to the DTA by a mark that FindNext reads back. Handle slots below kFirstFileHandle
 * belong to the standard devices and stay empty unless redirected.
 */
#include "platform/sim/sim_files.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "platform/dos_names.h"
#include "platform/machine.h"

namespace platform::sim {

// A file or a directory, told apart only by the directory attribute. A file uses data and locks, a
// directory uses children; a drive's root has an empty name.
struct SimFiles::Node {
  std::string name;
  uint8_t attrs = attr::kArchive;
  uint16_t date = 0, time = 0;
  std::vector<uint8_t> data;
  std::vector<std::shared_ptr<Node>> children;  // directory order
  // int 21h 5Ch regions, each owned by the handle that locked it.
  struct Lock {
    uint16_t handle;
    uint32_t offset, length;
  };
  // Locks sit on the node and not on the handle, so handles opened separately on one file see each
  // other's regions.
  std::vector<Lock> locks;
  bool is_dir() const { return (attrs & attr::kDirectory) != 0; }
};

struct SimFiles::Drive {
  char letter;
  std::shared_ptr<Node> root;
  // Normalised components below the root; empty means the root itself. Parse starts from these
  // when a path is not absolute.
  std::vector<std::string> cwd;
  bool ready = true;
  bool remote = false;
};

// An open file. The node pointer keeps the contents alive after Delete has removed the directory
// entry; access is 0 for read, 1 for write and 2 for both.
struct SimFiles::Handle {
  std::shared_ptr<Node> node;
  uint8_t access = 0;
  uint32_t pos = 0;
};

// The matches of one FindFirst, copied when it ran, so files created or deleted between two
// FindNext calls do not disturb the iteration.
struct SimFiles::Search {
  uint32_t id = 0;
  std::vector<SearchRec> entries;
  std::size_t next = 0;
};

namespace {

constexpr uint16_t kFirstFileHandle = 5;
// Written into the DTA next to the search id, so that FindNext can tell a DTA set up by FindFirst
// from one that was not.
constexpr uint32_t kSearchMagic = 0x4D495353;

// Upper-cases one component and cuts it to 8.3, which makes plain string comparison enough
// everywhere else: "longfilename.text" becomes "LONGFILE.TEX". A trailing dot is dropped, so
// "readme." and "README" name the same file.
std::string DosComponent(std::string_view s) {
  std::string up = AsciiUpper(s);
  if (up == "." || up == "..") return up;
  std::size_t dot = up.find('.');
  std::string base = up.substr(0, std::min<std::size_t>(dot, 8));
  if (dot == std::string::npos) return base;
  std::string ext = up.substr(dot + 1, 3);
  return ext.empty() ? base : base + "." + ext;
}

}  // namespace

SimFiles::SimFiles(Clock& clock) : clock_(clock) {
  // Slots 0 to 4 exist from the start but hold no file, which stands for the unredirected device.
  handles_.resize(kFirstFileHandle);
  AddDrive('C');
}

SimFiles::~SimFiles() = default;

void SimFiles::AddDrive(char letter) {
  letter = AsciiUpper(letter);
  auto d = std::make_unique<Drive>();
  d->letter = letter;
  d->root = std::make_shared<Node>();
  d->root->attrs = attr::kDirectory;
  drives_[letter] = std::move(d);
}

// Gives the node the clock's current date and time in packed DOS form; creating and writing both
// go through here.
void SimFiles::Stamp(Node& n) {
  DosDate d = clock_.Date();
  DosTime t = clock_.Time();
  n.date = PackDosDate(d.year, d.month, d.day);
  n.time = PackDosTime(t.hour, t.minute, t.second);
}

uint16_t SimFiles::Parse(std::string_view name, Where& where) {
  char letter = static_cast<char>('A' + current_drive_);
  if (name.size() >= 2 && name[1] == ':') {
    letter = AsciiUpper(name[0]);
    name.remove_prefix(2);
  }
  auto it = drives_.find(letter);
  if (it == drives_.end()) return dos_error::kPathNotFound;
  // Tested before the path is looked at, so a drive that is not ready raises the critical error
  // even for a name that does not exist.
  if (!it->second->ready) return CriticalError(letter);
  where.drive = it->second.get();
  bool absolute = !name.empty() && (name[0] == '\\' || name[0] == '/');
  where.parts = absolute ? std::vector<std::string>{} : where.drive->cwd;
  std::size_t i = 0;
  // The bound includes name.size() so that the last component is handled too; the empty piece
  // after a trailing slash is skipped, like that of a doubled slash.
  while (i <= name.size()) {
    std::size_t j = name.find_first_of("\\/", i);
    if (j == std::string_view::npos) j = name.size();
    std::string_view part = name.substr(i, j - i);
    if (part == "..") {
      // At the root there is nothing to remove, and ".." stays at the root.
      if (!where.parts.empty()) where.parts.pop_back();
    } else if (!part.empty() && part != ".") {
      where.parts.push_back(DosComponent(part));
    }
    i = j + 1;
  }
  return 0;
}

// Descends through the first count components, each of which must be a directory, and returns null
// otherwise. Passing one less than the full count stops at the parent; a count of 0 gives the
// root.
SimFiles::Node* SimFiles::Walk(Drive& d, const std::vector<std::string>& parts, std::size_t count) {
  Node* n = d.root.get();
  for (std::size_t i = 0; i < count; ++i) {
    Node* next = nullptr;
    for (auto& c : n->children)
      if (c->name == parts[i]) next = c.get();
    if (!next || !next->is_dir()) return nullptr;
    n = next;
  }
  return n;
}

std::shared_ptr<SimFiles::Node> SimFiles::ChildPtr(Node* parent, const std::string& name) {
  for (auto& c : parent->children)
    if (c->name == name) return c;
  return nullptr;
}

// Finds the parent directory and the node of a path's last component. A missing last component is
// not an error: the result is 0 with node null, so Create and MakeDir can go on while Open and
// Delete report file not found. The root has no parent and gives path not found.
uint16_t SimFiles::Lookup(std::string_view name, Node*& parent, Node*& node, std::string& leaf) {
  Where w;
  if (uint16_t err = Parse(name, w)) return err;
  if (w.parts.empty()) return dos_error::kPathNotFound;
  parent = Walk(*w.drive, w.parts, w.parts.size() - 1);
  if (!parent) return dos_error::kPathNotFound;
  leaf = w.parts.back();
  auto c = ChildPtr(parent, leaf);
  node = c.get();
  return 0;
}

uint16_t SimFiles::Open(std::string_view name, uint8_t mode, uint16_t& handle) {
  // The low three bits are the access mode; the sharing bits above them are ignored.
  uint8_t access = mode & 7;
  if (access > 2) return dos_error::kInvalidAccessCode;
  Node *parent = nullptr, *node = nullptr;
  std::string leaf;
  if (uint16_t err = Lookup(name, parent, node, leaf)) return err;
  if (!node) return dos_error::kFileNotFound;
  if (node->is_dir()) return dos_error::kAccessDenied;
  if (access != 0 && (node->attrs & attr::kReadOnly)) return dos_error::kAccessDenied;
  // Takes the lowest free slot from 5 up, growing the table only when there is none. The highest
  // handle given out is 254.
  std::size_t slot = kFirstFileHandle;
  while (slot < handles_.size() && handles_[slot]) ++slot;
  if (slot >= 255) return dos_error::kTooManyOpenFiles;
  if (slot == handles_.size()) handles_.emplace_back();
  handles_[slot] = std::make_unique<Handle>(Handle{ChildPtr(parent, leaf), access, 0});
  handle = static_cast<uint16_t>(slot);
  return 0;
}

uint16_t SimFiles::Create(std::string_view name, uint8_t attrs, uint16_t& handle) {
  Node *parent = nullptr, *node = nullptr;
  std::string leaf;
  if (uint16_t err = Lookup(name, parent, node, leaf)) return err;
  if (node) {
    if (node->is_dir() || (node->attrs & attr::kReadOnly)) return dos_error::kAccessDenied;
    // The existing node is emptied in place and not replaced, so other handles on the file see it
    // become empty.
    node->data.clear();
    node->attrs = static_cast<uint8_t>((attrs & ~attr::kDirectory) | attr::kArchive);
  } else {
    auto n = std::make_shared<Node>();
    n->name = leaf;
    n->attrs = static_cast<uint8_t>((attrs & ~attr::kDirectory) | attr::kArchive);
    parent->children.push_back(n);
    node = n.get();
  }
  Stamp(*node);
  std::size_t slot = kFirstFileHandle;
  while (slot < handles_.size() && handles_[slot]) ++slot;
  if (slot >= 255) return dos_error::kTooManyOpenFiles;
  if (slot == handles_.size()) handles_.emplace_back();
  // The handle gets read and write access even if attrs made the file read-only; that attribute is
  // tested by later calls to Open, not by Write.
  handles_[slot] = std::make_unique<Handle>(Handle{ChildPtr(parent, leaf), 2, 0});
  handle = static_cast<uint16_t>(slot);
  return 0;
}

uint16_t SimFiles::Close(uint16_t handle) {
  // Closing a standard handle succeeds and changes nothing, so a redirection stays until
  // ForceDuplicate replaces it.
  if (handle < kFirstFileHandle) return 0;
  if (handle >= handles_.size() || !handles_[handle]) return dos_error::kInvalidHandle;
  // DOS leaves closing a locked file undefined; dropping the handle's locks
  // is what a program that forgot to unlock needs.
  std::erase_if(handles_[handle]->node->locks, [handle](const Node::Lock& l) { return l.handle == handle; });
  handles_[handle].reset();
  return 0;
}

namespace {
// Treats both regions as half-open, so neighbours do not collide: 0 to 10 and 10 to 15 give 10 <
// 10, which is false. The 64-bit operands keep offset plus length from wrapping near 4 GB.
bool Overlaps(uint64_t a, uint64_t alen, uint64_t b, uint64_t blen) { return a < b + blen && b < a + alen; }
}  // namespace

uint16_t SimFiles::LockRegion(uint16_t handle, uint32_t offset, uint32_t length) {
  if (handle < kFirstFileHandle || handle >= handles_.size() || !handles_[handle]) return dos_error::kInvalidHandle;
  auto& locks = handles_[handle]->node->locks;
  // 5Ch refuses any overlap, even with a region of the same handle.
  for (const auto& l : locks)
    if (Overlaps(offset, length, l.offset, l.length)) return dos_error::kLockViolation;
  locks.push_back({handle, offset, length});
  return 0;
}

uint16_t SimFiles::UnlockRegion(uint16_t handle, uint32_t offset, uint32_t length) {
  if (handle < kFirstFileHandle || handle >= handles_.size() || !handles_[handle]) return dos_error::kInvalidHandle;
  auto& locks = handles_[handle]->node->locks;
  // Only a region exactly as it was locked, by the handle that locked it.
  auto it = std::find_if(locks.begin(), locks.end(), [&](const Node::Lock& l) {
    return l.handle == handle && l.offset == offset && l.length == length;
  });
  if (it == locks.end()) return dos_error::kLockViolation;
  locks.erase(it);
  return 0;
}

uint16_t SimFiles::Read(uint16_t handle, void* buf, std::size_t count, std::size_t& done) {
  // Set first so that the caller sees 0 bytes on every error return.
  done = 0;
  if (handle >= handles_.size() || !handles_[handle]) return dos_error::kInvalidHandle;
  Handle& h = *handles_[handle];
  if (h.access == 1) return dos_error::kAccessDenied;
  const auto& data = h.node->data;
  // At or beyond the end done stays 0 and the call still succeeds, which is how DOS reports end of
  // file. With 10 bytes of data, position 8 and a count of 5, it is 2.
  if (h.pos < data.size()) done = std::min<std::size_t>(count, data.size() - h.pos);
  if (done) std::memcpy(buf, data.data() + h.pos, done);
  h.pos += static_cast<uint32_t>(done);
  return 0;
}

uint16_t SimFiles::Write(uint16_t handle, const void* buf, std::size_t count, std::size_t& done) {
  done = 0;
  if (handle >= handles_.size() || !handles_[handle]) return dos_error::kInvalidHandle;
  Handle& h = *handles_[handle];
  if (h.access == 0) return dos_error::kAccessDenied;
  auto& data = h.node->data;
  if (count == 0) {
    // A write of no bytes sets the file's size to the current position, as DOS does: it cuts the
    // file there, or extends it with zeros if the position lies beyond the end.
    data.resize(h.pos);
  } else {
    // Only grows the file. After a seek beyond the end, the gap is filled with zeros: 4 bytes
    // written at position 20 of a 10-byte file make it 24 bytes long.
    if (data.size() < h.pos + count) data.resize(h.pos + count);
    std::memcpy(data.data() + h.pos, buf, count);
    h.pos += static_cast<uint32_t>(count);
    done = count;
  }
  Stamp(*h.node);
  return 0;
}

uint16_t SimFiles::Seek(uint16_t handle, int32_t offset, SeekFrom from, uint32_t& pos) {
  if (handle >= handles_.size() || !handles_[handle]) return dos_error::kInvalidHandle;
  Handle& h = *handles_[handle];
  int64_t base = from == SeekFrom::kStart     ? 0
                 : from == SeekFrom::kCurrent ? h.pos
                                              : static_cast<int64_t>(h.node->data.size());
  // From the start the offset is taken as unsigned, so positions above 2 GB can be reached. From
  // the current position or the end it is signed: -10 from the end of 100 bytes gives 90. The
  // position may lie beyond the end of the file.
  int64_t at = from == SeekFrom::kStart ? static_cast<int64_t>(static_cast<uint32_t>(offset)) : base + offset;
  h.pos = static_cast<uint32_t>(at);
  pos = h.pos;
  return 0;
}

uint16_t SimFiles::Delete(std::string_view name) {
  Node *parent = nullptr, *node = nullptr;
  std::string leaf;
  if (uint16_t err = Lookup(name, parent, node, leaf)) return err;
  if (!node) return dos_error::kFileNotFound;
  if (node->is_dir() || (node->attrs & attr::kReadOnly)) return dos_error::kAccessDenied;
  // Only the directory entry goes away here; open handles keep the node and can still read and
  // write it.
  std::erase_if(parent->children, [node](const std::shared_ptr<Node>& c) { return c.get() == node; });
  return 0;
}

uint16_t SimFiles::GetAttr(std::string_view name, uint8_t& attrs) {
  Node *parent = nullptr, *node = nullptr;
  std::string leaf;
  if (uint16_t err = Lookup(name, parent, node, leaf)) return err;
  if (!node) return dos_error::kFileNotFound;
  attrs = node->attrs;
  return 0;
}

uint16_t SimFiles::SetAttr(std::string_view name, uint8_t attrs) {
  Node *parent = nullptr, *node = nullptr;
  std::string leaf;
  if (uint16_t err = Lookup(name, parent, node, leaf)) return err;
  if (!node) return dos_error::kFileNotFound;
  // The directory bit comes from the node and the rest from the caller, so a file cannot be turned
  // into a directory or the reverse.
  node->attrs = static_cast<uint8_t>((node->attrs & attr::kDirectory) | (attrs & ~(attr::kDirectory | attr::kVolume)));
  return 0;
}

uint16_t SimFiles::GetFileStamp(uint16_t handle, uint16_t& date, uint16_t& time) {
  if (handle >= handles_.size() || !handles_[handle]) return dos_error::kInvalidHandle;
  date = handles_[handle]->node->date;
  time = handles_[handle]->node->time;
  return 0;
}

uint16_t SimFiles::SetFileStamp(uint16_t handle, uint16_t date, uint16_t time) {
  if (handle >= handles_.size() || !handles_[handle]) return dos_error::kInvalidHandle;
  handles_[handle]->node->date = date;
  handles_[handle]->node->time = time;
  return 0;
}

// Collects every match at once, marks the DTA with the new search's id and lets FindNext deliver
// the first entry. When nothing matches, FindNext finds the list empty, drops the search and
// returns no more files.
uint16_t SimFiles::FindFirst(std::string_view pattern, uint8_t attrs) {
  if (!dta_) return dos_error::kInvalidFunction;
  Where w;
  if (uint16_t err = Parse(pattern, w)) return err;
  if (w.parts.empty()) return dos_error::kNoMoreFiles;
  std::string mask = w.parts.back();
  // The mask keeps its wildcards as typed; DosComponent only cut and
  // upper-cased it.
  Node* dir = Walk(*w.drive, w.parts, w.parts.size() - 1);
  if (!dir) return dos_error::kPathNotFound;
  auto s = std::make_unique<Search>();
  s->id = next_search_id_++;
  auto add = [&](const std::string& name, const Node& n) {
    if (!DosWildcardMatch(mask, name) || !DosAttributeMatch(n.attrs, attrs)) return;
    SearchRec r;
    r.attr = n.attrs;
    r.date = n.date;
    r.time = n.time;
    r.size = static_cast<uint32_t>(n.data.size());
    r.name = name;
    // Each entry carries the mark as well, because FindNext overwrites the whole DTA with it and
    // the next call needs the id again.
    MarkSearch(r, kSearchMagic, s->id);
    s->entries.push_back(r);
  };
  // A subdirectory also lists "." and "..", both with its own attributes and stamp; the root has
  // neither.
  if (dir != w.drive->root.get()) {
    add(".", *dir);
    add("..", *dir);
  }
  for (auto& c : dir->children) add(c->name, *c);
  // Programs often leave a search before its end, so at most 64 are kept and the oldest goes
  // first. FindNext on a dropped one answers no more files.
  if (searches_.size() >= 64) searches_.erase(searches_.begin());
  searches_.push_back(std::move(s));
  // The reserved bytes of a fresh DTA point at the new search.
  MarkSearch(*dta_, kSearchMagic, searches_.back()->id);
  return FindNext();
}

uint16_t SimFiles::FindNext() {
  if (!dta_) return dos_error::kInvalidFunction;
  std::optional<uint32_t> marked = MarkedSearch(*dta_, kSearchMagic);
  if (!marked) return dos_error::kNoMoreFiles;
  uint32_t id = *marked;
  for (auto it = searches_.begin(); it != searches_.end(); ++it) {
    Search& s = **it;
    if (s.id != id) continue;
    if (s.next >= s.entries.size()) {
      // The erase ends the life of s and it, so the function has to return at once.
      searches_.erase(it);
      return dos_error::kNoMoreFiles;
    }
    *dta_ = s.entries[s.next++];
    return 0;
  }
  return dos_error::kNoMoreFiles;
}

// Counts drives from 0 for A:, whereas GetCurrentDir takes 0 as the current drive and 1 as A:.
uint16_t SimFiles::SetCurrentDrive(uint8_t drive) {
  if (!drives_.count(static_cast<char>('A' + drive))) return dos_error::kInvalidDrive;
  current_drive_ = drive;
  return 0;
}

uint16_t SimFiles::GetCurrentDir(uint8_t drive, std::string& dir) {
  char letter = static_cast<char>(drive == 0 ? 'A' + current_drive_ : 'A' + drive - 1);
  auto it = drives_.find(letter);
  if (it == drives_.end()) return dos_error::kInvalidDrive;
  dir = std::string(1, letter) + ":\\";
  // The root's backslash is already there, so the first component gets none: {GAMES, SAVE} on C:
  // becomes "C:\GAMES\SAVE".
  for (std::size_t i = 0; i < it->second->cwd.size(); ++i) dir += (i ? "\\" : "") + it->second->cwd[i];
  return 0;
}

uint16_t SimFiles::ChangeDir(std::string_view dir) {
  // Parse would resolve an empty path to the current directory and the call would succeed.
  if (dir.empty()) return dos_error::kPathNotFound;
  Where w;
  if (uint16_t err = Parse(dir, w)) return err;
  if (!Walk(*w.drive, w.parts, w.parts.size())) return dos_error::kPathNotFound;
  // Changes the directory of the drive named in the path; the current drive stays as it is.
  w.drive->cwd = w.parts;
  return 0;
}

uint16_t SimFiles::MakeDir(std::string_view dir) {
  Node *parent = nullptr, *node = nullptr;
  std::string leaf;
  if (uint16_t err = Lookup(dir, parent, node, leaf)) return err;
  if (node) return dos_error::kAccessDenied;
  auto n = std::make_shared<Node>();
  n->name = leaf;
  n->attrs = attr::kDirectory;
  Stamp(*n);
  parent->children.push_back(n);
  return 0;
}

uint16_t SimFiles::RemoveDir(std::string_view dir) {
  Node *parent = nullptr, *node = nullptr;
  std::string leaf;
  if (uint16_t err = Lookup(dir, parent, node, leaf)) return err;
  if (!node || !node->is_dir()) return dos_error::kPathNotFound;
  // Only an empty directory can be removed; the entries "." and ".." exist in searches alone and
  // are not among the children.
  if (!node->children.empty()) return dos_error::kAccessDenied;
  std::erase_if(parent->children, [node](const std::shared_ptr<Node>& c) { return c.get() == node; });
  return 0;
}

uint16_t SimFiles::Rename(std::string_view from, std::string_view to) {
  Node *pa = nullptr, *na = nullptr, *pb = nullptr, *nb = nullptr;
  std::string la, lb;
  if (uint16_t err = Lookup(from, pa, na, la)) return err;
  if (!na) return dos_error::kFileNotFound;
  if (uint16_t err = Lookup(to, pb, nb, lb)) return err;
  if (nb) return dos_error::kAccessDenied;
  // Holds the node while it belongs to neither directory; without it the erase below could destroy
  // the file. Moving the node itself keeps its contents, stamp and open handles, and puts it last
  // in the target directory.
  auto keep = ChildPtr(pa, la);
  std::erase_if(pa->children, [na](const std::shared_ptr<Node>& c) { return c.get() == na; });
  keep->name = lb;
  pb->children.push_back(keep);
  return 0;
}

// Creates the missing directories along the path and reuses those that exist. The attributes go to
// the last one only, and a path that cannot be parsed is ignored.
void SimFiles::PutDir(std::string_view path, uint8_t attrs) {
  Where w;
  if (Parse(path, w)) return;
  Node* n = w.drive->root.get();
  for (auto& part : w.parts) {
    auto c = ChildPtr(n, part);
    if (!c) {
      c = std::make_shared<Node>();
      c->name = part;
      c->attrs = attr::kDirectory;
      Stamp(*c);
      n->children.push_back(c);
    }
    n = c.get();
  }
  n->attrs = static_cast<uint8_t>(attrs | attr::kDirectory);
}

void SimFiles::PutFile(std::string_view path, std::string_view content, uint8_t attrs, uint16_t date, uint16_t time) {
  Where w;
  if (Parse(path, w) || w.parts.empty()) return;
  std::string leaf = w.parts.back();
  w.parts.pop_back();
  Node* n = w.drive->root.get();
  for (auto& part : w.parts) {
    auto c = ChildPtr(n, part);
    if (!c) {
      c = std::make_shared<Node>();
      c->name = part;
      c->attrs = attr::kDirectory;
      Stamp(*c);
      n->children.push_back(c);
    }
    n = c.get();
  }
  auto f = ChildPtr(n, leaf);
  if (!f) {
    f = std::make_shared<Node>();
    f->name = leaf;
    n->children.push_back(f);
  }
  // An existing file is overwritten whatever its attributes, since this is set-up and not a DOS
  // call.
  f->attrs = attrs;
  f->data.assign(content.begin(), content.end());
  Stamp(*f);
  // A date of 0 keeps the clock's stamp, and the time argument is then ignored.
  if (date) {
    f->date = date;
    f->time = time;
  }
}

std::optional<std::string> SimFiles::FileContent(std::string_view path) {
  Node *parent = nullptr, *node = nullptr;
  std::string leaf;
  // No value means that there is no such file; an empty file gives an empty string.
  if (Lookup(path, parent, node, leaf) || !node || node->is_dir()) return std::nullopt;
  return std::string(node->data.begin(), node->data.end());
}

bool SimFiles::Exists(std::string_view path) {
  Node *parent = nullptr, *node = nullptr;
  std::string leaf;
  return Lookup(path, parent, node, leaf) == 0 && node != nullptr;
}

std::size_t SimFiles::OpenHandles() const {
  std::size_t n = 0;
  // Starts above the standard handles, so a redirected one is not counted.
  for (std::size_t i = kFirstFileHandle; i < handles_.size(); ++i) n += handles_[i] ? 1 : 0;
  return n;
}

std::vector<std::string> SimFiles::DirNames(std::string_view dir) {
  Where w;
  std::vector<std::string> names;
  if (Parse(dir, w)) return names;
  Node* n = Walk(*w.drive, w.parts, w.parts.size());
  if (n)
    for (auto& c : n->children) names.push_back(c->name);
  return names;
}

void SimFiles::SetDriveReady(char letter, bool ready) {
  auto it = drives_.find(AsciiUpper(letter));
  if (it != drives_.end()) it->second->ready = ready;
}

void SimFiles::SetDriveRemote(char letter, bool remote) {
  auto it = drives_.find(AsciiUpper(letter));
  if (it != drives_.end()) it->second->remote = remote;
}

// DOS asks int 24h how to go on (AH 0: a disk error, AL the drive, DI 2:
// drive not ready). Whatever the answer, the drive stays not ready here,
// so the call fails.
uint16_t SimFiles::CriticalError(char letter) {
  if (Installed()) {
    Registers r;
    r.ax = static_cast<uint16_t>(letter - 'A');
    r.di = 2;
    M().Intr(0x24, r);
  }
  return dos_error::kDriveNotReady;
}

// Copies a handle into the lowest free slot from 5 up. An unredirected standard handle has no file
// to copy, so the copy names console_, which ForceDuplicate recognises when the handle is
// restored.
uint16_t SimFiles::Duplicate(uint16_t handle, uint16_t& copy) {
  if (handle >= handles_.size()) return dos_error::kInvalidHandle;
  Handle h;
  if (handles_[handle]) {
    h = *handles_[handle];
  } else if (handle < kFirstFileHandle) {
    if (!console_) console_ = std::make_shared<Node>();
    h = Handle{console_, 2, 0};
  } else {
    return dos_error::kInvalidHandle;
  }
  std::size_t slot = kFirstFileHandle;
  while (slot < handles_.size() && handles_[slot]) ++slot;
  if (slot >= 255) return dos_error::kTooManyOpenFiles;
  if (slot == handles_.size()) handles_.emplace_back();
  // The copy takes the position as it is now; the launcher's redirections
  // never move both.
  handles_[slot] = std::make_unique<Handle>(h);
  copy = static_cast<uint16_t>(slot);
  return 0;
}

// Makes target name the same file as handle. To redirect and restore output, Duplicate(1) gives a
// copy on console_, ForceDuplicate(file, 1) fills slot 1, and ForceDuplicate(copy, 1) sees
// console_ and empties slot 1 again.
uint16_t SimFiles::ForceDuplicate(uint16_t handle, uint16_t target) {
  if (handle >= handles_.size() || !handles_[handle]) return dos_error::kInvalidHandle;
  if (target >= 255) return dos_error::kInvalidHandle;
  if (target >= handles_.size()) handles_.resize(target + 1u);
  Handle h = *handles_[handle];
  if (target < kFirstFileHandle && h.node == console_)
    handles_[target].reset();  // back to the device it was
  else
    handles_[target] = std::make_unique<Handle>(h);
  return 0;
}

// Creates a file with a generated name and returns its full path in dir. The name is appended as
// it stands, so dir has to end with its own separator.
uint16_t SimFiles::CreateUnique(std::string& dir, uint8_t attrs, uint16_t& handle) {
  for (int tries = 0; tries < 1000; ++tries) {
    char name[9];
    // The multiplier is odd, so different counter values give different 32-bit results and no name
    // repeats until the counter wraps. A count of 1 gives 9E3779B1, written as eight hex digits
    // from the right.
    uint32_t v = ++unique_counter_ * 2654435761u;
    for (int i = 7; i >= 0; --i, v >>= 4) name[i] = "0123456789ABCDEF"[v & 15];
    name[8] = 0;
    std::string full = dir + name;
    Node *parent = nullptr, *node = nullptr;
    std::string leaf;
    if (uint16_t err = Lookup(full, parent, node, leaf)) return err;
    if (node) continue;
    if (uint16_t err = Create(full, attrs, handle)) return err;
    dir = full;
    return 0;
  }
  return dos_error::kAccessDenied;
}

// A handle does not know its drive, so the trees of the remote drives are searched for its node. A
// standard handle without a file counts as local.
bool SimFiles::IsRemoteHandle(uint16_t handle) {
  if (handle >= handles_.size() || !handles_[handle]) return false;
  const Node* target = handles_[handle]->node.get();
  // A std::function, because the lambda has to call itself by name.
  std::function<bool(const Node&)> holds = [&](const Node& n) {
    for (auto& c : n.children)
      if (c.get() == target || (c->is_dir() && holds(*c))) return true;
    return false;
  };
  for (auto& [letter, d] : drives_)
    if (d->remote && holds(*d->root)) return true;
  return false;
}

}  // namespace platform::sim
