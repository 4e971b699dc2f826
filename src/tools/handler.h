// How a tool call's arguments become one REST request: the route's path segments, the
// query and the body as the tool's catalog row prescribes, built once into a Planned
// value that the call (caller.h) sends, previews or confirms; and the preview's answer.
//
// Pure functions of their arguments: any thread, no lock, no I/O, nothing logged.
#pragma once

#include <boost/json.hpp>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tooldef/tooldef.h"
#include "utilz/error.h"

namespace tools {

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

// The parts of one request, built once from a call's arguments.
struct Planned {
  std::string route;                       // Path filled from the arguments
  Query query;                             // the row's query parameters that were given
  std::optional<boost::json::value> body;  // the argument body, on rows that send one
  std::string confirmToken;                // the confirm argument, trimmed; empty: none
  boost::json::object unconfirmed;         // the arguments without confirm (two-step rows)
  std::string getRoute;                    // GetPath filled, on rows that read an entity tag
};
// The request of `row` for `args`; the error is the sentence to show the agent.
utilz::Result<Planned> plan(const boost::json::object& args, const tooldef::ToolDef& row);

inline constexpr std::string_view kRefusedHint =
    "the server would refuse this write; fix the arguments and call again without confirm";
inline constexpr std::string_view kLocalNote =
    "this operation has no server side dry run; review the request before confirming";

}  // namespace tools
