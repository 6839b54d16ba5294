#include "platform/host/process/descriptor_limits.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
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
// machine takes this list instead of listing /proc/self/fd again.
bool g_taken_by_check = false;
// Without /proc the descriptors are tried one by one, up to this many.
constexpr int kInheritedScanLimit = 65536;

}  // namespace

void TakeInheritedDescriptors() {
  if (std::exchange(g_taken_by_check, false)) return;
  g_inherited.clear();
  g_inherited_taken = true;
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
