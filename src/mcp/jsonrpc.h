// JSON-RPC 2.0 envelopes, with nothing of MCP in them: the standard error codes,
// classification of one decoded JSON value as a request, a notification, a response
// or an invalid message, and the encoding of requests, responses and notifications.
//
// Ids are carried as their JSON text ("7" and 7 stay apart, 64-bit integers keep every
// digit), so an answer repeats the id exactly as the peer wrote it.
//
// Protocol errors (these codes) are distinct from a tool's own failure, which MCP
// reports inside a successful result with isError set.
//
// Pure functions; safe from any thread.
#pragma once

#include <boost/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace mcp::jsonrpc {

inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;

// The error member of a response.
struct RPCError {
  int code = kInternalError;
  std::string message;
  std::optional<boost::json::value> data;
};

struct Request {
  std::string idText;  // the id as JSON text, e.g. `7` or `"7"`
  std::string method;
  // Absent params are an empty object; params that are not an object are kept as
  // given so that the caller can refuse them with its own error.
  boost::json::value params;
  bool paramsValid = true;
};

struct Notification {
  std::string method;
  boost::json::value params;
};

// A response to a request this side sent: its result or its error.
struct Response {
  std::string idText;
  std::optional<boost::json::value> result;  // set unless the peer answered with an error
  std::optional<RPCError> error;
};

struct Invalid {
  RPCError error;
  std::optional<std::string> idText;  // set when the message carried a usable id
};

using Message = std::variant<Request, Notification, Response, Invalid>;

// Classifies one element: an object is a message; anything else is Invalid. `v` is
// consumed (params are moved out).
Message Classify(boost::json::value&& v);

std::string EncodeResult(std::string_view idText, std::string_view resultJSON);
// Without an id (a parse error, an unreadable message) the member is left out.
std::string EncodeError(const std::optional<std::string>& idText, const RPCError& err);
std::string EncodeNotification(std::string_view method);
// A notification with params (`paramsJSON`: one JSON object).
std::string EncodeNotification(std::string_view method, std::string_view paramsJSON);
// A request of this side's (`paramsJSON`: one JSON object).
std::string EncodeRequest(std::string_view idText, std::string_view method,
                          std::string_view paramsJSON);

}  // namespace mcp::jsonrpc
