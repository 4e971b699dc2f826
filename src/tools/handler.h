// The road of one tool call: the call's arguments are split into the route's path
// segments, the query and the body as the tool's catalog row prescribes; a read or a
// one-step write is sent at once, a write that needs confirmation first answers with a
// preview and a token, and runs only when called again with that token. The answer or
// the failure goes to the result shaping (result.h).
//
// Nothing here logs, and nothing answers with a protocol error: every failure is an
// error result. Uses the registry's REST client and Confirmer, both fixed at start-up,
// and its wake signal (through failed); takes no lock, so the MCP layer's workers run
// any number of calls at once.
#pragma once

#include <boost/json.hpp>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/client.h"
#include "mcp/server.h"
#include "tooldef/tooldef.h"
#include "utilz/context.h"
#include "utilz/error.h"

namespace tools {

class Registry;

using Query = std::map<std::string, std::vector<std::string>>;

// The route with each "{name}" replaced by the trimmed text of that argument, encoded as
// one path segment. When several placeholders fail, the error names the last of them.
utilz::Result<std::string> fillTemplate(std::string_view tmpl, const boost::json::object& args);
// The row's query parameters that the arguments give, a list giving one value per item.
utilz::Result<Query> queryOf(const boost::json::object& args, const tooldef::ToolDef& row);
// The text of an argument: integers without exponent or decimal point, other numbers in
// their shortest plain notation, strings as they are.
std::string scalarString(const boost::json::value& v);
// "bvmcp-" and 32 hex digits of the token's SHA-256: one token, one key, so the server
// answers a repeated confirmation from its stored outcome instead of writing twice.
std::string IdempotencyKeyFor(std::string_view token);

// The answer of a first step; members are written in this order, etag only when set.
struct previewResult {
  std::string Status = "confirmationRequired";
  std::string Tool{};
  boost::json::value Preview{};
  std::string ETag{};
  std::string ConfirmToken{};
  std::chrono::system_clock::time_point ExpiresAt{};
  std::string Next{};
};
// ExpiresAt in RFC 3339 with the fraction of the second and the local zone offset.
utilz::Result<std::string> marshal(const previewResult& p);

// One tool call of `row` (`args` null: no arguments).
mcp::CallToolResult call(Registry& registry, const utilz::Context& ctx,
                         const boost::json::object* args, const tooldef::ToolDef& row);

// The first step of a confirmed write: the server's dry run or a local description of
// the request, with a token bound to the tool, `unconfirmed` and the object's entity tag.
mcp::CallToolResult preview(Registry& registry, const utilz::Context& ctx, const std::string& route,
                            const Query& query, const std::optional<boost::json::value>& body,
                            const boost::json::object& args, const tooldef::ToolDef& row,
                            const boost::json::object& unconfirmed);

inline constexpr std::string_view kRefusedHint =
    "the server would refuse this write; fix the arguments and call again without confirm";
inline constexpr std::string_view kLocalNote =
    "this operation has no server side dry run; review the request before confirming";

}  // namespace tools
