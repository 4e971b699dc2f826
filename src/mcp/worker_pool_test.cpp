#include "mcp/worker_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

namespace mcp {
namespace {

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

}  // namespace
}  // namespace mcp
