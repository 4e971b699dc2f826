// The road of one tool call, one way: the MCP layer's worker runs the tool's handler,
// which hands the call's arguments to the Caller; the Caller plans the request once
// (handler.h), then sends it (a read or a one-step write), previews it (a two-step write
// called without confirm: the entity tag, the server's dry run or a local description,
// and a confirmation token), or verifies the token and sends the confirmed write; the
// answer or the failure is shaped into the tool result (result.h).
//
// Where the person confirms (ConfirmBy::Person), the preview is shown to them through the
// host instead (ask.h) and the write goes out once they approve, with the entity tag of
// the preview and a fresh idempotency key; nothing is sent when they do not.
//
// A Caller holds the transport to the console, the Confirmer and its hooks: what to do
// when the console refuses with 403 (the registry wires its RefreshSoon there), the
// audit of every write sent, and where the token applies (for the person's message); it
// keeps no other state and takes no lock, so any number of calls run at once. Nothing
// here logs, and nothing answers with a protocol error: every failure is an error
// result. One Caller serves one token: a server of several tokens makes one per token.
#pragma once

#include <boost/json.hpp>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>

#include "client/client.h"
#include "mcp/server.h"
#include "tooldef/tooldef.h"
#include "tools/confirm.h"
#include "tools/handler.h"
#include "utilz/context.h"

namespace tools {

// Who confirms two-step writes in a session.
enum class ConfirmBy { Token, Person };

// One write sent to the console, for the audit log: never a body, never a token.
struct WriteSent {
  std::string_view tool, method, path;
  int status = 0;                            // the answer's status; 0 when none came
  std::string_view ifMatch, idempotencyKey;  // empty when not sent
  std::string_view confirmedBy;              // "token", "person" or "none" (one-step rows)
  const utilz::Error* error = nullptr;       // why no answer came
};

struct CallerHooks {
  // Runs (and must not block) whenever the console refuses a request with 403: the
  // token's scope may have changed under the tool list.
  std::function<void()> onForbidden{};
  // Runs once for every write sent, after its answer.
  std::function<void(const WriteSent&)> audit{};
  // Where the token applies, for the person: "virtual site vs1", "the SuperAdmin plane".
  std::function<std::string()> where{};
};

// The beginning of the error result when the person could not be asked (the host cannot
// ask, it answered with an error, or nobody answered in time); nothing is sent then.
inline constexpr std::string_view kNotAsked =
    "the person could not be asked to confirm this change";

class Caller {
 public:
  Caller(std::shared_ptr<const client::Transport> transport, Confirmer confirmer,
         CallerHooks hooks);
  Caller(std::shared_ptr<const client::Transport> transport, Confirmer confirmer,
         std::function<void()> onForbidden);

  // One call of `row` (`args` null: no arguments). Where the person confirms, `client`
  // is the host that asks them; a `confirm` argument is then ignored.
  mcp::CallToolResult Call(const utilz::Context& ctx, const boost::json::object* args,
                           const tooldef::ToolDef& row, ConfirmBy by = ConfirmBy::Token,
                           const mcp::ClientPeer* client = nullptr) const;

  const Confirmer& Confirm() const { return confirm_; }

  // How long the person has to answer: the life of a confirmation.
  static constexpr std::chrono::seconds kAskLife = Confirmer::kLife;
  // Test seam: a shorter wait for the person.
  void setAskLife(std::chrono::steady_clock::duration d) { askLife_ = d; }

 private:
  // What the first step shows, or the result that ends the call (a failure, a refused
  // dry run).
  struct Shown {
    boost::json::value preview;
    std::string etag;
  };
  std::expected<Shown, mcp::CallToolResult> show(const utilz::Context& ctx,
                                                 const tooldef::ToolDef& row,
                                                 const Planned& p) const;
  mcp::CallToolResult send(const utilz::Context& ctx, const tooldef::ToolDef& row, const Planned& p,
                           const client::Request& req, std::string_view confirmedBy) const;
  mcp::CallToolResult preview(const utilz::Context& ctx, const tooldef::ToolDef& row,
                              const Planned& p) const;
  mcp::CallToolResult askPerson(const utilz::Context& ctx, const tooldef::ToolDef& row, Planned& p,
                                const mcp::ClientPeer* client) const;
  mcp::CallToolResult failed(const utilz::Error& err) const;

  const std::shared_ptr<const client::Transport> transport_;
  const Confirmer confirm_;
  const CallerHooks hooks_;
  std::chrono::steady_clock::duration askLife_ = kAskLife;
};

}  // namespace tools
