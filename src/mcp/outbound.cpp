/*
 * Matches requests this side sends with the responses the reader hands back. Call registers a
 * Pending under a fresh integer id and sends the request. It then waits on the shared condition
 * variable until Deliver fills its Pending, the context ends, Close runs, or the deadline passes.
 * On giving up, Call removes its entry and sends notifications/cancelled. Deliver and Close change
 * only the map and the flag under the mutex, then wake every waiter, and each waiter checks its
 * own Pending.
 */
#include "mcp/outbound.h"

#include <algorithm>

#include "utilz/format.h"
#include "utilz/json.h"

namespace mcp {

// A function-local static, so every caller gets the same object to compare with Is.
const utilz::Error& ErrNoAnswer() {
  static const utilz::Error e("the client gave no answer in time");
  return e;
}

Outbound::~Outbound() {
  Close();
}

void Outbound::Close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  // Notified after the lock is released, so woken waiters do not immediately block on mu_.
  cv_.notify_all();
}

namespace {

// The id text goes in unquoted, so the client sees the same integer it was sent. For id 3 and
// reason "context canceled", the params are {"requestId":3,"reason":"context canceled"}.
std::string cancelled(const std::string& idText, std::string_view reason) {
  std::string params = R"({"requestId":)";
  params.append(idText).append(R"(,"reason":)");
  utilz::AppendJSONString(params, reason);
  params.push_back('}');
  return jsonrpc::EncodeNotification("notifications/cancelled", params);
}

}  // namespace

utilz::Result<boost::json::value> Outbound::Call(const utilz::Context& ctx, std::string_view method,
                                                 std::string_view paramsJSON, const Wait& w,
                                                 const Send& send) {
  using Clock = std::chrono::steady_clock;
  auto pending = std::make_shared<Pending>();
  std::string idText;
  {
    std::lock_guard lock(mu_);
    if (closed_) return utilz::Fail(utilz::ErrCanceled());
    // Integers of our own: a client echoes them as they are, and they never collide with
    // the string ids some clients use for theirs (which are not ours to match anyway).
    idText = std::to_string(nextID_++);
    pending_.emplace(idText, pending);
  }
  // Registered before the request goes out, so an answer can never find nobody waiting.
  send(jsonrpc::EncodeRequest(idText, method, paramsJSON));

  // The callback takes mu_ before notifying. Without the lock, the notify could fall between a
  // waiter's predicate check and its sleep, and the waiter would miss it.
  const uint64_t onDone = ctx.OnDone([this] {
    std::lock_guard lock(mu_);
    cv_.notify_all();
  });
  const auto deadline = Clock::now() + w.timeout;
  // Ticking needs both a callback and a positive interval; otherwise each wait runs straight to
  // the deadline.
  const bool ticking = w.tick && w.tickEvery > Clock::duration::zero();
  auto nextTick = Clock::now() + w.tickEvery;

  std::optional<utilz::Error> gaveUp;
  std::optional<jsonrpc::Response> answer;
  std::unique_lock lock(mu_);
  for (;;) {
    // With a 5 s timeout and a 5 ms tickEvery, the waiter wakes every 5 ms to tick until the
    // answer or the deadline.
    const auto until = ticking ? std::min(deadline, nextTick) : deadline;
    cv_.wait_until(lock, until,
                   [&] { return pending->response.has_value() || closed_ || ctx.Done(); });
    // An answer is checked first, so it wins over a cancel, a close or a timeout that happens at
    // the same moment.
    if (pending->response) {
      answer = std::move(pending->response);
      break;
    }
    // When several conditions hold at once, this order decides the error: the context's error
    // first, then close, then the timeout.
    if (auto err = ctx.Err()) {
      gaveUp = *err;
    } else if (closed_) {
      gaveUp = utilz::ErrCanceled();
    } else if (Clock::now() >= deadline) {
      gaveUp = ErrNoAnswer();
    }
    if (gaveUp) break;
    if (ticking && Clock::now() >= nextTick) {
      // nextTick advances in fixed steps from the start, not from the time the tick ran. The tick
      // runs unlocked so that Deliver and other waiters are not held up while it runs.
      nextTick += w.tickEvery;
      lock.unlock();
      w.tick();
      lock.lock();
    }
  }
  // The entry is erased before the cancellation is sent, so a late answer for this id finds no
  // entry and Deliver returns false.
  pending_.erase(idText);
  lock.unlock();
  ctx.Unregister(onDone);

  if (gaveUp) {
    send(cancelled(idText, gaveUp->Is(ErrNoAnswer()) ? "the request timed out" : gaveUp->Text()));
    return utilz::Fail(*gaveUp);
  }
  if (answer->error) {
    const jsonrpc::RPCError& e = *answer->error;
    // The RPCError rides along as the payload, so callers can read its code through
    // As<jsonrpc::RPCError>.
    return utilz::Fail(utilz::Error::WithPayload(
        utilz::Format("the client answered %s with error %d: %s", method, e.code, e.message), e));
  }
  return std::move(*answer->result);
}

bool Outbound::Deliver(jsonrpc::Response response) {
  {
    std::lock_guard lock(mu_);
    auto it = pending_.find(response.idText);
    // Rejects an unknown id and also a second answer to an id already answered; the first answer
    // is kept.
    if (it == pending_.end() || it->second->response) return false;
    it->second->response = std::move(response);
  }
  cv_.notify_all();
  return true;
}

}  // namespace mcp
