// The two synchronisation pieces the asynchronous writer is built from: a bounded
// first-in-first-out queue that can be closed, and a one-shot signal that carries a
// value.
//
// boundedQueue has channel semantics. A capacity of zero is a rendezvous: a send only
// completes while a receiver is waiting for it, so the sender is held until the
// receiver is free. Sends come in three forms (waiting, waiting until a deadline, not
// waiting); an item that could not be sent stays with the caller, so it can go back to
// a pool. Receiving from a closed queue drains what is left before it reports the end.
//
// Thread-safety: every operation may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

namespace loglib {

using SteadyClock = std::chrono::steady_clock;

enum class sendResult { ok, full, timedOut, closed };

template <class T>
class boundedQueue {
 public:
  explicit boundedQueue(size_t capacity) : capacity_(capacity) {}
  boundedQueue(const boundedQueue&) = delete;
  boundedQueue& operator=(const boundedQueue&) = delete;

  // Waits as long as it takes; `v` is moved from only on ok.
  sendResult send(T& v) {
    std::unique_lock lk(mu_);
    notFull_.wait(lk, [&] { return closed_ || hasRoom(); });
    return put(v);
  }

  sendResult sendUntil(T& v, SteadyClock::time_point deadline) {
    std::unique_lock lk(mu_);
    if (!notFull_.wait_until(lk, deadline, [&] { return closed_ || hasRoom(); })) {
      return sendResult::timedOut;
    }
    return put(v);
  }

  sendResult trySend(T& v) {
    std::lock_guard lk(mu_);
    if (!closed_ && !hasRoom()) return sendResult::full;
    return put(v);
  }

  // The oldest item; empty once the queue is closed and drained.
  std::optional<T> receive() {
    std::unique_lock lk(mu_);
    if (items_.empty() && !closed_) {
      // A waiting receiver is what makes room in a zero-capacity queue.
      ++waitingReceivers_;
      notFull_.notify_one();
      notEmpty_.wait(lk, [&] { return !items_.empty() || closed_; });
      --waitingReceivers_;
    }
    if (items_.empty()) return std::nullopt;
    std::optional<T> v(std::move(items_.front()));
    items_.pop_front();
    notFull_.notify_one();
    return v;
  }

  // Later sends fail with closed; items already queued are still received.
  void close() {
    std::lock_guard lk(mu_);
    closed_ = true;
    notFull_.notify_all();
    notEmpty_.notify_all();
  }

 private:
  // Every waiting receiver lends one slot, so with capacity zero an item is only ever
  // queued when someone is already there to take it.
  bool hasRoom() const { return items_.size() < capacity_ + waitingReceivers_; }

  sendResult put(T& v) {
    if (closed_) return sendResult::closed;
    items_.push_back(std::move(v));
    notEmpty_.notify_one();
    return sendResult::ok;
  }

  const size_t capacity_;
  std::mutex mu_;
  std::condition_variable notFull_;
  std::condition_variable notEmpty_;
  std::deque<T> items_;
  size_t waitingReceivers_ = 0;
  bool closed_ = false;
};

// Fired once with a value; any number of threads may wait for it, with or without a
// deadline. A second fire is ignored, so the first value is the one everyone sees.
template <class T = std::monostate>
class oneShot {
 public:
  void fire(T v = T{}) {
    std::lock_guard lk(mu_);
    if (value_) return;
    value_.emplace(std::move(v));
    cv_.notify_all();
  }

  bool waitUntil(SteadyClock::time_point deadline) {
    std::unique_lock lk(mu_);
    return cv_.wait_until(lk, deadline, [&] { return value_.has_value(); });
  }

  T wait() {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return value_.has_value(); });
    return *value_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<T> value_;
};

}  // namespace loglib
