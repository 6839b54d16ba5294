#pragma once
// The looks a search for deletions would take, taken ahead of it by a
// thread of its own. The thread reads the rest of the directory through a
// stream of its own, from where the search is, and looks at each file the
// search's caller says it will delete (its mode, for DOS's read-only rule),
// holding it by an O_PATH descriptor until the deletion is done. So the
// look is off the deleting thread's path, and so is the freeing of the
// file: the unlink only takes the name away, and the last close, which
// frees the inode and its blocks, is the thread's.
//
// The search still reads the directory itself, in its own order, and
// deletes in that order; a look is only taken up when it is there for the
// very name being deleted, so where the two streams part (a file made or
// removed meanwhile) the deletion looks for itself. Nothing of the thread
// is seen in the directory: an O_PATH descriptor opens no file and touches
// no time stamp.
#include <dirent.h>
#include <sys/types.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace platform::host {

class DeletionLookAhead {
 public:
  // Reads dir_fd's directory from position (telldir's) for the names that
  // match the DOS mask and that doomed (called on the thread) says yes to.
  // nullptr when no thread can be started.
  static std::unique_ptr<DeletionLookAhead> Start(int dir_fd, long position, std::string mask,
                                                  std::function<bool(std::string_view)> doomed);
  // Stops the thread; every file it holds is let go.
  ~DeletionLookAhead();
  DeletionLookAhead(const DeletionLookAhead&) = delete;
  DeletionLookAhead& operator=(const DeletionLookAhead&) = delete;

  // For the deletion of name: the mode its look saw, when one is there and
  // saw the file (fstatat(AT_SYMLINK_NOFOLLOW)'s). The looks before it are
  // let go, and the one found goes at the next call, after its deletion.
  bool Find(std::string_view name, mode_t& mode);

 private:
  // Small enough that the descriptors held stay within the table a
  // process starts with.
  static constexpr uint64_t kWindow = 32;
  struct Slot {
    char name[sizeof(dirent::d_name)];
    bool seen = false;  // the look saw the file, of this mode
    mode_t mode = 0;
    int held = -1;  // the O_PATH descriptor of the file looked at
  };

  DeletionLookAhead(int dir_fd, long position, std::string mask, std::function<bool(std::string_view)> doomed);
  void Run();
  void Look(int at, Slot& slot);
  // Closes what the caller has let go of; with all, everything held.
  void LetGo(bool all);
  void Release(uint64_t until);

  const int dir_fd_;
  const long position_;
  const std::string mask_;
  const std::function<bool(std::string_view)> doomed_;
  std::array<Slot, kWindow> slots_;
  uint64_t released_by_caller_ = 0;    // the caller's copy of released_
  uint64_t found_ = 0;                 // the caller's: let go at the next Find
  uint64_t closed_ = 0;                // the thread's: looks whose files it let go
  std::atomic<uint64_t> ready_{0};     // looks the thread has filled in
  std::atomic<uint64_t> released_{0};  // looks the caller is done with
  std::atomic<bool> stop_{false};
  // Set by the thread about to sleep; the caller clears it and wakes it.
  std::atomic<uint32_t> thread_sleeps_{0};
  std::thread thread_;
};

}  // namespace platform::host
