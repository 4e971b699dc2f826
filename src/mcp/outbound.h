// Requests this side sends to the client (elicitation, for one): ids of their own, each
// response matched to the request waiting for it, a time limit, and cancellation both
// ways. A request whose waiter gave up (its context ended, its time ran out) is
// cancelled towards the client with notifications/cancelled, and a response that comes
// for it later, or for an id this side never used, is dropped.
//
// Threads: Call blocks the thread that makes the request (a tool handler's worker) and
// nothing else; Deliver runs on the reader and never blocks on a waiter; Close may run
// on any thread. A call's send function runs outside the lock, on the thread of Call
// (the request and its cancellation); so do the waiter's ticks.
#pragma once

#include <boost/json.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "mcp/jsonrpc.h"
#include "utilz/context.h"
#include "utilz/error.h"

namespace mcp {

// "the client gave no answer in time": the payload-free sentinel of a request whose time
// ran out (identity comparable with Error::Is).
const utilz::Error& ErrNoAnswer();

class Outbound {
 public:
  using Send = std::function<void(std::string line)>;
  Outbound() = default;
  ~Outbound();
  Outbound(const Outbound&) = delete;
  Outbound& operator=(const Outbound&) = delete;

  struct Wait {
    std::chrono::steady_clock::duration timeout{};
    // While waiting, `tick` runs every `tickEvery` (when both are set).
    std::chrono::steady_clock::duration tickEvery{};
    std::function<void()> tick{};
  };

  // Sends the request `method` with `paramsJSON` (one JSON object) through `send`, which
  // also carries its cancellation, and waits for its answer. Returns the result member; the
  // client's error as an error carrying the jsonrpc::RPCError; ErrNoAnswer after `w.timeout`; the
  // context's error when `ctx` ends first; ErrCanceled once closed. The last three cancel the
  // request at the client.
  utilz::Result<boost::json::value> Call(const utilz::Context& ctx, std::string_view method,
                                         std::string_view paramsJSON, const Wait& w,
                                         const Send& send);

  // Reader: a response came. False when no request waits for it; it is then dropped.
  bool Deliver(jsonrpc::Response response);

  // Wakes every waiter (each returns ErrCanceled and cancels its request) and refuses
  // further requests.
  void Close();

 private:
  struct Pending {
    std::optional<jsonrpc::Response> response;
  };

  std::mutex mu_;
  std::condition_variable cv_;
  uint64_t nextID_ = 1;
  bool closed_ = false;
  std::map<std::string, std::shared_ptr<Pending>, std::less<>> pending_;  // by id text
};

}  // namespace mcp
