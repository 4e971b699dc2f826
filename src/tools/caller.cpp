#include "tools/caller.h"

#include "tools/result.h"
#include "utilz/memory.h"

namespace tools {
namespace {

namespace json = boost::json;

json::value queryJSON(const Query& q) {
  json::object o;
  for (const auto& [name, values] : q) {
    json::array list;
    for (const auto& v : values) list.emplace_back(v);
    o[name] = std::move(list);
  }
  return o;
}

}  // namespace

Caller::Caller(std::shared_ptr<const client::Transport> transport, Confirmer confirmer,
               std::function<void()> onForbidden)
    : transport_(std::move(transport)),
      confirm_(std::move(confirmer)),
      onForbidden_(std::move(onForbidden)) {}

mcp::CallToolResult Caller::failed(const utilz::Error& err) const {
  if (auto api = client::AsAPIError(err); api && api->Status == 403 && onForbidden_) {
    onForbidden_();
  }
  return errorResult(err);
}

mcp::CallToolResult Caller::Call(const utilz::Context& ctx, const json::object* args,
                                 const tooldef::ToolDef& row) const {
  static const json::object kNone;
  auto planned = plan(args ? *args : kNone, row);
  if (!planned) return errorText(planned.error().Text());
  Planned& p = *planned;
  if (row.Kind != tooldef::kRead && row.Confirm && p.confirmToken.empty()) {
    return preview(ctx, row, p);
  }
  // The request takes the planned query and body over: a body is copied nowhere.
  client::Request req{.Query = std::move(p.query), .Body = std::move(p.body)};
  if (row.Kind == tooldef::kRead || !row.Confirm) return send(ctx, row, p, req);
  // Verify proved that these arguments are, in canonical form, those of the preview, so
  // the request is built from this call's own arguments.
  auto etag = confirm_.Verify(p.confirmToken, row.Name, &p.unconfirmed);
  if (!etag) return errorText(etag.error().Text());
  if (row.IfMatch) req.IfMatch = *etag;
  if (row.Idempotency) req.IdempotencyKey = IdempotencyKeyFor(p.confirmToken);
  return send(ctx, row, p, req);
}

mcp::CallToolResult Caller::send(const utilz::Context& ctx, const tooldef::ToolDef& row,
                                 const Planned& p, const client::Request& req) const {
  client::DoResult r = transport_->Do(ctx, row.Method, p.route, req);
  if (r.error) return failed(*r.error);
  if (!r.response) return errorText("the server gave no answer");
  const bool large = r.response->Body.size() >= utilz::kLargeBlock;
  mcp::CallToolResult result = resultFromResponse(*r.response);
  if (large) {
    r.response.reset();
    utilz::ReleaseFreePages();
  }
  return result;
}

mcp::CallToolResult Caller::preview(const utilz::Context& ctx, const tooldef::ToolDef& row,
                                    const Planned& p) const {
  std::string etag;
  if (!p.getRoute.empty()) {
    client::DoResult got = transport_->Do(ctx, "GET", p.getRoute, client::Request{});
    if (got.error) return failed(*got.error);
    if (got.response) etag = got.response->ETag();
  }

  json::value shown;
  if (row.DryRun) {
    client::DoResult dry =
        transport_->Do(ctx, row.Method, p.route,
                       client::Request{.Query = p.query, .Body = p.body, .DryRun = true});
    if (dry.error) return failed(*dry.error);
    std::optional<json::value> answer;
    if (dry.response) answer = dry.response->JSON();
    bool valid = false;
    if (answer && answer->is_object()) {
      const json::value* v = answer->get_object().if_contains("valid");
      valid = v && v->is_bool() && v->get_bool();
    }
    shown = answer ? *answer : json::value(nullptr);
    if (!valid) {
      auto text = marshal(json::value(json::object{
          {"hint", kRefusedHint}, {"preview", shown}, {"status", "refused"}, {"tool", row.Name}}));
      if (!text) return errorText("encoding the result: " + text.error().Text());
      return errorText(std::move(*text));
    }
  } else {
    json::object request;
    request["body"] = p.body ? *p.body : json::value(nullptr);
    request["method"] = row.Method;
    request["path"] = p.route;
    request["query"] = queryJSON(p.query);
    shown = json::object{{"note", kLocalNote}, {"request", std::move(request)}};
  }

  auto issued = confirm_.Issue(row.Name, &p.unconfirmed, etag);
  if (!issued) return errorText(issued.error().Text());
  previewResult result{.Tool = row.Name,
                       .Preview = std::move(shown),
                       .ETag = std::move(etag),
                       .ConfirmToken = std::move(issued->token),
                       .ExpiresAt = issued->expiresAt,
                       .Next = "Review the preview with the user, then call " + row.Name +
                               " again with the same arguments plus confirm set to "
                               "confirmToken. The token is valid for ten minutes and only for "
                               "these exact arguments."};
  auto text = marshal(result);
  if (!text) return errorText("encoding the result: " + text.error().Text());
  return textResult(std::move(*text));
}

}  // namespace tools
