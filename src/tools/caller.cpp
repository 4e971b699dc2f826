/*
 * Carries out a tool call as REST requests through the shared transport. Call plans the arguments,
 * then either sends at once (rows that are not two-step), returns a preview with a new token,
 * verifies a given token and sends, or hands off to askPerson, which asks through elicitation and
 * sends on approval. preview and askPerson share show for the ETag read and the preview. Each send
 * goes through send, which audits writes and passes errors to failed, so a 403 reaches
 * onForbidden.
 */
#include "tools/caller.h"

#include "tools/ask.h"
#include "tools/result.h"
#include "utilz/bytes.h"
#include "utilz/memory.h"

namespace tools {
namespace {

namespace json = boost::json;

// Each query name maps to a JSON array of its values in their order, for the local preview.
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
               CallerHooks hooks)
    : transport_(std::move(transport)), confirm_(std::move(confirmer)), hooks_(std::move(hooks)) {}

// Sets only onForbidden: audit and where stay empty, so no write is audited and the question names
// no place.
Caller::Caller(std::shared_ptr<const client::Transport> transport, Confirmer confirmer,
               std::function<void()> onForbidden)
    : Caller(std::move(transport), std::move(confirmer),
             CallerHooks{.onForbidden = std::move(onForbidden)}) {}

// onForbidden fires only for an API error with status 403; the result is errorResult either way.
mcp::CallToolResult Caller::failed(const utilz::Error& err) const {
  if (auto api = client::AsAPIError(err); api && api->Status == 403 && hooks_.onForbidden) {
    hooks_.onForbidden();
  }
  return errorResult(err);
}

mcp::CallToolResult Caller::Call(const utilz::Context& ctx, const json::object* args,
                                 const tooldef::ToolDef& row, ConfirmBy by,
                                 const mcp::ClientPeer* client) const {
  static const json::object kNone;
  const bool twoStep = row.TwoStep();
  const json::object* given = args ? args : &kNone;
  // Where the person confirms, a confirm argument is no confirmation: it is ignored.
  json::object unconfirmed;
  if (twoStep && by == ConfirmBy::Person && given->contains("confirm")) {
    unconfirmed = *given;
    unconfirmed.erase("confirm");
    given = &unconfirmed;
  }
  auto planned = plan(*given, row);
  if (!planned) return errorText(planned.error().Text());
  Planned& p = *planned;
  // Tested before the token check, so a person-confirmed row never reaches the preview or Verify
  // paths.
  if (twoStep && by == ConfirmBy::Person) return askPerson(ctx, row, p, client);
  if (twoStep && p.confirmToken.empty()) return preview(ctx, row, p);
  // The request takes the planned query and body over: a body is copied nowhere.
  client::Request req{.Query = std::move(p.query), .Body = std::move(p.body)};
  // Reads pass an empty confirmedBy, which send takes as no audit; writes that are not two-step
  // are audited as confirmed by none.
  if (!twoStep) return send(ctx, row, p, req, row.Kind == tooldef::kRead ? "" : "none");
  // Verify proved that these arguments are, in canonical form, those of the preview, so
  // the request is built from this call's own arguments.
  auto etag = confirm_.Verify(p.confirmToken, row.Name, &p.unconfirmed);
  if (!etag) return errorText(etag.error().Text());
  if (row.IfMatch) req.IfMatch = *etag;
  // Derived from the confirm token, unlike the random key of askPerson.
  if (row.Idempotency) req.IdempotencyKey = IdempotencyKeyFor(p.confirmToken);
  return send(ctx, row, p, req, "token");
}

mcp::CallToolResult Caller::send(const utilz::Context& ctx, const tooldef::ToolDef& row,
                                 const Planned& p, const client::Request& req,
                                 std::string_view confirmedBy) const {
  client::DoResult r = transport_->Do(ctx, row.Method, p.route, req);
  // Audited before errors are handled, so failed writes are recorded too; w.error points into r
  // and is valid only during this call.
  if (!confirmedBy.empty() && hooks_.audit) {
    WriteSent w{.tool = row.Name,
                .method = row.Method,
                .path = p.route,
                .ifMatch = req.IfMatch,
                .idempotencyKey = req.IdempotencyKey,
                .confirmedBy = confirmedBy};
    if (r.response) {
      w.status = r.response->Status;
    } else if (r.error) {
      if (auto api = client::AsAPIError(*r.error)) w.status = api->Status;
      w.error = &*r.error;
    }
    hooks_.audit(w);
  }
  if (r.error) return failed(*r.error);
  if (!r.response) return errorText("the server gave no answer");
  // Measured before the result is built; afterwards a large response is dropped and free pages are
  // released, so a big body is not held on to.
  const bool large = r.response->Body.size() >= utilz::kLargeBlock;
  mcp::CallToolResult result = resultFromResponse(*r.response);
  if (large) {
    r.response.reset();
    utilz::ReleaseFreePages();
  }
  return result;
}

std::expected<Caller::Shown, mcp::CallToolResult> Caller::show(const utilz::Context& ctx,
                                                               const tooldef::ToolDef& row,
                                                               const Planned& p) const {
  Shown out;
  // The GET runs before any dry run, and only when the row has a GET route; its ETag goes into the
  // token or the person's If-Match.
  if (!p.getRoute.empty()) {
    client::DoResult got = transport_->Do(ctx, "GET", p.getRoute, client::Request{});
    if (got.error) return std::unexpected(failed(*got.error));
    if (got.response) out.etag = got.response->ETag();
  }
  if (row.DryRun) {
    // p is const here, so query and body are copied; askPerson moves them afterwards.
    client::DoResult dry =
        transport_->Do(ctx, row.Method, p.route,
                       client::Request{.Query = p.query, .Body = p.body, .DryRun = true});
    if (dry.error) return std::unexpected(failed(*dry.error));
    std::optional<json::value> answer;
    if (dry.response) answer = dry.response->JSON();
    bool valid = false;
    if (answer && answer->is_object()) {
      const json::value* v = answer->get_object().if_contains("valid");
      // Only an object whose valid is the boolean true passes; no body, a non-object answer or
      // valid false ends in a refused result returned as an error.
      valid = v && v->is_bool() && v->get_bool();
    }
    out.preview = answer ? *answer : json::value(nullptr);
    if (!valid) {
      auto text = marshal(json::value(json::object{{"hint", kRefusedHint},
                                                   {"preview", out.preview},
                                                   {"status", "refused"},
                                                   {"tool", row.Name}}));
      if (!text) return std::unexpected(errorText("encoding the result: " + text.error().Text()));
      return std::unexpected(errorText(std::move(*text)));
    }
  } else {
    json::object request;
    request["body"] = p.body ? *p.body : json::value(nullptr);
    request["method"] = row.Method;
    request["path"] = p.route;
    request["query"] = queryJSON(p.query);
    out.preview = json::object{{"note", kLocalNote}, {"request", std::move(request)}};
  }
  return out;
}

mcp::CallToolResult Caller::preview(const utilz::Context& ctx, const tooldef::ToolDef& row,
                                    const Planned& p) const {
  auto shown = show(ctx, row, p);
  if (!shown) return std::move(shown.error());
  // The token is bound to the tool name, the unconfirmed arguments and the ETag from show.
  auto issued = confirm_.Issue(row.Name, &p.unconfirmed, shown->etag);
  if (!issued) return errorText(issued.error().Text());
  previewResult result{.Tool = row.Name,
                       .Preview = std::move(shown->preview),
                       .ETag = std::move(shown->etag),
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

mcp::CallToolResult Caller::askPerson(const utilz::Context& ctx, const tooldef::ToolDef& row,
                                      Planned& p, const mcp::ClientPeer* client) const {
  if (client == nullptr || !client->CanElicit()) {
    return errorText(std::string(kNotAsked) + ": the host cannot ask the person");
  }
  auto shown = show(ctx, row, p);
  if (!shown) return std::move(shown.error());
  Ask ask{.tool = row.Name,
          .method = row.Method,
          .route = p.route,
          .where = hooks_.where ? hooks_.where() : std::string(),
          .preview = std::move(shown->preview),
          .dryRun = row.DryRun,
          .confirmID = ConfirmIDFor(row, p.unconfirmed)};
  auto answer = client->Request(ctx, "elicitation/create", AskParams(ask), askLife_,
                                "waiting for the person to confirm " + row.Name);
  if (!answer) {
    // A cancelled call is answered by nobody; the text is for the log of a layer that
    // still writes one.
    if (utilz::IsCancellation(answer.error())) return errorResult(answer.error());
    return errorText(std::string(kNotAsked) + ": " + answer.error().Text());
  }
  // A refusal is a normal text result with status declined, carrying Judge's reason, not an error.
  if (auto reason = Judge(*answer, ask)) {
    auto text = marshal(
        json::value(json::object{{"reason", *reason}, {"status", "declined"}, {"tool", row.Name}}));
    if (!text) return errorText("encoding the result: " + text.error().Text());
    return textResult(std::move(*text));
  }
  client::Request req{.Query = std::move(p.query), .Body = std::move(p.body)};
  // The ETag comes from show's GET at asking time, since no token holds one.
  if (row.IfMatch) req.IfMatch = std::move(shown->etag);
  // A key of its own for each approval: no token exists to derive one from.
  if (row.Idempotency) req.IdempotencyKey = "bvmcp-" + utilz::HexEncode(utilz::RandomBytes(16));
  return send(ctx, row, p, req, "person");
}

}  // namespace tools
