#include "mcp/worker_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>

#include "mcp/testing.h"

namespace mcp {
namespace {

using testing::Gate;

// The threads of this process now.
size_t threads() {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                           std::filesystem::directory_iterator()));
}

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

// Jobs that wait on a person do not starve the ones behind them: each waiting job gets a
// worker in its stead, and once the waits end the pool is back to its size (its extra
// workers leave, and are joined by the next wait or the shutdown).
TEST(WorkerPool, AWaitingJobLendsItsWorker) {
  WorkerPool pool(1, 10);
  // Counted once the pool's worker runs: a sanitizer's runtime starts a thread of its own
  // at the first thread made.
  const size_t base = threads();
  Gate person;
  std::atomic<int> waited{0}, ran{0};
  for (int i = 0; i < 3; ++i) {
    std::function<void()> wait = [&] {
      const WorkerPool::Blocking blocking;
      person.Wait(utilz::Context::Background());
      ++waited;
    };
    ASSERT_TRUE(pool.TrySubmit(wait));
    person.AwaitWaiting(i + 1);
  }
  // Three waits, and the pool's one worker's stead still runs what comes next.
  for (int i = 0; i < 5; ++i) {
    std::function<void()> job = [&] { ++ran; };
    ASSERT_TRUE(pool.TrySubmit(job));
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (ran < 5 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_EQ(ran.load(), 5);
  EXPECT_EQ(waited.load(), 0);
  EXPECT_EQ(threads(), base + 3);
  person.Open();
  while (waited < 3) std::this_thread::yield();
  const auto settle = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (threads() != base && std::chrono::steady_clock::now() < settle) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(threads(), base);
  pool.Shutdown();
}
}  // namespace
}  // namespace mcp
