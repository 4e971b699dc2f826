#include "loglib/async_writer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "loglib/test_fakes.h"

namespace loglib {
namespace {

using namespace std::chrono_literals;
using testing::fakeLevelWriter;

class stopwatch {
 public:
  std::chrono::milliseconds elapsed() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start_);
  }

 private:
  SteadyClock::time_point start_ = SteadyClock::now();
};

void writeRecords(AsyncWriter& w, int n) {
  for (int i = 0; i < n; ++i) ASSERT_TRUE(w.Write("record " + std::to_string(i)).has_value());
}

TEST(AsyncWriter, RetireWithNothingQueuedReturnsAtOnce) {
  auto out = std::make_shared<fakeLevelWriter>();
  AsyncWriter w(out, 0);
  writeRecords(w, 1);
  stopwatch sw;
  EXPECT_EQ(w.retire(kStallInterval), 0u);
  EXPECT_LT(sw.elapsed(), 1s);
  EXPECT_TRUE(w.Close().has_value());
  EXPECT_EQ(out->written(), std::vector<std::string>{"record 0"});
}

TEST(AsyncWriter, CloseReportsTheLastWriteOrTheLineWritersClose) {
  const utilz::Status ok;
  const utilz::Status diskFull = utilz::Fail("disk full");
  struct Case {
    const char* name;
    std::vector<utilz::Status> results;
    bool closer;
    utilz::Status closeResult;
    int records;
    std::string wantErr;
  };
  const Case cases[] = {
      {"nothing written", {}, false, ok, 0, ""},
      {"last write failed", {ok, diskFull}, false, ok, 2, "disk full"},
      {"an earlier write failed", {diskFull, ok}, false, ok, 2, ""},
      {"the line writer's close succeeds", {diskFull}, true, ok, 1, "disk full"},
      {"the line writer's close fails",
       {diskFull},
       true,
       utilz::Fail("close failed"),
       1,
       "close failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<fakeLevelWriter> out =
        c.closer ? std::make_shared<testing::closingLevelWriter>(c.results, c.closeResult)
                 : std::make_shared<fakeLevelWriter>(c.results);
    AsyncWriter w(out, 0);
    writeRecords(w, c.records);
    for (int round = 0; round < 2; ++round) {
      auto st = w.Close();
      if (c.wantErr.empty()) {
        EXPECT_TRUE(st.has_value()) << st.error().Text();
      } else {
        ASSERT_FALSE(st.has_value());
        EXPECT_EQ(st.error().Text(), c.wantErr);
      }
    }
    EXPECT_EQ(out->written().size(), static_cast<size_t>(c.records));
  }
}

TEST(AsyncWriter, RefusesRecordsAfterClose) {
  AsyncWriter w(std::make_shared<fakeLevelWriter>(), 4);
  ASSERT_TRUE(w.Close().has_value());
  auto n = w.Write("late");
  ASSERT_FALSE(n.has_value());
  EXPECT_EQ(n.error().Text(), "loglib: async writer is closed");
  EXPECT_TRUE(n.error().Is(ErrAsyncWriterClosed()));
  EXPECT_EQ(w.dropped(), 0u);
  // A closed writer has nothing left to flush.
  EXPECT_TRUE(w.flushUnlessStalled(1s));
}

// A full queue refuses: at once every record of a discarding writer, and a waiting one's
// WriteEntryUntil once its deadline passes.
TEST(AsyncWriter, DiscardOnFullRefusesWithoutCounting) {
  for (const bool discardOnFull : {true, false}) {
    SCOPED_TRACE(discardOnFull);
    auto out = std::make_shared<fakeLevelWriter>();
    out->hold();
    AsyncWriter w(out, 1, discardOnFull);
    // Only once the writer thread holds the first record is the second sure to queue.
    ASSERT_TRUE(w.Write("taken").has_value());
    ASSERT_TRUE(out->waitForStarted(1));
    ASSERT_TRUE(w.Write("queued").has_value());
    auto n = discardOnFull ? w.Write("refused")
                           : w.WriteEntryUntil(Severity::Info, "refused",
                                               SteadyClock::now() + std::chrono::milliseconds(50));
    ASSERT_FALSE(n.has_value());
    EXPECT_EQ(n.error().Text(), "async writer is full");
    EXPECT_EQ(w.dropped(), 0u);
    out->release();
    ASSERT_TRUE(w.Close().has_value());
    EXPECT_EQ(out->written(), (std::vector<std::string>{"taken", "queued"}));
  }
}

TEST(AsyncWriter, FlushReturnsOnceEverythingBeforeItIsWritten) {
  auto out = std::make_shared<fakeLevelWriter>();
  AsyncWriter w(out, 8);
  EXPECT_TRUE(w.flushUnlessStalled(1s));  // nothing queued
  out->setDelay(20ms);
  writeRecords(w, 5);
  EXPECT_TRUE(w.flushUnlessStalled(1s));
  EXPECT_EQ(out->written().size(), 5u);
  ASSERT_TRUE(w.Close().has_value());
}

TEST(AsyncWriter, RetireWaitsForASlowButSteadyDestination) {
  auto out = std::make_shared<fakeLevelWriter>();
  out->setDelay(100ms);
  AsyncWriter w(out, 10);
  writeRecords(w, 5);
  // Each write takes a third of the interval: slow, but never a whole interval idle.
  EXPECT_EQ(w.retire(300ms), 0u);
  EXPECT_EQ(out->written().size(), 5u);
}

TEST(AsyncWriter, RetireGivesUpOnABlockedDestinationAfterTwoIntervals) {
  auto out = std::make_shared<fakeLevelWriter>();
  out->hold();
  AsyncWriter w(out, 4);
  writeRecords(w, 1);
  ASSERT_TRUE(out->waitForStarted(1));
  writeRecords(w, 3);
  stopwatch sw;
  // The writer thread never got past the first record, so it threw nothing away.
  EXPECT_EQ(w.retire(200ms), 0u);
  EXPECT_GE(sw.elapsed(), 350ms);
  EXPECT_LT(sw.elapsed(), 1500ms);
  EXPECT_TRUE(out->written().empty());
  // Once the destination moves again, the abandoned queue drains without being written.
  out->release();
  ASSERT_TRUE(w.Close().has_value());
  EXPECT_EQ(w.dropped(), 3u);
  EXPECT_EQ(out->written().size(), 1u);
}

TEST(AsyncWriter, EveryWriteSlowerThanTheIntervalDropsTheRestWhenTheCurrentWriteEnds) {
  auto out = std::make_shared<fakeLevelWriter>();
  out->setDelay(400ms);
  AsyncWriter w(out, 10);
  stopwatch sw;
  writeRecords(w, 5);
  w.retire(100ms);
  // Close waits for the closing thread: the write in progress ends at about 400 ms and
  // the four records behind it go at once, instead of taking 1.6 s more.
  ASSERT_TRUE(w.Close().has_value());
  EXPECT_LT(sw.elapsed(), 1200ms);
  EXPECT_EQ(w.dropped(), 4u);
  EXPECT_EQ(out->written().size(), 1u);
}

TEST(AsyncWriter, AbandonInterruptsALineWriterThatCanBeInterrupted) {
  auto out = std::make_shared<testing::interruptibleLevelWriter>();
  out->hold();
  AsyncWriter w(out, 4);
  writeRecords(w, 1);
  ASSERT_TRUE(out->waitForStarted(1));
  writeRecords(w, 2);
  // The flush stalls after one interval; the interrupt then frees the writer thread,
  // which throws the rest away, and the close completes without a second interval.
  stopwatch sw;
  EXPECT_EQ(w.retire(200ms), 2u);
  EXPECT_LT(sw.elapsed(), 390ms);
  EXPECT_EQ(out->interrupts(), 1);
}

TEST(AsyncWriter, AHugeRecordIsWrittenWholeAndNotPooled) {
  auto out = std::make_shared<fakeLevelWriter>();
  AsyncWriter w(out, 0);
  const std::string huge(100'000, 'h');
  ASSERT_EQ(w.Write(huge).value(), huge.size());
  ASSERT_TRUE(w.flushUnlessStalled(5s));
  EXPECT_EQ(w.pooled(), 0u);
  ASSERT_TRUE(w.Write("small").has_value());
  ASSERT_TRUE(w.flushUnlessStalled(5s));
  EXPECT_EQ(w.pooled(), 1u);
  ASSERT_TRUE(w.Close().has_value());
  EXPECT_EQ(out->written(), (std::vector<std::string>{huge, "small"}));
}

}  // namespace
}  // namespace loglib
