/*
 * Blocks until a registered descriptor is readable or the timeout passes. Owners register tests
 * for input already buffered, which poll() cannot see, and actions to run before a wait. The lists
 * are plain globals without locking.
 */
#include "platform/host/events/idle_wait.h"

#include <poll.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace platform::host {

namespace {
std::vector<int> g_fds;
std::vector<std::pair<const void*, std::function<bool()>>> g_tests;
std::vector<std::pair<const void*, std::function<void()>>> g_before;
}  // namespace

void AddWaitDescriptor(int fd) {
  if (fd >= 0 && std::find(g_fds.begin(), g_fds.end(), fd) == g_fds.end()) g_fds.push_back(fd);
}

void RemoveWaitDescriptor(int fd) { std::erase(g_fds, fd); }

std::vector<int> WaitDescriptors() { return g_fds; }

void AddPendingTest(const void* owner, std::function<bool()> test) {
  // One entry per owner: adding again replaces the earlier test.
  RemovePendingTest(owner);
  g_tests.emplace_back(owner, std::move(test));
}

void RemovePendingTest(const void* owner) {
  std::erase_if(g_tests, [owner](const auto& t) { return t.first == owner; });
}

void AddBeforeBlocking(const void* owner, std::function<void()> action) {
  RemoveBeforeBlocking(owner);
  g_before.emplace_back(owner, std::move(action));
}

void RemoveBeforeBlocking(const void* owner) {
  std::erase_if(g_before, [owner](const auto& b) { return b.first == owner; });
}

void BeforeBlocking() {
  // An action must not add or remove entries of g_before, which would invalidate this loop's
  // iterators.
  for (const auto& b : g_before) b.second();
}

void WaitForInput(int timeout_ms) {
  for (const auto& t : g_tests)
    if (t.second()) return;
  // A timeout of 0 only polls, so the actions are skipped.
  if (timeout_ms != 0) BeforeBlocking();
  std::vector<pollfd> p;
  for (int fd : g_fds) p.push_back(pollfd{fd, POLLIN, 0});
  int n = 0;
  while ((n = poll(p.data(), p.size(), timeout_ms)) < 0 && errno == EINTR) {
  }
  if (n <= 0) return;
  // A hung-up or invalid descriptor would make every later poll() return at once, so it is
  // dropped. p is a separate list, so erasing from g_fds is harmless here.
  for (const auto& q : p)
    if (q.revents & (POLLHUP | POLLERR | POLLNVAL)) RemoveWaitDescriptor(q.fd);
}

int64_t InputStampNs() {
  struct timespec ts {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace platform::host
