#include "platform/host/deletion_look_ahead.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <system_error>

#include "platform/dos_names.h"

namespace platform::host {

namespace {

// Sleeps while flag is 1.
void Sleep(std::atomic<uint32_t>& flag) {
  while (flag.load() == 1) syscall(SYS_futex, &flag, FUTEX_WAIT_PRIVATE, 1, nullptr, nullptr, 0);
}

// Wakes the side that said it sleeps on flag.
void Wake(std::atomic<uint32_t>& flag) {
  if (flag.load() != 0) {
    flag.store(0);
    syscall(SYS_futex, &flag, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
  }
}

}  // namespace

std::unique_ptr<DeletionLookAhead> DeletionLookAhead::Start(int dir_fd, long position, std::string mask,
                                                            std::function<bool(std::string_view)> doomed) {
  std::unique_ptr<DeletionLookAhead> ahead(new DeletionLookAhead(dir_fd, position, std::move(mask), std::move(doomed)));
  // Signals stay the main thread's, where the program's handlers expect them.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  try {
    ahead->thread_ = std::thread([p = ahead.get()] { p->Run(); });
  } catch (const std::system_error&) {
    ahead.reset();
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return ahead;
}

DeletionLookAhead::DeletionLookAhead(int dir_fd, long position, std::string mask,
                                     std::function<bool(std::string_view)> doomed)
    : dir_fd_(dir_fd), position_(position), mask_(std::move(mask)), doomed_(std::move(doomed)) {}

DeletionLookAhead::~DeletionLookAhead() {
  stop_.store(true);
  Wake(thread_sleeps_);
  if (thread_.joinable()) thread_.join();
}

void DeletionLookAhead::Release(uint64_t until) {
  released_by_caller_ = until;
  released_.store(until);
  // The thread is woken when half its window is free, not for every look.
  if (thread_sleeps_.load() != 0 && ready_.load() - until <= kWindow / 2) Wake(thread_sleeps_);
}

bool DeletionLookAhead::Find(std::string_view name, mode_t& mode) {
  if (found_ > released_by_caller_) Release(found_);
  const uint64_t ready = ready_.load(std::memory_order_acquire);
  for (uint64_t i = released_by_caller_; i < ready; ++i) {
    const Slot& s = slots_[i % kWindow];
    if (name != s.name) continue;
    Release(i);
    found_ = i + 1;
    mode = s.mode;
    return s.seen;
  }
  // None of the looks is for the search (the streams parted, or the thread
  // is behind): the thread goes on past them.
  if (ready - released_by_caller_ >= kWindow) Release(ready);
  return false;
}

void DeletionLookAhead::Look(int at, Slot& slot) {
  struct stat st {};
  slot.held = openat(at, slot.name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  slot.seen = slot.held >= 0 && fstat(slot.held, &st) == 0;
  slot.mode = st.st_mode;
  if (!slot.seen && slot.held >= 0) close(slot.held);
  if (!slot.seen) slot.held = -1;
}

void DeletionLookAhead::LetGo(bool all) {
  const uint64_t until = all ? ready_.load() : released_.load();
  for (; closed_ < until; ++closed_) {
    Slot& s = slots_[closed_ % kWindow];
    if (s.held >= 0) close(s.held);
    s.held = -1;
  }
}

void DeletionLookAhead::Run() {
  // A descriptor table of the thread's own, holding only its stream of the
  // directory: no reference count shared with the deleting thread's calls,
  // no waiting for the other thread when the table grows, and nothing of
  // the program's kept open by the thread.
  const bool own_table = unshare(CLONE_FILES) == 0;
  const int fd = openat(dir_fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (own_table && fd >= 0) {
    if (fd > 0) close_range(0, static_cast<unsigned>(fd) - 1, 0);
    close_range(static_cast<unsigned>(fd) + 1, ~0U, 0);
  }
  DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr;
  if (!dir) {
    if (fd >= 0) close(fd);
    return;  // no looks: each deletion takes its own
  }
  seekdir(dir, position_);
  uint64_t filled = 0;
  while (!stop_.load()) {
    struct dirent* d = readdir(dir);
    if (!d) break;
    if (d->d_type != DT_REG && d->d_type != DT_UNKNOWN) continue;  // a deletion looks at no other kind
    if (!DosWildcardMatch(mask_, d->d_name) || !doomed_(d->d_name)) continue;
    LetGo(false);
    while (filled - released_.load() >= kWindow && !stop_.load()) {
      thread_sleeps_.store(1);
      if (filled - released_.load() >= kWindow && !stop_.load()) Sleep(thread_sleeps_);
      thread_sleeps_.store(0);
      LetGo(false);
    }
    if (stop_.load()) break;
    Slot& slot = slots_[filled % kWindow];
    std::memcpy(slot.name, d->d_name, std::strlen(d->d_name) + 1);
    Look(fd, slot);
    ready_.store(++filled, std::memory_order_release);
  }
  // What the caller lets go of from here on is closed as it goes, until it
  // stops the search.
  while (!stop_.load()) {
    LetGo(false);
    thread_sleeps_.store(1);
    if (closed_ == released_.load() && !stop_.load()) Sleep(thread_sleeps_);
    thread_sleeps_.store(0);
  }
  LetGo(true);
  closedir(dir);
}

}  // namespace platform::host
