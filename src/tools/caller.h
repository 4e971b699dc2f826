// The road of one tool call, one way: the MCP layer's worker runs the tool's handler,
// which hands the call's arguments to the Caller; the Caller plans the request once
// (handler.h), then sends it (a read or a one-step write), previews it (a two-step write
// called without confirm: the entity tag, the server's dry run or a local description,
// and a confirmation token), or verifies the token and sends the confirmed write; the
// answer or the failure is shaped into the tool result (result.h).
//
// A Caller holds the transport to the console, the Confirmer and what to do when the
// console refuses with 403 (the registry wires its RefreshSoon there); it keeps no other
// state and takes no lock, so any number of calls run at once. Nothing here logs, and
// nothing answers with a protocol error: every failure is an error result. One Caller
// serves one token: a server of several tokens makes one per token.
#pragma once

#include <boost/json.hpp>
#include <functional>
#include <memory>

#include "client/client.h"
#include "mcp/server.h"
#include "tooldef/tooldef.h"
#include "tools/confirm.h"
#include "tools/handler.h"
#include "utilz/context.h"

namespace tools {

class Caller {
 public:
  // `onForbidden` runs (and must not block) whenever the console refuses a request with
  // 403: the token's scope may have changed under the tool list.
  Caller(std::shared_ptr<const client::Transport> transport, Confirmer confirmer,
         std::function<void()> onForbidden);

  // One call of `row` (`args` null: no arguments).
  mcp::CallToolResult Call(const utilz::Context& ctx, const boost::json::object* args,
                           const tooldef::ToolDef& row) const;

  const Confirmer& Confirm() const { return confirm_; }

 private:
  mcp::CallToolResult send(const utilz::Context& ctx, const tooldef::ToolDef& row, const Planned& p,
                           const client::Request& req) const;
  mcp::CallToolResult preview(const utilz::Context& ctx, const tooldef::ToolDef& row,
                              const Planned& p) const;
  mcp::CallToolResult failed(const utilz::Error& err) const;

  const std::shared_ptr<const client::Transport> transport_;
  const Confirmer confirm_;
  const std::function<void()> onForbidden_;
};

}  // namespace tools
