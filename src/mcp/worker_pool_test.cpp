#include "mcp/worker_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

#include "mcp/testing.h"

namespace mcp {
namespace {

using testing::Gate;

TEST(TaskGroup, RunsEveryTaskButNeverMoreThanItsLimitAtOnce) {
  for (size_t limit : {1u, 3u}) {
    SCOPED_TRACE(limit);
    std::atomic<int> running{0}, peak{0}, ran{0};
    {
      TaskGroup group(limit);
      for (int i = 0; i < 40; ++i) {
        group.Spawn([&] {
          const int now = ++running;
          int seen = peak.load();
          while (now > seen && !peak.compare_exchange_weak(seen, now)) {
          }
          std::this_thread::yield();
          --running;
          ++ran;
        });
      }
      group.Wait();
    }
    EXPECT_EQ(ran.load(), 40);
    EXPECT_GE(peak.load(), 1);
    EXPECT_LE(peak.load(), static_cast<int>(limit));
  }
}

TEST(WorkerPool, RefusesOnlyWhenEveryWorkerIsBusyAndTheQueueIsFull) {
  Gate gate;
  std::atomic<int> started{0}, ran{0};
  WorkerPool pool(2, 3);
  // Opens the gate however the test ends, so that the pool's shutdown never waits on it.
  std::unique_ptr<Gate, void (*)(Gate*)> opener(&gate, [](Gate* g) { g->Open(); });
  auto blocking = [&] {
    ++started;
    gate.Wait(utilz::Context::Background());
    ++ran;
  };
  for (int i = 0; i < 2 + 3; ++i) {
    std::function<void()> job = blocking;
    ASSERT_TRUE(pool.TrySubmit(job)) << i;
    EXPECT_FALSE(job) << "a taken job is moved from";
    // Both workers busy first, then three jobs in the queue.
    if (i == 1) {
      while (started.load() < 2) std::this_thread::yield();
    }
  }
  std::function<void()> extra = blocking;
  EXPECT_FALSE(pool.TrySubmit(extra));
  EXPECT_TRUE(extra) << "a refused job is left to its owner";
  gate.Open();
  pool.Shutdown();  // runs the queued ones before joining
  EXPECT_EQ(ran.load(), 5);
  std::function<void()> late = [] {};
  EXPECT_FALSE(pool.TrySubmit(late));
  pool.Shutdown();  // again: nothing left to do
}

TEST(WorkerPool, ManySubmittersEveryJobRunsOnce) {
  std::atomic<int> ran{0};
  {
    WorkerPool pool(3, 1000);
    std::vector<std::thread> submitters;
    for (int t = 0; t < 4; ++t) {
      submitters.emplace_back([&] {
        for (int i = 0; i < 250; ++i) {
          std::function<void()> job = [&] { ++ran; };
          while (!pool.TrySubmit(job)) std::this_thread::yield();
        }
      });
    }
    for (auto& t : submitters) t.join();
  }  // the destructor shuts down: every queued job still runs
  EXPECT_EQ(ran.load(), 1000);
}

}  // namespace
}  // namespace mcp
