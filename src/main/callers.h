// The callers of the HTTP listener: each automation token that reaches it is judged once
// by reading its scope from the console, and then served with state of its own: a REST
// client with its connections, the scope, and one MCP server with its registry per way
// of confirming that its sessions asked for (made on first use, sharing the client and
// the scope). What every caller shares (the plane, the read-only flag, the catalog rows
// the drift check and the tool filters kept, the presentation, the confirmation mode and
// key) is fixed at construction.
//
// A token is known by its SHA-256 digest only: the digest names its state, is the
// caller's key and is all a refusal is remembered by. No log line, error or answer made
// here holds a token. A token the console refuses, or one of the other plane, is refused
// again for kRefusedFor without asking the console, and so is one the console refuses on
// a refresh, whose state goes at once; scope reads overall (new tokens and refreshes)
// draw on one token bucket. A token's state goes once unused for kIdle, or, beyond
// kMaxCallers states, least recently used first, but never while a session holds one of
// its servers.
//
// Calls client (through the transport factory), tools (scope, registry, resources),
// mcp (servers) and loglib.
//
// Threads. Judge runs on the HTTP listener's pool of credentials and may wait on the
// console; Known and the servers' choice (HttpCaller::serverFor) run on its network
// threads and never wait on the network; Run is the one refresh loop of all tokens, on a
// thread of its own; the registries' 403 hooks run on the tool workers. mu_ guards the
// maps, the bucket and every state's bookkeeping and is never held across a request or
// while a state's lock is taken; a state's own lock guards its scope and servers and is
// held while a refresh applies a scope to them (its lock first, the registry's second).
// The Callers must outlive every session and every HttpCaller it handed out.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "client/client.h"
#include "loglib/loglib.h"
#include "main/report.h"
#include "mcp/http.h"
#include "mcp/server.h"
#include "tooldef/tooldef.h"
#include "tools/confirm.h"
#include "tools/registry.h"
#include "tools/scopes.h"
#include "utilz/context.h"
#include "utilz/error.h"

namespace bvmain {

// A REST client acting with `token`.
using TransportFactory =
    std::function<utilz::Result<std::shared_ptr<const client::Transport>>(std::string_view token)>;

// What every caller of the listener shares.
struct CallerSettings {
  std::string plane;  // "sa" or "adm"
  bool readOnly = false;
  // The rows the drift check and the tool filters kept.
  std::vector<tooldef::ToolDef> rows{};
  tools::Presentation presentation{};
  InstructionOptions told{};      // the confirmation member is set per server
  std::string confirm = "token";  // "token", "human" or "auto"
  std::string name, version;      // of the MCP servers
  TransportFactory transport{};
};

// The texts of the refusals (the HTTP layer wraps them in its JSON-RPC error body).
inline constexpr std::string_view kNoCredential =
    "no credential: send Authorization: Bearer with an automation token";
inline constexpr std::string_view kNotAToken = "the credential is not an automation token";
inline constexpr std::string_view kRefusedToken =
    "the console does not accept this automation token for this plane";
inline constexpr std::string_view kTooManyNew =
    "too many new credentials at once; try again shortly";
inline constexpr std::string_view kCannotJudge =
    "the console cannot be asked about the credential now; try again shortly";

class Callers {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr std::chrono::seconds kRefusedFor{30};
  static constexpr std::chrono::minutes kIdle{15};
  static constexpr size_t kMaxCallers = 256;
  static constexpr size_t kMaxRefused = 10'000;
  // The scope-read bucket: kScopeBurst at once, then kScopeReadsPerSecond.
  static constexpr double kScopeReadsPerSecond = 4;
  static constexpr size_t kScopeBurst = 8;
  static constexpr std::chrono::seconds kScopeDeadline{20};
  // The loop looks for idle states at least this often.
  static constexpr std::chrono::minutes kSweep{1};

  // `confirmer` holds the process's confirmation key; each caller's is bound to its token.
  Callers(CallerSettings settings, tools::Confirmer confirmer, loglib::Logger& log);
  ~Callers();
  Callers(const Callers&) = delete;
  Callers& operator=(const Callers&) = delete;

  // The judgement of a bearer credential (empty: none was sent): the caller of a known
  // token at once; a new one after reading its scope (concurrent judgements of one new
  // token share that read). 401 for no credential, one that is not an automation token
  // and one the console refuses or that belongs to the other plane; 503 when the bucket
  // is empty or the console cannot be asked.
  mcp::HttpJudgement Judge(const utilz::Context& ctx, std::string_view bearer);
  // The judgement without waiting: a live token's caller, a refusal that needs no
  // console; nothing when only Judge can tell. A live token counts as used.
  std::optional<mcp::HttpJudgement> Known(std::string_view bearer);

  // Refreshes every token's scope each Registry::kTick and soon after one of its calls is
  // refused with 403 (at the earliest Registry::kWakeSpacing after its last read), applying it
  // to all of the token's servers, and drops idle states; returns when `ctx` is
  // cancelled. Run it on one thread.
  void Run(const utilz::Context& ctx);
  // One round of Run: the refreshes due now, as the bucket allows, and the idle states
  // dropped. Returns when the next round is due: the next refresh, the bucket's next read
  // for one left waiting, or the next look for idle states.
  Clock::time_point RefreshDue(const utilz::Context& ctx);

  // The number of token states.
  size_t Size() const;

  // Test seams: the clock of every time limit here, and the cap of states.
  void setClock(std::function<Clock::time_point()> now);
  void setMaxCallers(size_t n);

 private:
  struct State;
  struct Pending;

  std::shared_ptr<mcp::Server> serverFor(const std::shared_ptr<State>& state,
                                         const mcp::ClientInfo& client);
  mcp::Server& variant(State& s, tools::Confirmation by);
  mcp::HttpCaller callerOf(const std::shared_ptr<State>& state);
  std::expected<std::shared_ptr<State>, mcp::HttpRefusal> admit(const utilz::Context& ctx,
                                                                std::string_view bearer,
                                                                const std::string& key);
  void refresh(const utilz::Context& ctx, const std::shared_ptr<State>& state);
  void wake(State& s);

  // Under mu_.
  bool refusedLocked(const std::string& key, Clock::time_point now);
  void refuseLocked(const std::string& key, Clock::time_point now);
  bool takeReadLocked(Clock::time_point now);
  Clock::time_point readAvailableLocked(Clock::time_point now) const;
  // These hand back what they dropped, to be destroyed outside the lock.
  std::vector<std::shared_ptr<State>> dropIdleLocked(Clock::time_point now);
  std::vector<std::shared_ptr<State>> makeRoomLocked();

  const CallerSettings settings_;
  const tools::Confirmer confirmer_;
  loglib::Logger& log_;
  std::function<Clock::time_point()> now_;
  size_t maxCallers_ = kMaxCallers;

  mutable std::mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<State>> states_;
  std::unordered_map<std::string, std::shared_ptr<Pending>> pending_;
  std::condition_variable pendingCv_;
  // Refused digests with the end of their refusal, and the same in the order made (which
  // is the order of their ends), to forget the oldest first.
  std::unordered_map<std::string, Clock::time_point> refused_;
  std::deque<std::pair<std::string, Clock::time_point>> refusedOrder_;
  double bucket_ = kScopeBurst;
  Clock::time_point bucketAt_;

  // The loop's wake signal.
  std::mutex wakeMu_;
  std::condition_variable wakeCv_;
  bool woken_ = false;
};

}  // namespace bvmain
