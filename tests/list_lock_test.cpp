// A node that finds QZDOOR.BEW held by another node of the same working
// directory waits for it with its caller's watch running.
#include "door/list_lock.h"
#include "kit/state.h"
#include "kit/watch.h"

#include <gtest/gtest.h>

#include "platform/dos.h"
#include "support/line_fixture.h"

namespace {

constexpr uint32_t kLockOffset = 0x7FFFFFFF;

class ListLock : public testing_support::LineTest {
 protected:
  void SetUp() override {
    door::ResetListLock();
    Remote();
    // The other node: it has the list and holds it.
    ASSERT_EQ(machine->files().Create("QZDOOR.BEW", 0, other_), 0);
    ASSERT_EQ(machine->files().LockRegion(other_, kLockOffset, 1), 0);
    start_ms_ = NowMs();
  }
  uint32_t NowMs() {
    auto t = machine->clock().Time();
    return ((t.hour * 60u + t.minute) * 60u + t.second) * 1000u + t.hundredths * 10u;
  }
  uint16_t other_ = 0;
  uint32_t start_ms_ = 0;
};

TEST_F(ListLock, TheListIsTakenOnceTheOtherNodeLetsGo) {
  fossil().on_call = [&](const platform::Registers&) {
    if (NowMs() - start_ms_ >= 3000) (void)machine->files().UnlockRegion(other_, kLockOffset, 1);
  };
  EXPECT_EQ(Exit([] { door::LockList(); }), 0);
  EXPECT_GE(NowMs() - start_ms_, 3000u);
  // Now this node holds it, until it lets go.
  EXPECT_EQ(machine->files().LockRegion(other_, kLockOffset, 1), platform::dos_error::kLockViolation);
  door::UnlockList();
  EXPECT_EQ(machine->files().LockRegion(other_, kLockOffset, 1), 0);
}

TEST_F(ListLock, AWaitingCallerWhoHangsUpEndsTheDoor) {
  fossil().on_call = [&](const platform::Registers&) {
    if (NowMs() - start_ms_ >= 10000) fossil().carrier = false;
  };
  EXPECT_EQ(Exit([] { door::LockList(); }), 1);
}

TEST_F(ListLock, TheWaitCountsTowardsTimeAndInactivity) {
  const int16_t before = kit::DoorInfo.TimeLeft;
  EXPECT_EQ(Exit([] { door::LockList(); }), 3);
  EXPECT_LT(kit::DoorInfo.TimeLeft, before);
  kit::DoorInfo.TimeLeft = 2;
  kit::ResetWatchState();
  EXPECT_EQ(Exit([] { door::LockList(); }), 2);
}

}  // namespace
