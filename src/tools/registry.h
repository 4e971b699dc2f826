// The registry: which catalog rows the MCP server offers as tools, kept in line with the
// token's scope while the program runs. It holds the rows the drift check and the tool
// filters kept, the scope applied last and the map of registered tools, and owns the
// Caller that every tool handler hands its call to (wired to RefreshSoon for 403s, to
// the audit line of every write sent, and to the scope's virtual site). The presentation
// (full or lean schemas, and get_object_schema beside the rows) is fixed at
// construction; who confirms two-step writes may change once the host is known
// (SetConfirmation). One Registry serves one token. A 403 wakes the registry's own
// refresh loop (Run), or, where an owner refreshes several registries from one loop of
// its own, goes to that owner's hook (setRefreshHook) instead.
//
// Threads: the start-up thread (construction, the first Apply, Active), the refresh loop
// (Run, Refresh, Apply) and the MCP layer's workers (the tool handlers, RefreshSoon).
// mu_ guards scope_, active_, confirmation_ and lastRefresh_; Apply, SetConfirmation and
// Active hold it throughout, and
// Apply calls the MCP server's add and delete while holding it: our lock first, the MCP
// layer's tool-table lock second. Handlers never take mu_: they use their own copy of
// the row and the Caller, fixed at construction, and the Caller's hooks read the token's
// id and place under idMu_ alone. RefreshSoon never blocks.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "client/client.h"
#include "loglib/loglib.h"
#include "mcp/server.h"
#include "tooldef/tooldef.h"
#include "tools/caller.h"
#include "tools/confirm.h"
#include "tools/def.h"
#include "tools/scopes.h"
#include "utilz/context.h"

namespace tools {

// How the tools are shown to the host; fixed for the life of the registry.
struct Presentation {
  SchemaForm schemas = SchemaForm::Full;
  // Offer get_object_schema beside the rows (with the lean form, unless excluded).
  bool objectSchemaTool = false;
};

// Who confirms the two-step writes of the tools offered: the agent with a confirmation
// token, the person through the host (the tools then have no confirm argument), or
// nobody, when the person should but the host cannot ask: two-step rows are withheld.
enum class Confirmation { Token, Person, Withheld };

class Registry {
 public:
  using SteadyClock = std::chrono::steady_clock;

  // NewRegistry: no tool registered, no scope, never refreshed. `defs`
  // are the rows that may ever be offered: those the drift check and the tool filters
  // kept, so a refresh never brings in a filtered-out tool.
  // `confirmer` issues and checks the confirmation tokens (a fresh one when not given).
  Registry(mcp::Server& srv, std::shared_ptr<const client::Transport> transport, std::string plane,
           bool readOnly, std::vector<tooldef::ToolDef> defs, loglib::Logger& log,
           Presentation presentation = {}, std::optional<Confirmer> confirmer = std::nullopt);
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // Makes the registered tools match what `scope` allows: deletions in one call, then
  // additions in one call, both sorted by name; logs "tool list applied".
  void Apply(const Scope& scope);
  // Re-registers what a change of who confirms changes (the two-step rows) and logs "tool
  // list applied" when a scope was applied already; before that it only takes note.
  void SetConfirmation(Confirmation c);
  // Names of the registered tools in ascending byte order.
  std::vector<std::string> Active() const;
  // The scope applied last, if any.
  std::optional<Scope> AppliedScope() const;
  // Reads the scope (outside the lock) and applies it; on failure logs a warning and
  // leaves everything as it was.
  utilz::Status Refresh(const utilz::Context& ctx);
  // Asks the refresh loop to refresh now; a wake already pending absorbs this one. With
  // a refresh hook, only the hook runs.
  void RefreshSoon();
  // The refresh loop: every tick, and on a wake unless the last successful refresh is
  // less than kWakeSpacing old. Returns when `ctx` is cancelled.
  void Run(const utilz::Context& ctx);

  static constexpr std::chrono::seconds kTick{300};
  static constexpr std::chrono::seconds kWakeSpacing{5};

  // What the handlers call; fixed at construction.
  const Caller& Calls() const { return caller_; }

  // Test seams: the schema file set, the clock of the wake spacing and the tick period.
  void setSchemaFiles(std::span<const SchemaFile> files) { schemaFiles_ = files; }
  void setClock(std::function<SteadyClock::time_point()> now) { now_ = std::move(now); }
  void setTick(SteadyClock::duration tick) { tick_ = tick; }

  // Sends RefreshSoon to `wake` (which must not block) instead of this registry's Run,
  // for an owner whose one loop refreshes many registries. Set before the first Apply:
  // the handlers that reach RefreshSoon read it without a lock.
  void setRefreshHook(std::function<void()> wake) { refreshHook_ = std::move(wake); }
  bool wakePending() {
    std::lock_guard lock(wakeMu_);
    return wakePending_;
  }

 private:
  mcp::Server& srv_;
  std::shared_ptr<const client::Transport> transport_;
  const std::string plane_;
  const bool readOnly_;
  const Presentation presentation_;
  loglib::Logger& log_;
  const std::vector<tooldef::ToolDef> defs_;
  std::span<const SchemaFile> schemaFiles_;
  std::function<SteadyClock::time_point()> now_;
  SteadyClock::duration tick_ = kTick;

  void applyLocked(const Scope& scope);
  void audit(const WriteSent& w) const;
  std::string where() const;

  mutable std::mutex mu_;
  std::optional<Scope> scope_;
  Confirmation confirmation_ = Confirmation::Token;
  std::map<std::string, tooldef::ToolDef> active_;
  std::optional<SteadyClock::time_point> lastRefresh_;

  // The token's id and place as the last scope gave them, for the Caller's hooks.
  mutable std::mutex idMu_;
  std::string tokenID_, vsite_;

  // The one-slot wake signal.
  std::mutex wakeMu_;
  std::condition_variable wakeCv_;
  bool wakePending_ = false;
  std::function<void()> refreshHook_;

  // Last: its 403 callback reaches RefreshSoon, so it is made after the wake signal.
  const Caller caller_;
};

// The MCP tool record for a row: its name and description, the compact schema text as
// it is, and the four hints by kind.
mcp::Tool mcpTool(const tooldef::ToolDef& row, std::string schema);
// The same in the given form: the lean form has the shorter description.
mcp::Tool mcpTool(const tooldef::ToolDef& row, std::string schema, SchemaForm form);
// The row's member of tools/list in the given form, as the registry would offer it; the
// error of InputSchema when the row has no usable schema.
utilz::Result<std::string> EncodedTool(const tooldef::ToolDef& row, SchemaForm form);
// The handler of a row: hands the call, and the client that made it, to `caller` with
// its own copy of the row.
mcp::ToolHandler handlerFor(const Caller& caller, tooldef::ToolDef row,
                            ConfirmBy by = ConfirmBy::Token);

}  // namespace tools
