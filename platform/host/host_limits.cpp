#include "platform/host/host_limits.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/host/host_texts.h"

namespace platform::host {

namespace {

// A child may close every descriptor up to the limit one by one: the soft
// limit is raised no higher than this, even when the hard one allows more.
constexpr rlim_t kRaiseAtMost = 4096;

// Descriptors open now, those the BBS left to the door included.
int OpenDescriptors() {
  DIR* d = opendir("/proc/self/fd");
  if (!d) return 3;
  int n = 0;
  while (struct dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n - 1;  // the listing's own
}

}  // namespace

bool EnsureDescriptors(int needed, std::string& why) {
  struct rlimit lim {};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return true;
  auto want = static_cast<rlim_t>(OpenDescriptors() + needed);
  if (lim.rlim_cur != RLIM_INFINITY && lim.rlim_cur < want) {
    struct rlimit raised = lim;
    raised.rlim_cur = lim.rlim_max == RLIM_INFINITY ? std::max(want, kRaiseAtMost)
                                                    : std::min(lim.rlim_max, std::max(want, kRaiseAtMost));
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) lim = raised;
  }
  if (lim.rlim_cur == RLIM_INFINITY || lim.rlim_cur >= want) return true;
  why = std::string(text::kTooFewDescriptors) + std::to_string(lim.rlim_cur) + text::kTooFewDescriptorsOpen +
        std::to_string(OpenDescriptors()) + text::kTooFewDescriptorsNeed + std::to_string(needed) +
        text::kTooFewDescriptorsEnd;
  return false;
}

void WriteStandardError(const std::string& text) {
  std::size_t at = 0;
  while (at < text.size()) {
    ssize_t n = ::write(2, text.data() + at, text.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    at += static_cast<std::size_t>(n);
  }
}

}  // namespace platform::host
