// Who may call what, as the console enforces it: the bearer token is checked first
// (401), then what the token's scope allows on the route (401 for the other plane, 403
// for everything else), in the order a console checks them.
//
// Pure functions; safe from any thread.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "sandbox/reasons.h"
#include "sandbox/routes.h"
#include "sandbox/tokens.h"
#include "utilz/times.h"

namespace sandbox {

// The token that an Authorization header presents, or the 401 refusal: no bearer
// credential, an unknown token, a revoked one, an expired one.
struct Authenticated {
  const Token* token = nullptr;
  std::optional<Refusal> refusal;
};
Authenticated Authenticate(const std::vector<Token>& tokens, std::string_view authorization,
                           utilz::SystemTime now);

// The refusal of `route` for `token`, or nullopt when the token may call it:
//  1. a plane route of the other plane: 401 webrest.auth.tokenWrongPlane;
//  2. a route closed to tokens: 403 webrest.token.routeForbidden;
//  3. a service action: 403 webrest.token.readOnly for a read-only token,
//     webrest.token.serviceActionsDenied without service actions, and on the Admin API
//     webrest.token.scopeDenied unless the area is in the token's edit areas;
//  4. another change: 403 webrest.token.readOnly, then on the Admin API
//     webrest.token.scopeDenied unless the area is in the edit areas;
//  5. a read on the Admin API: 403 webrest.token.scopeDenied unless the area is in the
//     view or the edit areas.
// Routes without an area need none; a read-only token has no edit areas.
std::optional<Refusal> Authorize(const Token& token, const Route& route);

}  // namespace sandbox
