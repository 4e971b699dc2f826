/*
 * Checks that cancellation flows only downward, that deadlines are inherited, that a wait wakes
 * across threads, and that OnDone callbacks run once.
 */
#include "utilz/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace utilz {
namespace {

using namespace std::chrono_literals;

TEST(Context, CancelPropagatesToChildrenNotParents) {
  auto parent = Context::WithCancel(Context::Background());
  auto child = Context::WithCancel(parent.ctx);
  auto grandchild = Context::WithCancel(child.ctx);
  EXPECT_FALSE(parent.ctx.Done());
  // Cancelling the middle context reaches the grandchild but not the parent.
  child.cancel();
  EXPECT_FALSE(parent.ctx.Done());
  ASSERT_TRUE(grandchild.ctx.Err().has_value());
  EXPECT_TRUE(grandchild.ctx.Err()->Is(ErrCanceled()));
  parent.cancel();
  parent.cancel();  // idempotent
  EXPECT_TRUE(parent.ctx.Err()->Is(ErrCanceled()));
}

TEST(Context, DeadlineExpiresAndIsInherited) {
  auto parent = Context::WithTimeout(Context::Background(), 30ms);
  auto child = Context::WithTimeout(parent.ctx, 10s);
  ASSERT_TRUE(child.ctx.Deadline().has_value());
  // The 10s child inherits the 30ms parent's deadline, so WaitFor(5s) returns after about 30ms.
  EXPECT_LE(*child.ctx.Deadline(), *parent.ctx.Deadline());
  EXPECT_TRUE(child.ctx.WaitFor(5s));
  EXPECT_TRUE(child.ctx.Err()->Is(ErrDeadlineExceeded()));
  // Wrapping keeps the sentinel in the chain, so IsCancellation still finds it.
  EXPECT_TRUE(IsCancellation(Error::Wrap("x", *child.ctx.Err())));
}

TEST(Context, WaitWakesOnCancelFromAnotherThread) {
  auto c = Context::WithCancel(Context::Background());
  std::thread t([&] {
    std::this_thread::sleep_for(20ms);
    c.cancel();
  });
  EXPECT_TRUE(c.ctx.WaitFor(10s));
  t.join();
  // Background never finishes, so the short wait times out and returns false.
  EXPECT_FALSE(Context::Background().WaitFor(1ms));
}

TEST(Context, OnDoneRunsOnceAndCanBeUnregistered) {
  auto c = Context::WithCancel(Context::Background());
  std::atomic<int> ran{0}, removed{0};
  c.ctx.OnDone([&] { ++ran; });
  auto id = c.ctx.OnDone([&] { ++removed; });
  c.ctx.Unregister(id);
  c.cancel();
  // The second cancel must not rerun the callback, so ran stays 1.
  c.cancel();
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(removed, 0);
  c.ctx.OnDone([&] { ++ran; });  // already done: runs at once
  EXPECT_EQ(ran, 2);
}

}  // namespace
}  // namespace utilz
