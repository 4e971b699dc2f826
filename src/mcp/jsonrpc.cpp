/*
 * Sorts one parsed JSON value into a request, notification, response or invalid message, and
 * writes the JSON-RPC message shapes as text. Classify checks in order that the value is an
 * object, that any id is usable, that jsonrpc is "2.0", and then what the method or its absence
 * makes it. Ids are kept as their JSON text so they can be echoed as received into EncodeResult,
 * EncodeError and EncodeRequest. The encoders splice idText, resultJSON and paramsJSON in without
 * checking them, so callers must pass valid JSON text.
 */
#include "mcp/jsonrpc.h"

#include "utilz/json.h"

namespace mcp::jsonrpc {
namespace {

namespace json = boost::json;

// Ids are strings or integers. A fractional, null, boolean or structured id cannot be
// echoed faithfully by every peer, so it makes the message invalid.
std::optional<std::string> idText(const json::value& id) {
  // WriteJSON keeps the id's JSON form: 7 becomes 7 and "l" becomes "l" with its quotes.
  if (id.is_string() || id.is_int64() || id.is_uint64()) return utilz::WriteJSON(id);
  return std::nullopt;
}

// The id is carried when known, so the error reply can name the message it refuses.
Invalid invalid(std::string message, std::optional<std::string> id = std::nullopt) {
  return Invalid{RPCError{kInvalidRequest, std::move(message), std::nullopt}, std::move(id)};
}

// A peer's error member as it came; one without a usable code or message still counts
// as an error, since the peer meant to refuse.
RPCError responseError(const json::value& v) {
  // Each default stays when its member is missing or of the wrong type: a non-integer code leaves
  // kInternalError; data is copied whatever its type.
  RPCError e{kInternalError, "the peer answered with a malformed error", std::nullopt};
  const auto* o = v.if_object();
  if (o == nullptr) return e;
  if (const auto* code = o->if_contains("code"); code && code->is_int64()) {
    e.code = static_cast<int>(code->get_int64());
  }
  if (const auto* msg = o->if_contains("message"); msg && msg->is_string()) {
    e.message = std::string(msg->get_string());
  }
  if (const auto* data = o->if_contains("data")) e.data = *data;
  return e;
}

}  // namespace

Message Classify(json::value&& v) {
  auto* obj = v.if_object();
  if (obj == nullptr) return invalid("invalid request: a message must be a JSON object");

  const json::value* idv = obj->if_contains("id");
  std::optional<std::string> id;
  if (idv != nullptr) {
    id = idText(*idv);
    // Returns without an id, since one that cannot be echoed cannot go in the reply.
    if (!id) return invalid("invalid request: \"id\" must be a string or an integer");
  }
  const json::value* version = obj->if_contains("jsonrpc");
  if (version == nullptr || !version->is_string() || version->get_string() != "2.0") {
    return invalid("invalid request: \"jsonrpc\" must be \"2.0\"", id);
  }

  const json::value* method = obj->if_contains("method");
  if (method == nullptr) {
    // result is tested before error, so a message with both counts as a success; neither member,
    // or no id, makes the message invalid.
    if (id && obj->contains("result"))
      return Response{std::move(*id), std::move(obj->at("result")), {}};
    if (id && obj->contains("error"))
      return Response{std::move(*id), {}, responseError(obj->at("error"))};
    return invalid("invalid request: \"method\" is missing", id);
  }
  if (!method->is_string()) return invalid("invalid request: \"method\" must be a string", id);

  // Absent params become an empty object; params of another type are still passed on, flagged
  // invalid only for requests, since notifications drop the flag.
  json::value params = json::object();
  bool paramsValid = true;
  if (auto it = obj->find("params"); it != obj->end()) {
    paramsValid = it->value().is_object();
    params = std::move(it->value());
  }
  std::string name(method->get_string());
  // Any message with a method and no id is a notification.
  if (!id) return Notification{std::move(name), std::move(params)};
  return Request{std::move(*id), std::move(name), std::move(params), paramsValid};
}

std::string EncodeResult(std::string_view idText, std::string_view resultJSON) {
  std::string out;
  // 40 covers the 33 fixed characters around the id and result.
  out.reserve(resultJSON.size() + idText.size() + 40);
  out.append(R"({"jsonrpc":"2.0","id":)").append(idText).append(R"(,"result":)");
  out.append(resultJSON).push_back('}');
  return out;
}

std::string EncodeError(const std::optional<std::string>& idText, const RPCError& err) {
  std::string out = R"({"jsonrpc":"2.0",)";
  // With no id, the id member is left out altogether.
  if (idText) out.append(R"("id":)").append(*idText).push_back(',');
  out.append(R"("error":{"code":)").append(std::to_string(err.code));
  out.append(R"(,"message":)");
  utilz::AppendJSONString(out, err.message);
  if (err.data) {
    out.append(R"(,"data":)");
    // data is written with its keys in the order they are stored.
    utilz::AppendJSON(out, *err.data, {.sortKeys = false});
  }
  out.append("}}");
  return out;
}

std::string EncodeNotification(std::string_view method) {
  std::string out = R"({"jsonrpc":"2.0","method":)";
  utilz::AppendJSONString(out, method);
  out.push_back('}');
  return out;
}

std::string EncodeNotification(std::string_view method, std::string_view paramsJSON) {
  std::string out = R"({"jsonrpc":"2.0","method":)";
  utilz::AppendJSONString(out, method);
  out.append(R"(,"params":)").append(paramsJSON).push_back('}');
  return out;
}

std::string EncodeRequest(std::string_view idText, std::string_view method,
                          std::string_view paramsJSON) {
  std::string out = R"({"jsonrpc":"2.0","id":)";
  out.append(idText).append(R"(,"method":)");
  utilz::AppendJSONString(out, method);
  out.append(R"(,"params":)").append(paramsJSON).push_back('}');
  return out;
}

}  // namespace mcp::jsonrpc
