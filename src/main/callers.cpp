#include "main/callers.h"

#include <algorithm>
#include <array>
#include <atomic>

#include "config/config.h"
#include "tools/resources.h"
#include "utilz/hash.h"

namespace bvmain {
namespace {

constexpr std::string_view kSvc = "bv-mcp";

std::unexpected<mcp::HttpRefusal> refusal(int status, std::string_view message) {
  return std::unexpected(mcp::HttpRefusal{status, std::string(message)});
}

// What can be told of a credential by looking at it. The token goes into a request
// header, so anything but visible ASCII is refused before it gets near one.
std::optional<mcp::HttpRefusal> malformed(std::string_view bearer) {
  if (bearer.empty()) return mcp::HttpRefusal{401, std::string(kNoCredential)};
  const bool visible =
      std::all_of(bearer.begin(), bearer.end(), [](char c) { return c > ' ' && c < '\x7f'; });
  if (!bearer.starts_with(config::kTokenPrefix) || bearer.size() == config::kTokenPrefix.size() ||
      !visible) {
    return mcp::HttpRefusal{401, std::string(kNotAToken)};
  }
  return std::nullopt;
}

// The console's answers that say the token is no credential here, as opposed to a scope
// that cannot be read now.
bool refusedBy(const utilz::Error& err) {
  const auto api = client::AsAPIError(err);
  return (api && (api->Status == 401 || api->Status == 403)) || err.Is(tools::ErrOtherPlane());
}

utilz::Result<tools::Scope> readScope(const utilz::Context& ctx, const client::Transport& transport,
                                      std::string_view plane) {
  auto deadline = utilz::Context::WithTimeout(ctx, Callers::kScopeDeadline);
  const utilz::CancelGuard release(deadline.cancel);
  return tools::FetchScope(deadline.ctx, transport, plane);
}

}  // namespace

// One token's state. The key, transport, confirmer and id never change; the
// bookkeeping is Callers::mu_'s, the scope and servers are mu's.
struct Callers::State {
  State(std::string key, std::shared_ptr<const client::Transport> transport,
        tools::Confirmer confirmer, tools::Scope scope)
      : key(std::move(key)),
        transport(std::move(transport)),
        confirmer(std::move(confirmer)),
        id(scope.TokenID),
        scope(std::move(scope)) {}

  const std::string key;
  const std::shared_ptr<const client::Transport> transport;
  const tools::Confirmer confirmer;
  const std::string id;  // the console's name of the token, for log lines

  // A 403 asked for a refresh; set by the registries' hooks without any lock.
  std::atomic<bool> woken{false};

  // Under Callers::mu_.
  Clock::time_point lastUsed{}, lastRefresh{}, nextRefresh{};

