// The descriptors a door takes as given at its start, in a process set up
// as a BBS would start it: exactly those open then, whether its descriptor
// table is the first one or one grown by the process it came from, and
// under a limit too small for a look at 65 of them at once.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host/process/descriptor_limits.h"

namespace {

// Past every descriptor a case opens.
constexpr int kLooked = 1100;

struct Case {
  const char* what;
  std::vector<int> given;   // opened (on /dev/null) before the door's look
  std::vector<int> closed;  // of the standard three
  int grown_by = -1;        // opened and closed again first: the table stays long
  rlim_t limit = 0;         // the soft limit at the start, 0 for the one inherited
};

// In a child with only 0 to 2 open, a grandchild (whose table is then the
// first one) sets the case up and takes its descriptors. Its exit code is
// 0, or 1 + the first descriptor it got wrong (255 when set-up failed);
// fcntl, asked of each descriptor, is the referee.
int TakenWrong(const Case& c) {
  pid_t child = fork();
  if (child == 0) {
    close_range(3, ~0U, 0);
    pid_t grandchild = fork();
    if (grandchild == 0) {
      int null_fd = open("/dev/null", O_RDWR);
      if (null_fd < 0) _exit(255);
      if (c.grown_by >= 0 && (dup2(null_fd, c.grown_by) != c.grown_by || close(c.grown_by) != 0)) _exit(255);
      for (int fd : c.given)
        if (fd != null_fd && dup2(null_fd, fd) != fd) _exit(255);
      bool keep_null = false;
      for (int fd : c.given) keep_null = keep_null || fd == null_fd;
      if (!keep_null) close(null_fd);
      for (int fd : c.closed) close(fd);
      if (c.limit) {
        struct rlimit lim {};
        getrlimit(RLIMIT_NOFILE, &lim);
        lim.rlim_cur = c.limit;
        if (setrlimit(RLIMIT_NOFILE, &lim) != 0) _exit(255);
      }
      std::vector<bool> open_then(kLooked);
      for (int fd = 0; fd < kLooked; ++fd) open_then[fd] = fcntl(fd, F_GETFD) != -1;
      platform::host::TakeInheritedDescriptors();
      // What the door opens next must not count as given.
      if (open("/dev/null", O_RDONLY | O_CLOEXEC) < 0 || open("/dev/null", O_RDONLY | O_CLOEXEC) < 0) _exit(255);
      for (int fd = 0; fd < kLooked; ++fd)
        if (platform::host::InheritedDescriptor(fd) != open_then[fd]) _exit(1 + fd % 254);
      _exit(0);
    }
    int status = 0;
    if (grandchild < 0 || waitpid(grandchild, &status, 0) != grandchild || !WIFEXITED(status)) _exit(255);
    _exit(WEXITSTATUS(status));
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return 255;
  return WEXITSTATUS(status);
}

TEST(HostDescriptors, TheDescriptorsOpenAtTheStartAreTheGivenOnes) {
  const Case cases[] = {
      {"the standard three", {}},
      {"a line on 3", {3}},
      {"a line on 3, standard input and error closed", {3}, {0, 2}},
      {"the first table's last descriptor", {3, 63}},
      {"the first descriptor past it", {3, 64}},
      {"the last of a table of 128", {3, 127}},
      {"the first of a table of 256", {3, 128}},
      {"the first past the longest polled table", {3, 512}},
      {"a descriptor far past it", {3, 1000}},
      {"a table grown by a descriptor closed again", {3, 7}, {}, 200},
      {"a grown table with nothing above its first length", {5}, {}, 64},
      {"a table grown past the polled ones, closed again", {4}, {}, 600},
      {"a limit below the table's length", {3, 9}, {}, -1, 20},
      {"a limit below it and a descriptor above the limit", {3, 40}, {}, -1, 20},
  };
  for (const auto& c : cases) EXPECT_EQ(TakenWrong(c), 0) << c.what;
}

}  // namespace
