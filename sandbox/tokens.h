// The automation tokens the sandbox knows: who they are and what they may do, from a
// JSON file or from flags, and the scope record the console answers at
// automation-tokens/self.
//
// Plain values; the console keeps its tokens under its own lock.
#pragma once

#include <boost/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utilz/error.h"
#include "utilz/times.h"

namespace sandbox {

namespace json = boost::json;

struct Token {
  std::string secret;  // what the bearer presents
  std::string id;
  std::string name;
  std::string plane;  // "sa" or "admin", as the console spells it
  std::string vsite;  // the virtual site of an Admin token; empty for SuperAdmin tokens
  std::string owner;
  bool readOnly = false;
  std::vector<std::string> view;  // permission areas, Admin tokens only
  std::vector<std::string> edit;
  bool serviceActions = false;
  std::optional<utilz::Timestamp> expiresAt;  // nullopt: never expires
  bool revoked = false;

  // The plane as route prefixes spell it: "adm" for "admin".
  std::string PlanePath() const { return plane == "admin" ? "adm" : plane; }
  // The areas the token may change right now: none while it is read-only.
  const std::vector<std::string>& EffectiveEdit() const;
  bool Expired(utilz::SystemTime now) const;
};

// The permission areas of the Admin API, as the API description lists them.
const std::vector<std::string>& PermissionAreas();

// A token from its JSON form: {"secret", "id", "name", "plane", "vsite", "owner",
// "readOnly", "view", "edit", "serviceActions", "expiresAt"}. "secret" and "plane" are
// required; "adm" is accepted for "admin"; the id defaults to one derived from the
// secret. Unknown members, wrong types, unknown areas and an Admin token without a
// virtual site are errors that name the member.
utilz::Result<Token> TokenFromJSON(const json::value& v);
// A JSON array of tokens, or an object with the member "tokens" holding one.
utilz::Result<std::vector<Token>> TokensFromJSONText(std::string_view text);
// The flag form: the secret, then comma-separated settings: plane=sa|admin, vsite=NAME,
// id=, name=, owner=, view=AREA:AREA, edit=AREA:AREA, readOnly, serviceActions,
// expiresAt=RFC3339. For example
// "bvat_demo,plane=admin,vsite=ftp-eu,view=Users:VFS,edit=Users,serviceActions".
utilz::Result<Token> TokenFromFlag(std::string_view spec);

// Changes the members given in `patch` (the JSON form's members except "secret"),
// checking them as TokenFromJSON does; on error the token is unchanged.
utilz::Status PatchToken(Token& token, const json::object& patch);

// The TokenScope record of automation-tokens/self.
json::object ScopeJSON(const Token& token);
// The token's JSON form (secret included), as the control channel lists it.
json::object TokenJSON(const Token& token);

// The tokens a sandbox starts with when it is given none: a SuperAdmin token with
// service actions, an Admin token of the virtual site ftp-eu with every area, and a
// read-only Admin token of the same site.
std::vector<Token> DemoTokens();

}  // namespace sandbox
