// Serving MCP over Streamable HTTP: one endpoint path (kEndpoint) for POST, GET and
// DELETE, sessions named by Mcp-Session-Id, and every request judged by its bearer
// credential, which the program resolves to a caller with servers of its own.
//
// A POST carries one JSON-RPC message. A notification or a response is answered 202 with
// no body. A request is answered with application/json, unless a line about it (a
// request of ours such as elicitation, or a progress notification) comes before its
// response: then the answer becomes a text/event-stream with those lines, the response,
// and its end. initialize opens a session: its answer carries Mcp-Session-Id (128 random
// bits as hex). A GET opens the session's own event stream, where lines that belong to no
// request go (notifications/tools/list_changed); without one they are dropped. DELETE
// ends a session.
//
// Refusals, each with a short JSON-RPC error body (id null): an Origin neither allowed
// nor, on a loopback listener, the listener's own 403; on a loopback listener a Host that
// is not loopback (DNS rebinding) 403; no credential or
// one the program refuses 401 with WWW-Authenticate: Bearer; a session id of another
// caller, an unknown or an ended one 404 (the other caller's session goes on); a request
// other than initialize without a session id 400; an MCP-Protocol-Version that is not
// spoken 400 (it is never required); a body over kMaxHttpBody 413; more sessions than the
// cap 503. Headers, bodies, idle connections and slow readers are bounded by time. GET of
// kHealthPath answers 200 with no credential.
//
// Threads. A small fixed set serves the network (kNetworkThreads), whatever the number of
// connections and open streams; the sessions share one pool of workers for tool calls and
// resource reads; credentials are resolved on a pool of their own, since resolving may
// wait on the program's own requests, and sessions are closed there too, since closing
// waits for their calls. A session's messages are handled one at a time under its lock.
// No worker ever writes to a socket: each line goes to the mailbox of the exchange it
// belongs to, which the connection's coroutine drains.
//
// Serving ends when `ctx` is cancelled: the listener closes, requests in flight get up to
// `drain` to finish, and then every session is closed (its calls cancelled and waited
// for) before ServeHTTP returns success.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/logger.h"
#include "mcp/server.h"
#include "utilz/context.h"
#include "utilz/error.h"

namespace mcp {

inline constexpr std::string_view kEndpoint = "/mcp";
inline constexpr std::string_view kHealthPath = "/healthz";
inline constexpr size_t kMaxHttpBody = 4 << 20;
inline constexpr size_t kNetworkThreads = 2;

// Who sends a request, as the program judged its credential.
struct HttpCaller {
  // Names the credential without being it (a digest): a session answers only requests
  // whose caller has the key of the one that opened it.
  std::string key;
  // The server of a new session, chosen by what the client said of itself at initialize.
  // Called on a network thread: it must not wait.
  std::function<std::shared_ptr<Server>(const ClientInfo&)> serverFor;
};

// A credential refused, or one that cannot be judged now.
struct HttpRefusal {
  int status = 401;  // 401, or 503 when the program cannot judge it now
  std::string message;
};

using HttpJudgement = std::expected<HttpCaller, HttpRefusal>;

struct HttpOptions {
  std::string host = "127.0.0.1";  // a name or an address, without brackets
  uint16_t port = 0;               // 0: any free port (see onListening)
  // PEM files of the certificate chain and the key; both empty serves plain HTTP.
  std::string tlsCert, tlsKey;
  // Origin values accepted as they are written (scheme://host[:port]).
  std::vector<std::string> allowedOrigins;
  std::chrono::seconds sessionIdle{1800};
  size_t maxSessions = 10'000;
  std::chrono::milliseconds drain{10'000};
  size_t workers = 8;       // the shared pool of tool calls and reads
  size_t maxInFlight = 16;  // a session's calls and reads at once
  // Judges a bearer credential (empty when the request had none). Runs on the pool of
  // credentials, so it may wait on the network.
  std::function<HttpJudgement(const utilz::Context&, std::string_view bearer)> authenticate;
  // Judges a credential without waiting, when the program knows it already; nothing
  // sends the request on to `authenticate`. May be empty.
  std::function<std::optional<HttpJudgement>(std::string_view bearer)> known;
  ErrorLogger errorLogger;
  // Told the bound address's port once the listener accepts.
  std::function<void(uint16_t port)> onListening;
};

// Serves until `ctx` is cancelled; errors are those of setting up the listener (the
// address, the certificate or the key).
utilz::Status ServeHTTP(const utilz::Context& ctx, const HttpOptions& opts);

}  // namespace mcp