  // One server per way of confirming, indexed by tools::Confirmation; the registry goes
  // before the server it registers into.
  struct Variant {
    std::unique_ptr<mcp::Server> server;
    std::unique_ptr<tools::Registry> registry;
  };
  std::mutex mu;
  tools::Scope scope;
  std::array<Variant, 3> variants;
};

// A judgement in progress, which later judgements of the same token wait for.
struct Callers::Pending {
  std::optional<mcp::HttpJudgement> judgement;
};

Callers::Callers(CallerSettings settings, tools::Confirmer confirmer, loglib::Logger& log)
    : settings_(std::move(settings)),
      confirmer_(std::move(confirmer)),
      log_(log),
      now_([] { return Clock::now(); }) {}

Callers::~Callers() = default;

void Callers::setClock(std::function<Clock::time_point()> now) {
  std::lock_guard lock(mu_);
  now_ = std::move(now);
}

void Callers::setMaxCallers(size_t n) {
  std::lock_guard lock(mu_);
  maxCallers_ = n;
}

size_t Callers::Size() const {
  std::lock_guard lock(mu_);
  return states_.size();
}

mcp::HttpCaller Callers::callerOf(const std::shared_ptr<State>& state) {
  // The HttpCaller holds the state, so that it outlives every judgement handed out, and a
  // session's server holds it in turn.
  return mcp::HttpCaller{.key = state->key,
                         .serverFor = [this, state](const mcp::ClientInfo& client) {
                           return serverFor(state, client);
                         }};
}

std::optional<mcp::HttpJudgement> Callers::Known(std::string_view bearer) {
  if (auto bad = malformed(bearer)) return std::unexpected(std::move(*bad));
  const std::string key = utilz::SHA256Hex(bearer);
  std::lock_guard lock(mu_);
  const auto now = now_();
  if (refusedLocked(key, now)) return refusal(401, kRefusedToken);
  const auto it = states_.find(key);
  if (it == states_.end()) return std::nullopt;
  it->second->lastUsed = now;
  return callerOf(it->second);
}

mcp::HttpJudgement Callers::Judge(const utilz::Context& ctx, std::string_view bearer) {
  if (auto bad = malformed(bearer)) return std::unexpected(std::move(*bad));
  const std::string key = utilz::SHA256Hex(bearer);
  std::shared_ptr<Pending> mine;
  {
    std::unique_lock lock(mu_);
    const auto now = now_();
    if (refusedLocked(key, now)) return refusal(401, kRefusedToken);
    if (const auto it = states_.find(key); it != states_.end()) {
      it->second->lastUsed = now;
      return callerOf(it->second);
    }
    if (const auto it = pending_.find(key); it != pending_.end()) {
      const std::shared_ptr<Pending> theirs = it->second;
      // The callback may run at once, on this thread: it must not find mu_ held. Taking
      // the lock orders its wake-up after the waiter's check.
      lock.unlock();
      const uint64_t onDone = ctx.OnDone([this] {
        { std::lock_guard sync(mu_); }
        pendingCv_.notify_all();
      });
      lock.lock();
      pendingCv_.wait(lock, [&] { return theirs->judgement.has_value() || ctx.Done(); });
      std::optional<mcp::HttpJudgement> got = theirs->judgement;
      lock.unlock();
      ctx.Unregister(onDone);
      if (!got) return refusal(503, kCannotJudge);
      return std::move(*got);
    }
    if (!takeReadLocked(now)) return refusal(503, kTooManyNew);
    mine = std::make_shared<Pending>();
    pending_.emplace(key, mine);
  }

  auto admitted = admit(ctx, bearer, key);
  mcp::HttpJudgement judged =
      admitted ? mcp::HttpJudgement(callerOf(*admitted)) : std::unexpected(admitted.error());
  std::vector<std::shared_ptr<State>> dropped;  // destroyed outside the lock
  size_t cap;
  {
    std::lock_guard lock(mu_);
    const auto now = now_();
    cap = maxCallers_;
    if (admitted) {
      dropped = makeRoomLocked();
      State& s = **admitted;
      s.lastUsed = s.lastRefresh = now;
      s.nextRefresh = now + tools::Registry::kTick;
      states_[key] = *admitted;
    } else if (admitted.error().status == 401) {
      refuseLocked(key, now);
    }
    mine->judgement = judged;
    pending_.erase(key);
  }
  pendingCv_.notify_all();
  for (const auto& s : dropped) {
    log_.Inf()
        .Svc(kSvc)
        .Fn("Judge")
        .Str("token", s->id)
        .Num("callers", cap)
        .Comment("the least recently used caller's state was dropped to make room")
        .Write();
  }
  return judged;
}

std::expected<std::shared_ptr<Callers::State>, mcp::HttpRefusal> Callers::admit(
    const utilz::Context& ctx, std::string_view bearer, const std::string& key) {
  auto transport = settings_.transport(bearer);
  if (!transport) {
    log_.Err()
        .Svc(kSvc)
        .Fn("Judge")
        .Error(transport.error())
        .Comment("no REST client could be made for a caller")
        .Write();
    return refusal(503, kCannotJudge);
  }
  auto scope = readScope(ctx, **transport, settings_.plane);
  if (!scope) {
    if (refusedBy(scope.error())) {
      log_.Inf()
          .Svc(kSvc)
          .Fn("Judge")
          .Error(scope.error())
          .Comment("a credential was refused")
          .Write();
      return refusal(401, kRefusedToken);
    }
    log_.Wrn()
        .Svc(kSvc)
        .Fn("Judge")
        .Error(scope.error())
        .Comment("the scope of a credential could not be read; the caller is asked to try again")
        .Write();
    return refusal(503, kCannotJudge);
  }
  auto state =
      std::make_shared<State>(key, std::move(*transport), confirmer_.ForCaller(bearer), *scope);
  // The server of the mode's first choice is made here, on the pool of credentials,
  // so that a session's usual first request need not wait for it on a network thread.
  {
    std::lock_guard lock(state->mu);
    variant(*state, settings_.confirm == "token" ? tools::Confirmation::Token
                                                 : tools::Confirmation::Person);
  }
  log_.Inf()
      .Svc(kSvc)
      .Fn("Judge")
      .Str("plane", settings_.plane)
      .Str("token", scope->TokenID)
      .Str("owner", scope->Owner)
      .Comment("a new caller was admitted")
      .Write();
  return state;
}

std::shared_ptr<mcp::Server> Callers::serverFor(const std::shared_ptr<State>& state,
                                                const mcp::ClientInfo& client) {
  const tools::Confirmation by = confirmationFor(settings_.confirm, client);
  if (by == tools::Confirmation::Withheld) {
    log_.Wrn()
        .Svc(kSvc)
        .Fn("serverFor")
        .Str("confirm", settings_.confirm)
        .Str("token", state->id)
        .Comment(std::string(kWithheldWarning))
        .Write();
  }
  {
    std::lock_guard lock(mu_);
    state->lastUsed = now_();
  }
  std::lock_guard lock(state->mu);
  // Shares ownership of the whole state: the server lives as long as the session.
  return std::shared_ptr<mcp::Server>(state, &variant(*state, by));
}

mcp::Server& Callers::variant(State& s, tools::Confirmation by) {
  State::Variant& v = s.variants[static_cast<size_t>(by)];
  if (v.server) return *v.server;
  InstructionOptions told = settings_.told;
  told.confirmation = by;
  v.server = std::make_unique<mcp::Server>(
      settings_.name, settings_.version,
      std::vector<mcp::ServerOption>{
          mcp::WithToolCapabilities(true), mcp::WithResourceCapabilities(false, false),
          mcp::WithRecovery(),
          mcp::WithInstructions(instructions(settings_.plane, s.scope, told))});
  v.registry =
      std::make_unique<tools::Registry>(*v.server, s.transport, settings_.plane, settings_.readOnly,
                                        settings_.rows, log_, settings_.presentation, s.confirmer);
  v.registry->setRefreshHook([this, &s] { wake(s); });
  v.registry->SetConfirmation(by);
  v.registry->Apply(s.scope);
  tools::RegisterResources(*v.server, s.transport, settings_.plane);
  return *v.server;
}

void Callers::wake(State& s) {
  s.woken = true;
  {
    std::lock_guard lock(wakeMu_);
    woken_ = true;
  }
  wakeCv_.notify_one();
}

void Callers::Run(const utilz::Context& ctx) {
  const uint64_t onDone = ctx.OnDone([this] {
    std::lock_guard lock(wakeMu_);
    wakeCv_.notify_all();
  });
  while (!ctx.Done()) {
    const Clock::time_point due = RefreshDue(ctx);
    Clock::time_point now;
    {
      std::lock_guard lock(mu_);
      now = now_();
    }
    std::unique_lock lock(wakeMu_);
    wakeCv_.wait_for(lock, std::max(due - now, Clock::duration::zero()),
                     [&] { return woken_ || ctx.Done(); });
    woken_ = false;
  }
  ctx.Unregister(onDone);
}

Callers::Clock::time_point Callers::RefreshDue(const utilz::Context& ctx) {
  std::vector<std::shared_ptr<State>> idle, due;
  Clock::time_point next;
  {
    std::lock_guard lock(mu_);
    const auto now = now_();
    idle = dropIdleLocked(now);
    next = now + kSweep;
    bool bucketEmpty = false;
    for (const auto& [key, s] : states_) {
      // A wake within the spacing of the last read waits for its end instead of being
      // dropped: a caller's first read is its admission, and a 403 in the seconds after
      // it would otherwise leave the tool list stale until the tick.
      bool woken = s->woken.exchange(false);
      if (woken && now - s->lastRefresh < tools::Registry::kWakeSpacing) {
        s->woken = true;
        woken = false;
        next = std::min(next, s->lastRefresh + tools::Registry::kWakeSpacing);
      }
      const bool ticked = now >= s->nextRefresh;
      if (!woken && !ticked) {
        next = std::min(next, s->nextRefresh);
        continue;
      }
      if (bucketEmpty || !takeReadLocked(now)) {
        // Left for a later round: the tick stays due, the wake is kept.
        bucketEmpty = true;
        if (woken) s->woken = true;
        next = std::min(next, readAvailableLocked(now));
        continue;
      }
      // The ticker keeps its own rhythm: a refresh on a wake does not move it.
      if (ticked) {
        while (s->nextRefresh <= now) s->nextRefresh += tools::Registry::kTick;
      }
      next = std::min(next, s->nextRefresh);
      due.push_back(s);
    }
  }
  for (const auto& s : idle) {
    log_.Inf()
        .Svc(kSvc)
        .Fn("Run")
        .Str("token", s->id)
        .Comment("an idle caller's state was dropped")
        .Write();
  }
  idle.clear();
  for (const auto& s : due) {
    if (ctx.Done()) break;
    refresh(ctx, s);
  }
  return next;
}

void Callers::refresh(const utilz::Context& ctx, const std::shared_ptr<State>& state) {
  auto scope = readScope(ctx, *state->transport, settings_.plane);
  if (!scope) {
    if (ctx.Done()) return;  // ending: the failure says nothing of the token
    const bool refused = refusedBy(scope.error());
    if (refused) {
      // Its sessions go on, but their next request is refused.
      std::lock_guard lock(mu_);
      const auto it = states_.find(state->key);
      if (it != states_.end() && it->second == state) states_.erase(it);
      refuseLocked(state->key, now_());
    }
    log_.Wrn()
        .Svc(kSvc)
        .Fn("Run")
        .Error(scope.error())
        .Str("token", state->id)
        .Comment(refused ? "the console no longer accepts the token; its callers are refused"
                         : "the token scope could not be read; the tool list is unchanged")
        .Write();
    return;
  }
  {
    std::lock_guard lock(state->mu);
    state->scope = *scope;
    for (auto& v : state->variants) {
      if (v.registry) v.registry->Apply(*scope);
    }
  }
  std::lock_guard lock(mu_);
  state->lastRefresh = now_();
}

bool Callers::refusedLocked(const std::string& key, Clock::time_point now) {
  const auto it = refused_.find(key);
  if (it == refused_.end()) return false;
  if (now < it->second) return true;
  refused_.erase(it);
  return false;
}

void Callers::refuseLocked(const std::string& key, Clock::time_point now) {
  // The ended go first, then the oldest while the memory is full. An entry of the order
  // whose digest was refused again since (or forgotten) no longer matches the map.
  while (!refusedOrder_.empty() &&
         (refusedOrder_.front().second <= now || refused_.size() >= kMaxRefused)) {
    const auto& [oldKey, until] = refusedOrder_.front();
    const auto it = refused_.find(oldKey);
    if (it != refused_.end() && it->second == until) refused_.erase(it);
    refusedOrder_.pop_front();
  }
  const auto until = now + kRefusedFor;
  refused_[key] = until;
  refusedOrder_.emplace_back(key, until);
}

bool Callers::takeReadLocked(Clock::time_point now) {
  if (now > bucketAt_) {
    const double seconds = std::chrono::duration<double>(now - bucketAt_).count();
    bucket_ = std::min(static_cast<double>(kScopeBurst), bucket_ + seconds * kScopeReadsPerSecond);
    bucketAt_ = now;
  }
  if (bucket_ < 1) return false;
  bucket_ -= 1;
  return true;
}

Callers::Clock::time_point Callers::readAvailableLocked(Clock::time_point now) const {
  if (bucket_ >= 1) return now;
  const std::chrono::duration<double> wait((1 - bucket_) / kScopeReadsPerSecond);
  return bucketAt_ + std::chrono::ceil<Clock::duration>(wait);
}

std::vector<std::shared_ptr<Callers::State>> Callers::dropIdleLocked(Clock::time_point now) {
  std::vector<std::shared_ptr<State>> dropped;
  for (auto it = states_.begin(); it != states_.end();) {
    // The map's reference is the only one when no session or judgement holds the state.
    if (it->second.use_count() == 1 && now - it->second->lastUsed >= kIdle) {
      dropped.push_back(std::move(it->second));
      it = states_.erase(it);
    } else {
      ++it;
    }
  }
  return dropped;
}

std::vector<std::shared_ptr<Callers::State>> Callers::makeRoomLocked() {
  std::vector<std::shared_ptr<State>> dropped;
  while (states_.size() >= maxCallers_) {
    auto oldest = states_.end();
    for (auto it = states_.begin(); it != states_.end(); ++it) {
      if (it->second.use_count() != 1) continue;
      if (oldest == states_.end() || it->second->lastUsed < oldest->second->lastUsed) oldest = it;
    }
    // Every state is held by a session: the sessions' own cap bounds them, so the new one
    // comes in beyond ours rather than be refused.
    if (oldest == states_.end()) break;
    dropped.push_back(std::move(oldest->second));
    states_.erase(oldest);
  }
  return dropped;
}

}  // namespace bvmain
