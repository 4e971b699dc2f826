/*
 * Exercises SignalBinding: a raised signal cancels only the bindings that list it, releasing the
 * last binding of SIGUSR1 restores its default action, and Release cancels the binding's own
 * context but not its parent.
 */
#include "utilz/signals.h"

#include <gtest/gtest.h>

#include <csignal>

namespace utilz {
namespace {

using namespace std::chrono_literals;

TEST(SignalBinding, SignalCancelsEveryBindingAndReleaseRestoresDefault) {
  SignalBinding a(Context::Background(), {SIGUSR1});
  SignalBinding b(Context::Background(), {SIGUSR1, SIGUSR2});
  ::raise(SIGUSR2);
  EXPECT_TRUE(b.Ctx().WaitFor(5s));
  // a lists only SIGUSR1, so SIGUSR2 must leave it running; the short wait only bounds the check.
  EXPECT_FALSE(a.Ctx().WaitFor(50ms));
  ::raise(SIGUSR1);
  EXPECT_TRUE(a.Ctx().WaitFor(5s));
  a.Release();
  b.Release();
  struct sigaction sa {};
  sigaction(SIGUSR1, nullptr, &sa);
  EXPECT_EQ(sa.sa_handler, SIG_DFL);
}

TEST(SignalBinding, ReleaseCancelsContext) {
  auto parent = Context::WithCancel(Context::Background());
  SignalBinding s(parent.ctx, {SIGUSR1});
  EXPECT_FALSE(s.Ctx().Done());
  s.Release();
  EXPECT_TRUE(s.Ctx().Done());
  EXPECT_FALSE(parent.ctx.Done());
}

}  // namespace
}  // namespace utilz
