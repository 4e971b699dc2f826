// The console: everything the sandbox answers below /api/v1, served generically for
// every operation of the API description from the in-memory store, with the console's
// rules around it (tokens and scopes, the write contract of dry runs, entity tags and
// idempotency keys, validation of bodies), plus the state the control channel changes
// (tokens, the openapi switch, faults) and the log of the requests it answered.
//
// Owns the store, the tokens and the faults; reads the route table, which must outlive
// it. Thread-safe: the HTTP server's workers call Handle at the same time, and one lock
// guards all state; nothing waits while holding it.
#pragma once

#include <boost/json.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sandbox/reasons.h"
#include "sandbox/routes.h"
#include "sandbox/sample.h"
#include "sandbox/store.h"
#include "sandbox/tokens.h"
#include "sandbox/wire.h"
#include "utilz/error.h"

namespace sandbox {

namespace json = boost::json;

struct ConsoleOptions {
  std::vector<Token> tokens;
  // The policy setting automationTokens.serveOpenApi of the global configuration.
  bool serveOpenApi = true;
  // The bytes GET /openapi.json serves while it is on; empty: the pinned document.
  std::string openapiDocument;
  // Makes the seeded data; the same seed gives the same objects.
  uint64_t seed = 1;
  // How many users the virtual site ftp-eu starts with.
  int users = 120;
  std::function<utilz::SystemTime()> now = [] { return std::chrono::system_clock::now(); };
};

// An answer the control channel asks for instead of the console's own:
//   slow      the console's answer, after delayMs
//   cut       a 200 that promises a long body and ends the connection after a few bytes
//   reset     the same, ending it with a TCP reset (over HTTPS; a cut over plain HTTP)
//   garbage   a 200 whose body is no JSON at all
//   redirect  a 302 to `location`
//   status    `status` with the console's error body for it
struct Fault {
  enum Mode { Slow, Cut, Reset, Garbage, Redirect, Status };
  int id = 0;
  std::string method;  // empty: any method
  std::string path;    // below /api/v1; a final "*" matches any path that begins so
  Mode mode = Slow;
  int delayMs = 0;   // Slow: the wait before the console answers
  int status = 503;  // Status: the status answered, with an error body
  std::string location = "https://127.0.0.1:1/moved";  // Redirect: the 302's Location
  int times = 0;  // how many requests it still applies to; 0: every one

  json::object ToJSON() const;
};
utilz::Result<Fault> FaultFromJSON(const json::value& v);

// One line of the request log: what the program sent and what it got.
struct RequestRecord {
  std::string method;
  std::string path;   // as sent, below the host
  std::string query;  // as sent, without "?"
  bool authorization = false;
  std::string ifMatch;
  std::string idempotencyKey;
  std::string userAgent;
  int status = 0;

  json::object ToJSON() const;
};

class Console {
 public:
  Console(const Routes& routes, ConsoleOptions opts);
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // The answer to one request of the management API.
  WireResponse Handle(const WireRequest& req);

  // The fault that applies to this request, if any (counting it as used).
  std::optional<Fault> TakeFault(std::string_view method, std::string_view apiPath);

  // For the control channel.
  std::vector<Token> Tokens() const;
  utilz::Status PutToken(Token t);
  utilz::Status ChangeToken(std::string_view id, const json::object& patch);
  utilz::Status RevokeToken(std::string_view id);
  bool ServeOpenApi() const;
  void SetServeOpenApi(bool on);
  // Serves `bytes` at /openapi.json; empty: the pinned document again.
  void SetOpenApiDocument(std::string bytes);
  // The object at `path` (below /api/v1) in the space of `vsite` (Admin API paths; empty
  // for the others), with its entity tag.
  utilz::Result<std::pair<json::object, std::string>> ReadObject(std::string_view vsite,
                                                                 std::string_view path);
  // Merges `patch` into that object, as if someone else had changed it; a new tag.
  utilz::Result<std::pair<json::object, std::string>> ChangeObject(std::string_view vsite,
                                                                   std::string_view path,
                                                                   const json::object& patch);
  utilz::Status RemoveObject(std::string_view vsite, std::string_view path);
  // Makes the collection at `path` hold exactly `count` items, adding sample ones.
  utilz::Result<size_t> FillCollection(std::string_view vsite, std::string_view path, size_t count);
  int AddFault(Fault f);
  std::vector<Fault> Faults() const;
  void ClearFaults();
  std::vector<RequestRecord> Requests() const;
  void ClearRequests();
  // Back to the state of start-up: seeded data, the first tokens, no faults, no log.
  void Reset();

  // The space and concrete key of a path, for the control channel and tests.
  const Routes& routes() const { return routes_; }

 private:
  struct Call;   // one request on its way through the engine
  struct Place;  // a concrete object or collection in the store

  WireResponse handle(const WireRequest& req, std::string_view requestId);
  WireResponse dispatch(Call& c);
  WireResponse list(Call& c);
  WireResponse create(Call& c);
  WireResponse clear(Call& c);
  WireResponse read(Call& c);
  WireResponse write(Call& c);
  WireResponse remove(Call& c);
  WireResponse action(Call& c);
  WireResponse answerOpenApi(Call& c);

  std::optional<Refusal> checkQuery(Call& c);
  std::optional<Refusal> checkPathParams(Call& c);
  std::optional<Refusal> checkParents(Call& c);
  std::optional<Refusal> checkIfMatch(Call& c, const Object& target);
  std::optional<Refusal> checkNameTaken(Call& c, const json::object& candidate,
                                        std::string_view ownKey);

  Items& items(std::string_view space, const std::string& path, const Collection& col);
  Object* document(std::string_view space, const std::string& path, const Route& read);
  std::string newKey(Items& items, const Collection& col, std::string_view space,
                     const std::string& path);
  // The key a new item gets; `take` uses it up, otherwise it is only foretold (a dry run).
  std::string keyFor(Items& items, const Collection& col, std::string_view space,
                     const std::string& path, const json::value* body, bool take);
  void insert(Items& items, const Collection& col, const std::string& key, json::object value);
  // A new item of `col` from a request body: on `base` (a copy's source) or on the
  // schema's defaults, with the members only the server writes.
  json::object freshItem(const Route& route, const Collection& col, const json::object* base,
                         const json::value& body, const std::string& key, utilz::SystemTime now);
  // The stored object the route works on (its target), and its schema; nullptr when the
  // route has none or it does not exist.
  Object* targetOf(Call& c, const json::object** schema);
  // The object at the API path `path` of the control channel; the caller holds mu_.
  utilz::Result<Object*> objectAt(std::string_view vsite, std::string_view path);
  // The text answer of a route whose success is not JSON (an event stream, a CSV export,
  // a file).
  WireResponse textAnswer(Call& c);
  void seed();
  Sampler sampler(std::string_view space, std::string_view path) const;

  const Routes& routes_;
  const ConsoleOptions initial_;
  mutable std::mutex mu_;
  ConsoleOptions opts_;
  Store store_;
  std::vector<Fault> faults_;
  int nextFault_ = 1;
  std::deque<RequestRecord> log_;
  uint64_t requests_ = 0;
  const utilz::SystemTime started_;
};

}  // namespace sandbox
