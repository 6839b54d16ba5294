// The host's idle wait: it never sleeps while input is pending or a signal
// came, and never spins on a descriptor that has hung up.
#include "platform/host/events/idle_wait.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "platform/host/events/signals.h"

namespace {

using platform::host::WaitForInput;

long MsOf(const std::function<void()>& f) {
  auto began = std::chrono::steady_clock::now();
  f();
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count());
}

TEST(HostWait, InputAlreadyTakenKeepsTheWaitFromSleeping) {
  int owner = 0;
  bool pending = true;
  platform::host::AddPendingTest(&owner, [&] { return pending; });
  EXPECT_LT(MsOf([] { WaitForInput(5000); }), 1000);
  pending = false;
  EXPECT_GE(MsOf([] { WaitForInput(50); }), 40);
  platform::host::RemovePendingTest(&owner);
}

TEST(HostWait, AHungUpDescriptorWakesOnceAndLeavesTheWait) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  platform::host::AddWaitDescriptor(p[0]);
  close(p[1]);  // end of file: POLLHUP for ever
  EXPECT_LT(MsOf([] { WaitForInput(5000); }), 1000);
  EXPECT_GE(MsOf([] { WaitForInput(50); }), 40);  // no longer in the set: no spinning
  auto left = platform::host::WaitDescriptors();
  EXPECT_EQ(std::find(left.begin(), left.end(), p[0]), left.end());
  close(p[0]);
}

// The wake-up pipe is made at the first wait that blocks: a SIGTERM that
// came before it still ends that wait at once. In a child, whose handlers
// and pipe are new.
TEST(HostWait, ASigtermBeforeTheFirstWaitEndsThatWaitAtOnce) {
  pid_t pid = fork();
  if (pid == 0) {
    platform::host::InstallEndSignals();
    raise(SIGTERM);
    long ms = MsOf([] { WaitForInput(5000); });
    _exit(ms < 1000 && platform::host::EndRequested() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(HostWait, SigtermWakesTheWaitAtOnce) {
  platform::host::InstallEndSignals();
  std::thread bbs([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    kill(getpid(), SIGTERM);
  });
  long ms = MsOf([] { WaitForInput(5000); });
  bbs.join();
  EXPECT_LT(ms, 1000);
  EXPECT_TRUE(platform::host::EndRequested());
  EXPECT_EQ(platform::host::EndSignal(), SIGTERM);
  platform::host::ResetEndSignalsForTests();
  // Taken: the pipe is empty again and the wait sleeps.
  EXPECT_GE(MsOf([] { WaitForInput(50); }), 40);
}

}  // namespace
