/*
 * Keeps one process-wide list of descriptors, each held at most once, and blocks in poll() on a
 * pollfd array built anew from it for each wait.
 */
#include "platform/host/host_wait.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>

namespace platform::host {

namespace {
std::vector<int> g_fds;
}

void AddWaitDescriptor(int fd) {
  if (fd >= 0 && std::find(g_fds.begin(), g_fds.end(), fd) == g_fds.end()) g_fds.push_back(fd);
}

void RemoveWaitDescriptor(int fd) { std::erase(g_fds, fd); }

std::vector<int> WaitDescriptors() { return g_fds; }

void WaitForInput(int timeout_ms) {
  std::vector<pollfd> p;
  for (int fd : g_fds) p.push_back(pollfd{fd, POLLIN, 0});
  // A signal restarts the wait with the whole timeout.
  while (poll(p.data(), p.size(), timeout_ms) < 0 && errno == EINTR) {
  }
}

}  // namespace platform::host
