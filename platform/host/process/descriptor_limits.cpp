#include "platform/host/process/descriptor_limits.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <utility>
#include <vector>

#include "platform/host/host_texts.h"

namespace platform::host {

namespace {

// A child may close every descriptor up to the limit one by one: the soft
// limit is raised no higher than this, even when the hard one allows more.
constexpr rlim_t kRaiseAtMost = 4096;

// Sorted; taken tells an empty set from one never taken.
std::vector<int> g_inherited;
bool g_inherited_taken = false;
// Taken by the descriptor check at the program's start and not yet used by
// the machine that follows it: nothing has been opened in between, so the
// machine takes this list instead of taking them again.
bool g_taken_by_check = false;
// Without /proc the descriptors are tried one by one, up to this many.
constexpr int kInheritedScanLimit = 65536;

// A process's descriptor table holds 64 descriptors at first and doubles
// when a descriptor past its end is made, here or in the process it was
// forked from (a fork's copy is as long as the parent's highest open
// descriptor then, close-on-exec ones included).
constexpr int kFirstTableLength = 64;
// A table up to this long is polled; a longer one is listed.
constexpr int kPolledTableLength = 512;

// The table's length, or 0 when it is longer than kPolledTableLength or
// cannot be told. The kernel cuts select's descriptor count to the table's
// length: a select of descriptor n alone fails with EBADF when n lies
// inside the table and is closed, and answers when n is open or past the
// end.
int TableLength() {
  for (int n = kFirstTableLength; n <= kPolledTableLength; n *= 2) {
    fd_set named;
    FD_ZERO(&named);
    FD_SET(n, &named);
    struct timeval now {};
    int answer;
    while ((answer = select(n + 1, &named, nullptr, nullptr, &now)) < 0 && errno == EINTR) {
    }
    if (answer < 0 && errno != EBADF) return 0;
    if (answer >= 0 && fcntl(n, F_GETFD) == -1) return n;
  }
  return 0;
}

// The open descriptors, with one poll over the table (a closed descriptor
// answers POLLNVAL); false when the table is too long for it or poll
// refuses (a limit below the table's length). The listing of
// /proc/self/fd, which makes an inode for every entry and costs a new door
// more than the rest of its work before the caller's first byte, is then
// taken instead. An O_PATH descriptor answers POLLNVAL too: it counts as
// not given, which is what it is for a line or a standard handle.
bool TakeByPolling(std::vector<int>& fds) {
  const int length = TableLength();
  if (length == 0) return false;
  // The usual table fits a small array; a longer one goes to the heap,
  // not to stack pages of its own.
  struct pollfd small[kFirstTableLength];
  std::vector<struct pollfd> big;
  struct pollfd* probe = small;
  if (length > kFirstTableLength) {
    big.resize(static_cast<std::size_t>(length));
    probe = big.data();
  }
  for (int fd = 0; fd < length; ++fd) probe[fd] = {fd, 0, 0};
  int ready;
  while ((ready = poll(probe, static_cast<nfds_t>(length), 0)) < 0 && errno == EINTR) {
  }
  if (ready < 0) return false;
  for (int fd = 0; fd < length; ++fd)
    if (!(probe[fd].revents & POLLNVAL)) fds.push_back(fd);
  return true;
}

}  // namespace

void TakeInheritedDescriptors() {
  if (std::exchange(g_taken_by_check, false)) return;
  g_inherited.clear();
  g_inherited_taken = true;
  if (TakeByPolling(g_inherited)) return;
  if (DIR* d = opendir("/proc/self/fd")) {
    int own = dirfd(d);
    while (struct dirent* e = readdir(d)) {
      if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
      int fd = std::atoi(e->d_name);
      if (fd != own) g_inherited.push_back(fd);
    }
    closedir(d);
  } else {
    struct rlimit lim {};
    int top = getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY
                  ? static_cast<int>(std::min<rlim_t>(lim.rlim_cur, kInheritedScanLimit))
                  : kInheritedScanLimit;
    for (int fd = 0; fd < top; ++fd)
      if (fcntl(fd, F_GETFD) >= 0) g_inherited.push_back(fd);
  }
  std::sort(g_inherited.begin(), g_inherited.end());
}

bool InheritedDescriptor(int fd) {
  if (!g_inherited_taken) return fd >= 0 && fcntl(fd, F_GETFD) >= 0;
  return std::binary_search(g_inherited.begin(), g_inherited.end(), fd);
}

SetupResult<> EnsureDescriptors(int needed) {
  struct rlimit lim {};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return Done{};
  TakeInheritedDescriptors();
  g_taken_by_check = true;
  const auto open_now = static_cast<rlim_t>(g_inherited.size());
  const rlim_t want = open_now + static_cast<rlim_t>(needed);
  if (lim.rlim_cur != RLIM_INFINITY && lim.rlim_cur < want) {
    struct rlimit raised = lim;
    raised.rlim_cur = lim.rlim_max == RLIM_INFINITY ? std::max(want, kRaiseAtMost)
                                                    : std::min(lim.rlim_max, std::max(want, kRaiseAtMost));
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) lim = raised;
  }
  if (lim.rlim_cur == RLIM_INFINITY || lim.rlim_cur >= want) return Done{};
  return SetupFailure{std::string(text::kTooFewDescriptors) + std::to_string(lim.rlim_cur) +
                      text::kTooFewDescriptorsOpen + std::to_string(open_now) + text::kTooFewDescriptorsNeed +
                      std::to_string(needed) + text::kTooFewDescriptorsEnd};
}

}  // namespace platform::host
