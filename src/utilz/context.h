// Cancellation contexts, shared by every module that waits: a context is cancelled
// explicitly, by its deadline, or when its parent is; children see their parent's
// cancellation at once. Err() tells why (ErrCanceled or ErrDeadlineExceeded, identity
// comparable with Error::Is). Callbacks registered with OnDone run once, on the thread
// that cancels (or, for a deadline, on the first waiter that notices it), and must not
// block.
//
// Thread-safety: every operation may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "utilz/error.h"

namespace utilz {

using Clock = std::chrono::steady_clock;

// "context canceled" and "context deadline exceeded".
const Error& ErrCanceled();
const Error& ErrDeadlineExceeded();
// Whether the error is, or wraps, one of the two above.
bool IsCancellation(const Error& err);

class Context {
 public:
  // A context that is never cancelled.
  static Context Background();

  // A child that can be cancelled with the returned function (idempotent, callable from
  // any thread); cancelling the parent cancels the child.
  struct WithCancelResult;
  static WithCancelResult WithCancel(const Context& parent);
  static WithCancelResult WithTimeout(const Context& parent, Clock::duration timeout);
  static WithCancelResult WithDeadline(const Context& parent, Clock::time_point deadline);

  // Empty while the context is live; the reason once it is done.
  std::optional<Error> Err() const;
  bool Done() const { return Err().has_value(); }
  // The deadline in force (the nearest of this context's and its ancestors').
  std::optional<Clock::time_point> Deadline() const;

  // Blocks until the context is done or `timeout` has passed; true when done.
  bool WaitFor(Clock::duration timeout) const;
  void Wait() const;

  // Runs `fn` once when the context is done (at once if it already is). The returned
  // id removes the callback with Unregister before it has run.
  uint64_t OnDone(std::function<void()> fn) const;
  void Unregister(uint64_t id) const;

  struct State;

 private:
  explicit Context(std::shared_ptr<State> s) : s_(std::move(s)) {}
  std::shared_ptr<State> s_;
};

struct Context::WithCancelResult {
  Context ctx;
  std::function<void()> cancel;
};

// Cancels the context when the scope ends.
class CancelGuard {
 public:
  explicit CancelGuard(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
  ~CancelGuard() {
    if (cancel_) cancel_();
  }
  CancelGuard(const CancelGuard&) = delete;
  CancelGuard& operator=(const CancelGuard&) = delete;

 private:
  std::function<void()> cancel_;
};

}  // namespace utilz
