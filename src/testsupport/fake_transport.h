// An in-memory console for the tests of everything above the REST client: it records
// each request as the console would read it and answers from a script, so a test of the
// call path, the confirmation flow, the drift check or the resources needs no server,
// no TLS and no logger. The libcurl client's own tests and the end-to-end suites keep
// the real loopback servers.
//
// Thread-safe: Do may run on any number of threads at once (the script is called under
// the fake's lock, one request at a time).
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/client.h"

namespace testsupport {

// One request as it would reach the console.
struct Sent {
  std::string method{};
  std::string route{};  // below /api/v1
  std::string query{};  // as the client encodes it, dryRun=true included
  std::string body{};   // compact JSON as the client sends it; empty for none
  std::string ifMatch{};
  std::string idempotencyKey{};
  bool noAuth = false;

  bool operator==(const Sent&) const = default;
};

// A scripted answer: a status, headers and a body, or no answer at all.
struct Answer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers{};
  std::string body{};
  // Set: no answer arrives, and Do fails with a TransportError with this cause.
  std::optional<std::string> transportError{};
};

class FakeTransport final : public client::Transport {
 public:
  using Script = std::function<Answer(const Sent&)>;

  // Without a script every request is answered 200 with an empty JSON object.
  explicit FakeTransport(Script script = nullptr) : script_(std::move(script)) {}

  void SetScript(Script script);
  // The requests made since the last Take, in order.
  std::vector<Sent> Take();

  // As the client does: an answer from 400 on comes with its APIError; a Reader gets the
  // body of an answer below 400 in pieces; a done context fails before anything is sent.
  client::DoResult Do(const utilz::Context& ctx, std::string_view method, std::string_view route,
                      const client::Request& req) const override;

 private:
  mutable std::mutex mu_;
  Script script_;
  mutable std::vector<Sent> sent_;
};

}  // namespace testsupport
