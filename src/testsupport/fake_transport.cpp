/*
 * Stands in for the HTTP transport. Do turns a client Request into a Sent record shaped as the
 * console would read it, appends it to sent_ under mu_, and answers from the script given at
 * construction or by SetScript. Take returns the recorded requests and empties the list. Errors
 * come from the client's own MakeError, TransportError and parseAPIError, so callers see the same
 * error types as on the real path.
 */
#include "testsupport/fake_transport.h"

#include <algorithm>

#include "client/errors.h"
#include "utilz/json.h"

namespace testsupport {

void FakeTransport::SetScript(Script script) {
  std::lock_guard lock(mu_);
  script_ = std::move(script);
}

std::vector<Sent> FakeTransport::Take() {
  std::lock_guard lock(mu_);
  return std::exchange(sent_, {});
}

client::DoResult FakeTransport::Do(const utilz::Context& ctx, std::string_view method,
                                   std::string_view route, const client::Request& req) const {
  const std::string url = "https://console.test/api/v1" + std::string(route);
  // A cancelled or expired context fails before anything is recorded, so Take shows no trace of
  // that call.
  if (auto err = ctx.Err()) {
    return {std::nullopt,
            client::MakeError(client::TransportError{std::string(method), url, *err})};
  }
  Sent s;
  s.method = std::string(method);
  s.route = std::string(route);
  auto query = req.Query;
  if (req.DryRun) query["dryRun"] = {"true"};
  s.query = client::EncodeQuery(query);
  if (req.Body) s.body = utilz::WriteJSON(*req.Body);
  s.ifMatch = req.IfMatch;
  s.idempotencyKey = req.IdempotencyKey;
  s.noAuth = req.NoAuth;
  Answer a{.body = "{}"};
  {
    std::lock_guard lock(mu_);
    sent_.push_back(s);
    if (script_) a = script_(s);
  }
  if (a.transportError) {
    return {std::nullopt, client::MakeError(client::TransportError{
                              std::string(method), url, utilz::Error(*a.transportError)})};
  }
  client::Response resp;
  resp.Status = a.status;
  for (auto& [k, v] : a.headers) resp.Header.Add(k, v);
  // From 400 up, the body stays on the response and the parsed APIError comes with it, even when a
  // Reader is set.
  if (a.status >= 400) {
    resp.Body = a.body;
    auto err = client::MakeError(client::parseAPIError(a.status, a.body));
    return {std::move(resp), std::move(err)};
  }
  if (req.Reader != nullptr) {
    // In small pieces, as a network delivers them, so readers meet split tokens.
    constexpr size_t kPiece = 7;
    // For example, a 20-byte body reaches the Reader as 7, 7 and 6 bytes, and resp.Body stays
    // empty.
    for (size_t at = 0; at < a.body.size(); at += kPiece) {
      req.Reader->Read(std::string_view(a.body).substr(at, kPiece));
    }
  } else {
    resp.Body = std::move(a.body);
  }
  return {std::move(resp), std::nullopt};
}

}  // namespace testsupport
