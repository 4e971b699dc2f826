/*
 * Keeps the MCP server's tool table in line with a token's scope. Apply and SetConfirmation hold
 * mu_ and call applyLocked, which compares the wanted rows with active_, deletes and then adds in
 * batches, and logs the outcome. Refresh reads the scope over the network without the lock and
 * then applies it. Run is a loop on a condition variable that wakes on each tick or on
 * RefreshSoon, which the Caller triggers on a 403. The Caller's audit and where hooks read the
 * token id and virtual site under idMu_, a lock separate from mu_. Free functions build MCP tool
 * records, encoded tools and handlers from catalog rows.
 */
#include "tools/registry.h"

#include <algorithm>

#include "tools/resources.h"
#include "tools/toolsets.h"

namespace tools {

// caller_ is declared last, so it is built after everything its hooks use; each hook captures
// this. Without a confirmer a fresh one is made, and now_ reads the real steady clock until
// setClock replaces it.
Registry::Registry(mcp::Server& srv, std::shared_ptr<const client::Transport> transport,
                   std::string plane, bool readOnly, std::vector<tooldef::ToolDef> defs,
                   loglib::Logger& log, Presentation presentation,
                   std::optional<Confirmer> confirmer)
    : srv_(srv),
      transport_(std::move(transport)),
      plane_(std::move(plane)),
      readOnly_(readOnly),
      presentation_(presentation),
      log_(log),
      defs_(std::move(defs)),
      schemaFiles_(SchemaFiles()),
      now_([] { return SteadyClock::now(); }),
      caller_(transport_, confirmer ? std::move(*confirmer) : Confirmer::NewConfirmer(),
              CallerHooks{.onForbidden = [this] { RefreshSoon(); },
                          .audit = [this](const WriteSent& w) { audit(w); },
                          .where = [this] { return where(); }}) {}

// The token id is copied under idMu_ and the lock is released before the log line is built and
// written. ifMatch, idempotencyKey and the error are added only when present.
void Registry::audit(const WriteSent& w) const {
  std::string token;
  {
    std::lock_guard lock(idMu_);
    token = tokenID_;
  }
  loglib::LogEntry line = log_.Inf();
  line.Svc("tools").Fn("audit").Str("tool", w.tool).Str("method", w.method).Str("path", w.path);
  line.Num("status", w.status);
  if (!w.ifMatch.empty()) line.Str("ifMatch", w.ifMatch);
  if (!w.idempotencyKey.empty()) line.Str("idempotencyKey", w.idempotencyKey);
  line.Str("token", token).Str("confirmedBy", w.confirmedBy);
  if (w.error) line.Error(*w.error);
  line.Comment("write sent").Write();
}

// The SuperAdmin plane gets fixed text without taking the lock; any other plane reads the virtual
// site under idMu_.
std::string Registry::where() const {
  if (plane_ == "sa") return "the SuperAdmin plane";
  std::lock_guard lock(idMu_);
  return "virtual site " + vsite_;
}

// The hints depend on kind. For the write, destructive and service kinds, idempotentHint follows
// row.Confirm. A kind outside these branches keeps default annotations, and the record test
// expects tools/list to show no annotations for it.
mcp::Tool mcpTool(const tooldef::ToolDef& row, std::string schema) {
  mcp::Tool t;
  t.name = row.Name;
  t.description = row.Description;
  t.inputSchemaJSON = std::move(schema);
  auto& a = t.annotations;
  const bool confirm = row.Confirm;
  if (row.Kind == tooldef::kRead) {
    a = {.readOnlyHint = true,
         .destructiveHint = false,
         .idempotentHint = true,
         .openWorldHint = false};
  } else if (row.Kind == tooldef::kWrite) {
    a = {.readOnlyHint = false,
         .destructiveHint = false,
         .idempotentHint = confirm,
         .openWorldHint = false};
  } else if (row.Kind == tooldef::kDestructive || row.Kind == tooldef::kService) {
    a = {.readOnlyHint = false,
         .destructiveHint = true,
         .idempotentHint = confirm,
         .openWorldHint = false};
  }
  return t;
}

// Only the description changes for the lean form; the name, schema and hints are the same as in
// the two-argument form.
mcp::Tool mcpTool(const tooldef::ToolDef& row, std::string schema, SchemaForm form) {
  mcp::Tool t = mcpTool(row, std::move(schema));
  if (form == SchemaForm::Lean) t.description = LeanDescription(row);
  return t;
}

// A schema error is passed on unchanged and no tool is encoded.
utilz::Result<std::string> EncodedTool(const tooldef::ToolDef& row, SchemaForm form) {
  auto schema = InputSchema(row, form);
  if (!schema) return utilz::Fail(schema.error());
  return mcp::EncodeTool(mcpTool(row, std::move(*schema), form));
}

void Registry::Apply(const Scope& scope) {
  std::lock_guard lock(mu_);
  applyLocked(scope);
}

// Setting the same value again does nothing. Before any scope, the value is only recorded and
// applied with the first Apply.
void Registry::SetConfirmation(Confirmation c) {
  std::lock_guard lock(mu_);
  if (c == confirmation_) return;
  confirmation_ = c;
  if (!scope_) return;
  // Every two-step tool changes (its schema and handler, or whether it is offered): it
  // is dropped here and made again by the apply below, which replaces it by name.
  std::vector<std::string> twoStep;
  for (const auto& [name, row] : active_) {
    if (row.TwoStep()) twoStep.push_back(name);
  }
  // Under Withheld, the apply below will not add these tools back. Because they have already left
  // active_, they will not appear among its removals either, so they are deleted from the server
  // here.
  if (c == Confirmation::Withheld && !twoStep.empty()) srv_.DeleteTools(twoStep);
  for (const auto& name : twoStep) active_.erase(name);
  applyLocked(*scope_);
}

// The scope and the token id and site are stored before the comparison, so the hooks of calls
// still running see the new token.
void Registry::applyLocked(const Scope& scope) {
  scope_ = scope;
  {
    std::lock_guard lock(idMu_);
    tokenID_ = scope.TokenID;
    vsite_ = scope.VSite;
  }
  const bool person = confirmation_ == Confirmation::Person;
  std::map<std::string, const tooldef::ToolDef*> wanted;
  const std::vector<tooldef::ToolDef> allowed = scope.Allowed(defs_, readOnly_);
  for (const auto& row : allowed) {
    if (confirmation_ == Confirmation::Withheld && row.TwoStep()) continue;
    wanted[row.Name] = &row;
  }
  // The schema reader needs no scope: it reads what is compiled in.
  static const tooldef::ToolDef objectSchemaRow{.Name = std::string(kObjectSchemaTool),
                                                .Kind = tooldef::kRead};
  // The reader is recognised later by its address, so it has to be this one static object.
  if (presentation_.objectSchemaTool) wanted[objectSchemaRow.Name] = &objectSchemaRow;

  std::vector<std::string> removals;
  for (const auto& [name, row] : active_) {
    if (!wanted.count(name)) removals.push_back(name);
  }
  std::vector<mcp::ServerTool> additions;
  std::vector<const tooldef::ToolDef*> added;
  for (const auto& [name, row] : wanted) {  // std::map: already in byte order
    // A name already in active_ is left alone even if its row differs; SetConfirmation erases
    // names first when they must be rebuilt.
    if (active_.count(name)) continue;
    if (row == &objectSchemaRow) {
      additions.push_back(ObjectSchemaTool());
      added.push_back(row);
      continue;
    }
    auto schema = InputSchema(*row, schemaFiles_, presentation_.schemas);
    // A row without a usable schema is logged and skipped, and it stays out of active_. The same
    // error is therefore logged again on every apply that still allows it.
    if (!schema) {
      log_.Err()
          .Svc("tools")
          .Fn("Apply")
          .Error(schema.error())
          .Str("tool", name)
          .Comment("tool left out")
          .Write();
      continue;
    }
    // The confirm argument is removed only when the person confirms a two-step row. The person
    // description replaces the description only in the full form; the lean form keeps its short
    // description.
    const bool asks = person && row->TwoStep();
    mcp::Tool tool = mcpTool(*row, asks ? WithoutConfirm(std::move(*schema)) : std::move(*schema),
                             presentation_.schemas);
    if (asks && presentation_.schemas == SchemaForm::Full)
      tool.description = PersonDescription(*row);
    additions.push_back(
        {std::move(tool), handlerFor(caller_, *row, asks ? ConfirmBy::Person : ConfirmBy::Token)});
    added.push_back(row);
  }
  // Deletions go before additions, each as one sorted call. active_ is updated only after the
  // server call returns.
  if (!removals.empty()) {
    std::sort(removals.begin(), removals.end());
    srv_.DeleteTools(removals);
    for (const auto& name : removals) active_.erase(name);
  }
  if (!additions.empty()) {
    srv_.AddTools(std::move(additions));
    for (const auto* row : added) active_[row->Name] = *row;
  }
  // readOnly is logged as true if either the token or the registry is read-only. The added count
  // includes the schema reader.
  log_.Inf()
      .Svc("tools")
      .Fn("Apply")
      .Str("plane", plane_)
      .Str("token", scope.TokenID)
      .Bool("readOnly", scope.ReadOnly || readOnly_)
      .Bool("serviceActions", scope.ServiceActions)
      .Num("tools", active_.size())
      .Num("added", added.size())
      .Num("removed", removals.size())
      .Comment("tool list applied")
      .Write();
}

std::vector<std::string> Registry::Active() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> names;
  names.reserve(active_.size());
  for (const auto& [name, row] : active_) names.push_back(name);
  return names;  // std::map keeps byte order
}

