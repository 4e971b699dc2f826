// Requests of this side to the client: each case scripts what the client does with the
// request (answer it, refuse it, stay silent, answer with a foreign id, answer late)
// and checks what the waiter got and every line this side sent.
#include "mcp/outbound.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "utilz/json.h"

namespace mcp {
namespace {

using namespace std::chrono_literals;
using utilz::Context;

// The lines the Outbound sent, for a client thread to wait on.
class Wire {
 public:
  // Outbound calls Send on whichever thread is in Call, and each line is appended to the shared
  // list under the lock.
  Outbound::Send Sender() {
    return [this](std::string l) { Send(std::move(l)); };
  }
  void Send(std::string line) {
    {
      std::lock_guard lock(mu_);
      lines_.push_back(std::move(line));
    }
    cv_.notify_all();
  }
  // Blocks until `n` lines were sent (at most 5 s).
  std::vector<std::string> Await(size_t n) {
    std::unique_lock lock(mu_);
    // Gives up after 5 s and returns what has arrived, so a missing line shows as a mismatch
    // instead of a hang.
    cv_.wait_for(lock, 5s, [&] { return lines_.size() >= n; });
    return lines_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
};

// The id is passed as JSON text: "1" is the integer and R"("1")" is a string.
jsonrpc::Response result(std::string id, std::string_view json) {
  return {std::move(id), *utilz::ParseJSON(json), {}};
}
jsonrpc::Response failure(std::string id, int code, std::string message) {
  return {std::move(id), {}, jsonrpc::RPCError{code, std::move(message), {}}};
}

// The exact line the first Call on a fresh Outbound sends; its id is 1 because ids start at 1.
constexpr std::string_view kRequest =
    R"({"jsonrpc":"2.0","id":1,"method":"elicitation/create","params":{"message":"ok?"}})";

// The cancellation expected for id 1, with the reason escaped by the same AppendJSONString that
// Outbound uses.
std::string cancelled(std::string_view reason) {
  std::string r;
  utilz::AppendJSONString(r, reason);
  return R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1,"reason":)" +
         r + "}}";
}

TEST(Outbound, WhatTheClientDoesWithTheRequest) {
  struct Case {
    std::string name;
    // Runs on the client's thread once the request was sent.
    std::function<void(Outbound&, const std::function<void()>& cancel)> client;
    std::string want;  // the result's JSON, or "error: <text>"
    std::vector<std::string> wantLines;
    // Left empty for cases whose client delivers nothing.
    std::vector<bool> delivered{};  // what each Deliver of the client returned
    std::optional<int> wantCode{};
  };
  std::vector<bool> got;
  // Records what each Deliver returned, in order, for comparison with `delivered`.
  auto deliver = [&got](Outbound& o, jsonrpc::Response r) {
    got.push_back(o.Deliver(std::move(r)));
  };
  const std::vector<Case> cases = {
      {"an answer is the result",
       [&](Outbound& o, auto&) { deliver(o, result("1", R"({"action":"accept"})")); },
       R"({"action":"accept"})",
       {std::string(kRequest)},
       {true}},
      {"a refusal is an error carrying the client's code",
       [&](Outbound& o, auto&) { deliver(o, failure("1", -32601, "Method not found")); },
       "error: the client answered elicitation/create with error -32601: Method not found",
       {std::string(kRequest)},
       {true},
       -32601},
      {"silence runs out and is cancelled at the client",
       [](Outbound&, auto&) {},
       "error: the client gave no answer in time",
       {std::string(kRequest), cancelled("the request timed out")}},
      {"foreign ids, a string for our integer among them, are not ours",
       [&](Outbound& o, auto&) {
         deliver(o, result("2", "{}"));
         // The JSON string "1" is not the integer 1 the request carried, so it is refused just
         // like id 2.
         deliver(o, result(R"("1")", "{}"));
       },
       "error: the client gave no answer in time",
       {std::string(kRequest), cancelled("the request timed out")},
       {false, false}},
      {"the waiter's context ends: cancelled at the client",
       [](Outbound&, auto& cancel) { cancel(); },
       "error: context canceled",
       {std::string(kRequest), cancelled("context canceled")}},
      {"closing wakes the waiter and cancels the request",
       [](Outbound& o, auto&) { o.Close(); },
       "error: context canceled",
       {std::string(kRequest), cancelled("context canceled")}},
      {"a second answer to the same id is dropped",
       [&](Outbound& o, auto&) {
         deliver(o, result("1", "1"));
         // The second answer is refused, and the result stays the first one, 1.
         deliver(o, result("1", "2"));
       },
       "1",
       {std::string(kRequest)},
       {true, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    got.clear();
    Wire wire;
    // A fresh Outbound for each case, so each request gets id 1 and matches kRequest.
    Outbound out;
    auto cc = Context::WithCancel(Context::Background());
    // The client thread waits until the request line is sent, which happens after the request is
    // registered, so its Deliver or cancel always finds a waiter.
    std::thread client([&] {
      wire.Await(1);
      c.client(out, cc.cancel);
    });
    // The 300 ms timeout bounds the cases where the client stays silent or answers with foreign
    // ids.
    auto r = out.Call(cc.ctx, "elicitation/create", R"({"message":"ok?"})", {.timeout = 300ms},
                      wire.Sender());
    client.join();
    cc.cancel();
    const std::string shown = r ? utilz::WriteJSON(*r) : "error: " + r.error().Text();
    EXPECT_EQ(shown, c.want);
    // By the time Call has returned, it has already sent the request and any cancellation, so this
    // Await returns at once.
    EXPECT_EQ(wire.Await(c.wantLines.size()), c.wantLines);
    EXPECT_EQ(got, c.delivered);
    if (c.wantCode) {
      ASSERT_FALSE(r.has_value());
      const auto* e = r.error().As<jsonrpc::RPCError>();
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->code, *c.wantCode);
    }
  }
}

// A 20 ms timeout lets the first call run out quickly.
TEST(Outbound, AnAnswerAfterTheWaiterGaveUpIsDropped) {
  Wire wire;
  Outbound out;
  auto r =
      out.Call(Context::Background(), "elicitation/create", "{}", {.timeout = 20ms}, wire.Sender());
  EXPECT_TRUE(!r && r.error().Is(ErrNoAnswer()));
  // Refused because Call erased id 1 when it gave up.
  EXPECT_FALSE(out.Deliver(result("1", "{}")));
  // The next request has an id of its own, so the stale answer cannot be taken for it.
  std::thread client([&] {
    // Three lines are the first request, its cancellation and the second request; the answer comes
    // only after the second request, which has id 2.
    wire.Await(3);
    out.Deliver(result("2", R"("fresh")"));
  });
  auto next =
      out.Call(Context::Background(), "elicitation/create", "{}", {.timeout = 5s}, wire.Sender());
  client.join();
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(utilz::WriteJSON(*next), R"("fresh")");
}

TEST(Outbound, WaitersDoNotBlockEachOtherAndTickWhileWaiting) {
  Wire wire;
  Outbound out;
  std::atomic<int> ticks{0};
  // Each thread fills its own slot; both are read only after the joins.
  std::optional<utilz::Result<boost::json::value>> first, second;
  std::thread a([&] {
    first = out.Call(Context::Background(), "m", "{}",
                     {.timeout = 5s, .tickEvery = 5ms, .tick = [&] { ++ticks; }}, wire.Sender());
  });
  wire.Await(1);
  std::thread b(
      [&] { second = out.Call(Context::Background(), "m", "{}", {.timeout = 5s}, wire.Sender()); });
  // Waiting for each request line before going on makes thread a's request id 1 and thread b's id
  // 2.
  wire.Await(2);
  // The later request is answered first; the earlier keeps waiting (and ticking).
  EXPECT_TRUE(out.Deliver(result("2", R"("second")")));
  b.join();
  while (ticks < 3) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(out.Deliver(result("1", R"("first")")));
  a.join();
  ASSERT_TRUE(first && *first && second && *second);
  EXPECT_EQ(utilz::WriteJSON(**first), R"("first")");
  EXPECT_EQ(utilz::WriteJSON(**second), R"("second")");
}

TEST(Outbound, AfterCloseNothingIsSent) {
  Wire wire;
  Outbound out;
  out.Close();
  // Call on a closed Outbound fails at once with ErrCanceled, before anything is sent.
  auto r = out.Call(Context::Background(), "m", "{}", {.timeout = 5s}, wire.Sender());
  EXPECT_TRUE(!r && utilz::IsCancellation(r.error()));
  // Await(0) returns at once, so this checks that no line went out.
  EXPECT_TRUE(wire.Await(0).empty());
}

}  // namespace
}  // namespace mcp
