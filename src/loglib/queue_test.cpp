/*
 * Tests for boundedQueue and oneShot: zero-capacity handover, which needs a receiver already
 * waiting; buffered order and fullness; close, which drains what is queued and then ends and also
 * wakes blocked threads; and a oneShot keeping its first value. Items are unique_ptr, so a refused
 * send can be seen to leave the item with the caller, still non-null.
 */
#include "loglib/queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

namespace loglib {
namespace {

using namespace std::chrono_literals;
using item = std::unique_ptr<int>;

TEST(BoundedQueue, ZeroCapacityRefusesWithoutAWaitingReceiver) {
  boundedQueue<item> q(0);
  item v = std::make_unique<int>(1);
  EXPECT_EQ(q.trySend(v), sendResult::full);
  // With no receiver, hasRoom is 0 < 0 + 0, which is false, so the wait runs out at the deadline.
  EXPECT_EQ(q.sendUntil(v, SteadyClock::now() + 20ms), sendResult::timedOut);
  // A refused item stays with the caller.
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(*v, 1);
}

TEST(BoundedQueue, ZeroCapacityHandsOverToAWaitingReceiver) {
  boundedQueue<item> q(0);
  std::optional<item> got;
  // While receive() waits, it raises waitingReceivers_ to 1, so hasRoom becomes 0 < 0 + 1 and a
  // send can go through.
  std::thread receiver([&] { got = q.receive(); });
  item v = std::make_unique<int>(7);
  // trySend succeeds only once the receiver is waiting; until then it reports full.
  sendResult r;
  while ((r = q.trySend(v)) == sendResult::full) std::this_thread::yield();
  EXPECT_EQ(r, sendResult::ok);
  receiver.join();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(**got, 7);
  // The receiver has gone: the next item has nowhere to go.
  item w = std::make_unique<int>(8);
  EXPECT_EQ(q.trySend(w), sendResult::full);
}

TEST(BoundedQueue, ZeroCapacitySendWaitsForTheReceiver) {
  boundedQueue<item> q(0);
  std::thread sender([&] {
    item v = std::make_unique<int>(3);
    // The sender blocks on notFull_ until receive() counts itself as waiting and calls notify_one,
    // whichever thread starts first.
    EXPECT_EQ(q.send(v), sendResult::ok);
  });
  auto got = q.receive();
  sender.join();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(**got, 3);
}

TEST(BoundedQueue, BufferedKeepsOrderAndRefusesWhenFull) {
  boundedQueue<item> q(2);
  for (int i = 1; i <= 2; ++i) {
    item v = std::make_unique<int>(i);
    ASSERT_EQ(q.trySend(v), sendResult::ok);
  }
  item extra = std::make_unique<int>(3);
  EXPECT_EQ(q.trySend(extra), sendResult::full);
  // Two items and capacity 2 give 2 < 2, which is false, so the timed send times out.
  EXPECT_EQ(q.sendUntil(extra, SteadyClock::now() + 10ms), sendResult::timedOut);
  EXPECT_EQ(**q.receive(), 1);
  // The receive above popped one item, so 1 < 2 and there is room again.
  EXPECT_EQ(q.trySend(extra), sendResult::ok);
  EXPECT_EQ(**q.receive(), 2);
  EXPECT_EQ(**q.receive(), 3);
}

TEST(BoundedQueue, CloseDrainsThenEnds) {
  boundedQueue<item> q(2);
  item v = std::make_unique<int>(1);
  ASSERT_EQ(q.trySend(v), sendResult::ok);
  q.close();
  item late = std::make_unique<int>(2);
  EXPECT_EQ(q.trySend(late), sendResult::closed);
  // On a closed queue the wait predicate is already true, and put() returns closed before it moves
  // the item.
  EXPECT_EQ(q.send(late), sendResult::closed);
  EXPECT_NE(late, nullptr);
  auto first = q.receive();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(**first, 1);
  EXPECT_FALSE(q.receive().has_value());
}

TEST(BoundedQueue, CloseWakesWaitingSenderAndReceiver) {
  boundedQueue<item> empty(0);
  // got starts with a value, so the later check proves that receive() wrote nullopt into it.
  std::optional<item> got = std::make_unique<int>(0);
  std::thread waitingReceiver([&] { got = empty.receive(); });
  boundedQueue<item> full(0);
  sendResult r = sendResult::ok;
  std::thread waitingSender([&] {
    item v = std::make_unique<int>(1);
    r = full.send(v);
  });
  // close() may run before either thread waits; the results are the same either way, because both
  // wait predicates test closed_.
  empty.close();
  full.close();
  waitingReceiver.join();
  waitingSender.join();
  EXPECT_FALSE(got.has_value());
  EXPECT_EQ(r, sendResult::closed);
}

TEST(OneShot, KeepsTheFirstValue) {
  oneShot<int> s;
  EXPECT_FALSE(s.waitUntil(SteadyClock::now() + 5ms));
  s.fire(1);
  s.fire(2);
  // wait_until checks the predicate before it waits, so a deadline of now still reports the
  // earlier fire.
  EXPECT_TRUE(s.waitUntil(SteadyClock::now()));
  EXPECT_EQ(s.wait(), 1);
}

}  // namespace
}  // namespace loglib
