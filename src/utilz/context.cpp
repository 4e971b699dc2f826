/*
 * Implements cancellation as a tree of shared State objects. Each child registers a callback on
 * its parent that finishes the child with the parent's reason, and each cancel function finishes
 * its own state. A state is finished at most once, under its mutex; finishing wakes the waiters on
 * cv and runs the collected callbacks. Deadlines have no timer: check(), reached through Err and
 * WaitFor, completes a state whose deadline has passed.
 */
#include "utilz/context.h"

#include <algorithm>
#include <utility>

namespace utilz {

// A function-local static gives one shared Error node, so Is can match it by identity through any
// number of wraps.
const Error& ErrCanceled() {
  static const Error e("context canceled");
  return e;
}

const Error& ErrDeadlineExceeded() {
  static const Error e("context deadline exceeded");
  return e;
}

bool IsCancellation(const Error& err) {
  return err.Is(ErrCanceled()) || err.Is(ErrDeadlineExceeded());
}

struct Context::State : std::enable_shared_from_this<State> {
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  std::optional<Error> err;
  std::optional<Clock::time_point> deadline;
  uint64_t nextId = 1;
  std::vector<std::pair<uint64_t, std::function<void()>>> callbacks;
  std::shared_ptr<State> parent;
  uint64_t parentRegistration = 0;
  // False only for the background context, which nothing can cancel: children do not
  // register with it, so it never collects callbacks.
  bool cancellable = true;

  // Marks the state done with `why` and runs the callbacks, outside the lock.
  void finish(const Error& why) {
    std::vector<std::pair<uint64_t, std::function<void()>>> run;
    {
      std::lock_guard lock(mu);
      // A second finish, such as a cancel after the deadline fired, changes nothing, so the first
      // reason sticks and callbacks run once.
      if (err) return;
      err = why;
      // Callbacks are moved out and run after the lock is released, so one that calls Err or
      // OnDone on this context does not deadlock.
      run.swap(callbacks);
    }
    cv.notify_all();
    for (auto& [id, fn] : run) fn();
    // Detach from the parent so a long-lived parent does not collect dead children.
    if (parent && parentRegistration) {
      // Only the parent's lock is held here, never both locks at once. If the parent's finish
      // caused this one, its callbacks were already swapped out and nothing is found.
      std::lock_guard lock(parent->mu);
      auto& cbs = parent->callbacks;
      cbs.erase(std::remove_if(cbs.begin(), cbs.end(),
                               [&](const auto& p) { return p.first == parentRegistration; }),
                cbs.end());
    }
  }

  // Checks the deadline lazily: whoever looks after it has passed completes the state.
  std::optional<Error> check() {
    {
      std::lock_guard lock(mu);
      if (err) return err;
      if (!deadline || Clock::now() < *deadline) return std::nullopt;
    }
    finish(ErrDeadlineExceeded());
    std::lock_guard lock(mu);
    return err;
  }
};

Context Context::Background() {
  static const std::shared_ptr<State> bg = [] {
    auto s = std::make_shared<State>();
    s->cancellable = false;
    return s;
  }();
  return Context(bg);
}

Context::WithCancelResult Context::WithDeadline(const Context& parent, Clock::time_point deadline) {
  auto s = std::make_shared<State>();
  s->deadline = deadline;
  // The child never outlives its parent's deadline: a 10s child of a 30ms parent takes the
  // parent's deadline.
  if (auto pd = parent.Deadline(); pd && *pd < deadline) s->deadline = *pd;
  std::weak_ptr<State> weak = s;
  if (parent.s_->cancellable) {
    s->parent = parent.s_;
    // The child is held only weakly, so the parent's list does not keep it alive. Reading the
    // parent's err lets a child of an expired parent report ErrDeadlineExceeded. If the parent is
    // already done, OnDone runs this at once and returns 0, which skips the detach in finish.
    s->parentRegistration = parent.OnDone([weak, p = parent.s_] {
      if (auto child = weak.lock()) {
        std::optional<Error> why;
        {
          std::lock_guard lock(p->mu);
          why = p->err;
        }
        child->finish(why.value_or(ErrCanceled()));
      }
    });
  }
  Context ctx(s);
  return {ctx, [weak] {
            if (auto st = weak.lock()) st->finish(ErrCanceled());
          }};
}

Context::WithCancelResult Context::WithCancel(const Context& parent) {
  // time_point::max stands for no deadline, and Deadline() hides it.
  return WithDeadline(parent, Clock::time_point::max());
}

Context::WithCancelResult Context::WithTimeout(const Context& parent, Clock::duration timeout) {
  return WithDeadline(parent, Clock::now() + timeout);
}

std::optional<Error> Context::Err() const {
  return s_->check();
}

std::optional<Clock::time_point> Context::Deadline() const {
  std::lock_guard lock(s_->mu);
  if (s_->deadline && *s_->deadline != Clock::time_point::max()) return s_->deadline;
  return std::nullopt;
}

bool Context::WaitFor(Clock::duration timeout) const {
  const auto until = Clock::now() + timeout;
  for (;;) {
    if (s_->check()) return true;
    std::unique_lock lock(s_->mu);
    auto wake = until;
    // Waking at the deadline as well as at `until` lets the next pass's check() complete an expiry
    // that nothing else would signal.
    if (s_->deadline && *s_->deadline < wake) wake = *s_->deadline;
    if (s_->err) return true;
    if (Clock::now() >= until) return false;
    s_->cv.wait_until(lock, wake);
    if (s_->err) return true;
    // If `until` has passed and the deadline has passed too, the loop runs once more so that
    // check() finishes the state and true is returned.
    if (Clock::now() >= until && !(s_->deadline && Clock::now() >= *s_->deadline)) return false;
  }
}

void Context::Wait() const {
  while (!WaitFor(std::chrono::hours(24))) {
  }
}

uint64_t Context::OnDone(std::function<void()> fn) const {
  {
    std::lock_guard lock(s_->mu);
    if (!s_->err) {
      // Ids start at 1, so 0 means the callback has already run and there is nothing to
      // unregister.
      const uint64_t id = s_->nextId++;
      s_->callbacks.emplace_back(id, std::move(fn));
      return id;
    }
  }
  fn();
  return 0;
}

void Context::Unregister(uint64_t id) const {
  std::lock_guard lock(s_->mu);
  auto& cbs = s_->callbacks;
  cbs.erase(std::remove_if(cbs.begin(), cbs.end(), [&](const auto& p) { return p.first == id; }),
            cbs.end());
}

}  // namespace utilz