std::optional<Scope> Registry::AppliedScope() const {
  std::lock_guard lock(mu_);
  return scope_;
}

// lastRefresh_ is set only after a successful read, and before Apply. A failed read leaves it
// unchanged, so the wake spacing is measured from the last success.
utilz::Status Registry::Refresh(const utilz::Context& ctx) {
  auto scope = FetchScope(ctx, *transport_, plane_);  // waits on the network: never under mu_
  if (!scope) {
    log_.Wrn()
        .Svc("tools")
        .Fn("Refresh")
        .Error(scope.error())
        .Comment("the token scope could not be read; the tool list is unchanged")
        .Write();
    return utilz::Fail(scope.error());
  }
  {
    std::lock_guard lock(mu_);
    lastRefresh_ = now_();
  }
  Apply(*scope);
  return {};
}

// With a hook set, the wake flag is never touched. Otherwise a second call while a wake is pending
// returns at once, and notify_one runs after wakeMu_ is released.
void Registry::RefreshSoon() {
  if (refreshHook_) {
    refreshHook_();
    return;
  }
  {
    std::lock_guard lock(wakeMu_);
    if (wakePending_) return;
    wakePending_ = true;
  }
  wakeCv_.notify_one();
}

void Registry::Run(const utilz::Context& ctx) {
  // The cancel callback notifies while holding wakeMu_. A Run that has checked its predicate but
  // not yet gone to sleep therefore cannot miss the cancellation.
  const uint64_t onDone = ctx.OnDone([this] {
    std::lock_guard lock(wakeMu_);
    wakeCv_.notify_all();
  });
  // The ticker keeps its own rhythm: refreshes caused by wakes do not move it.
  auto nextTick = SteadyClock::now() + tick_;
  for (;;) {
    bool woken = false;
    {
      std::unique_lock lock(wakeMu_);
      // This returns on a pending wake, on cancellation, or when nextTick is reached.
      wakeCv_.wait_until(lock, nextTick, [&] { return wakePending_ || ctx.Done(); });
      if (ctx.Done()) break;
      woken = wakePending_;
      wakePending_ = false;
    }
    // Without a wake, the return is either a spurious wakeup (the loop continues) or a due tick.
    // The while skips missed ticks: with a 300 s tick and the loop 700 s late, nextTick moves
    // forward three ticks to 200 s past now.
    if (!woken) {
      if (SteadyClock::now() < nextTick) continue;
      while (nextTick <= SteadyClock::now()) nextTick += tick_;
      (void)Refresh(ctx);
      continue;
    }
    // With no successful refresh yet, a wake always refreshes. With 5 s spacing, a wake 3 s after
    // a success is consumed and dropped, and one 6 s after refreshes.
    bool tooSoon;
    {
      std::lock_guard lock(mu_);
      tooSoon = lastRefresh_ && now_() - *lastRefresh_ < kWakeSpacing;
    }
    if (!tooSoon) (void)Refresh(ctx);
  }
  ctx.Unregister(onDone);
}

// The lambda keeps a reference to caller, so the Caller must outlive every handler made here. Each
// handler holds its own copy of the row and passes the arguments by pointer.
mcp::ToolHandler handlerFor(const Caller& caller, tooldef::ToolDef row, ConfirmBy by) {
  return [&caller, row = std::move(row), by](
             const utilz::Context& ctx,
             const mcp::CallToolRequest& req) -> utilz::Result<mcp::CallToolResult> {
    return caller.Call(ctx, &req.arguments, row, by, req.client);
  };
}

}  // namespace tools
