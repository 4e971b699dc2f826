/*
 * Checks a request's bearer token, then whether that token may use a route. Authenticate matches
 * the Authorization header's secret against the token list and returns either a token or a 401
 * refusal; the caller then passes that token and the route to Authorize, which returns a refusal
 * or nullopt. Area scopes are checked only on the "adm" plane.
 */
#include "sandbox/access.h"

#include <algorithm>

namespace sandbox {
namespace {

Refusal refuse(int status, std::string code, json::object params = {}) {
  Refusal r;
  r.status = status;
  r.code = std::move(code);
  r.params = std::move(params);
  return r;
}

bool holds(const std::vector<std::string>& areas, std::string_view area) {
  return std::find(areas.begin(), areas.end(), area) != areas.end();
}

Refusal scopeDenied(std::string_view access, std::string_view area) {
  return refuse(403, "webrest.token.scopeDenied", {{"access", access}, {"area", area}});
}

}  // namespace

Authenticated Authenticate(const std::vector<Token>& tokens, std::string_view authorization,
                           utilz::SystemTime now) {
  Authenticated a;
  constexpr std::string_view scheme = "Bearer ";
  // The scheme matches in any letter case; a header of exactly "Bearer " leaves no secret and is
  // refused as missing.
  if (authorization.size() <= scheme.size() ||
      !std::equal(scheme.begin(), scheme.end(), authorization.begin(),
                  [](char x, char y) { return std::tolower(x) == std::tolower(y); })) {
    a.refusal = refuse(401, "webrest.auth.required");
    return a;
  }
  const std::string_view secret = authorization.substr(scheme.size());
  const auto it = std::find_if(tokens.begin(), tokens.end(),
                               [&](const Token& t) { return t.secret == secret; });
  // The first token with that secret decides, and revocation is reported before expiry.
  if (it == tokens.end()) {
    a.refusal = refuse(401, "webrest.auth.tokenInvalid");
  } else if (it->revoked) {
    a.refusal = refuse(401, "webrest.auth.tokenRevoked");
  } else if (it->Expired(now)) {
    a.refusal =
        refuse(401, "webrest.auth.tokenExpired", {{"expiresAt", it->expiresAt->FormatRFC3339()}});
  } else {
    // Points into `tokens`, so that vector must outlive the result and stay unchanged.
    a.token = &*it;
  }
  return a;
}

std::optional<Refusal> Authorize(const Token& token, const Route& route) {
  const bool admin = route.plane == "adm";
  // A plane mismatch comes first and answers 401, not 403.
  if (!route.plane.empty() && route.plane != token.PlanePath()) {
    return refuse(401, "webrest.auth.tokenWrongPlane", {{"plane", token.plane}});
  }
  if (route.tokenAccess == "forbidden") return refuse(403, "webrest.token.routeForbidden");
  const auto& edit = token.EffectiveEdit();
  if (route.tokenAccess == "serviceActions") {
    if (token.readOnly) return refuse(403, "webrest.token.readOnly");
    if (!token.serviceActions) return refuse(403, "webrest.token.serviceActionsDenied");
    if (admin && !route.area.empty() && !holds(edit, route.area)) {
      return scopeDenied("edit", route.area);
    }
    return std::nullopt;
  }
  if (route.changes) {
    if (token.readOnly) return refuse(403, "webrest.token.readOnly");
    if (admin && !route.area.empty() && !holds(edit, route.area)) {
      return scopeDenied("edit", route.area);
    }
    return std::nullopt;
  }
  // Edit scope implies view: a token whose edit list holds "users" may read area "users" with an
  // empty view list.
  if (admin && !route.area.empty() && !holds(token.view, route.area) && !holds(edit, route.area)) {
    return scopeDenied("view", route.area);
  }
  return std::nullopt;
}

}  // namespace sandbox
