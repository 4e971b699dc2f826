// Result shaping: every tool call ends here. An answer of the console becomes an
// envelope (its body with the headers an agent needs), a list body too long for the
// answer limit is cut to its longest prefix that fits, and a failure becomes an error
// result: the API's refusal as JSON with a hint, or one sentence.
//
// What goes back to the MCP layer is always one text item. JSON written here is compact,
// with map keys in ascending byte order, records (envelope, truncation, the refusal) in
// their field order, and "<", ">" and "&" as they are.
//
// Pure: works on values owned by one call, so any number of tool workers use it at once.
#pragma once

#include <boost/json.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "client/client.h"
#include "mcp/server.h"
#include "utilz/error.h"

namespace tools {

// The largest text a list answer may have, in bytes (512 KiB).
inline constexpr size_t kAnswerLimit = 524'288;

inline constexpr std::string_view kCutHint =
    "the answer was cut to fit; use limit and offset to page through the collection";
inline constexpr std::string_view kItemTooLargeHint =
    "a single item is larger than the answer limit; narrow the request";

inline constexpr std::string_view kHint401 =
    "the token was refused: it may be expired, revoked, disabled by policy or presented on "
    "the wrong plane";
inline constexpr std::string_view kHint403 =
    "the token's scopes do not allow this; the tool list is being refreshed";
inline constexpr std::string_view kHint412 =
    "the object changed since the preview: call the tool again without confirm to get a "
    "fresh preview";

struct truncation {
  int64_t Returned = 0;
  int64_t Of = 0;
  std::string Hint{};
};

// The answer of a completed call. Empty strings, false marks and absent optionals are
// left out of the JSON; Status is always written.
struct envelope {
  int Status = 0;
  // Absent (or JSON null) for an empty body.
  std::optional<boost::json::value> Body{};
  std::string ETag{};
  std::optional<int64_t> Total{};
  std::string Location{};
  std::string ObjectID{};
  bool Replayed = false;
  bool DryRun = false;
  std::optional<truncation> Truncated{};
};

// Compact JSON without a final line feed. Fails for numbers JSON cannot carry (NaN,
// infinities).
utilz::Result<std::string> marshal(const boost::json::value& v);
utilz::Result<std::string> marshal(const envelope& e);

mcp::CallToolResult textResult(std::string text);
mcp::CallToolResult errorText(std::string text);

// A text result with the JSON of `v`; a failure to encode becomes an error result.
mcp::CallToolResult jsonResult(const boost::json::value& v);
// The same for an envelope, whose list body is cut by cutList when the text exceeds
// kAnswerLimit.
mcp::CallToolResult jsonResult(const envelope& e);

// The JSON text of `e` with Body set to the longest prefix of `items` that keeps the
// text within kAnswerLimit, and Truncated saying how many items are left; without Body
// and with returned 0 when not even the first item fits. Each item is encoded at most
// once.
std::string cutList(const boost::json::array& items, const envelope& e);

// The envelope of an answer, as a text result.
mcp::CallToolResult resultFromResponse(const client::Response& r);
envelope envelopeOf(const client::Response& r);

// An API refusal as JSON with its hint, an unreachable console as one sentence, any
// other error as its own text.
mcp::CallToolResult errorResult(const utilz::Error& err);

}  // namespace tools
