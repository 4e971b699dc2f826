/*
 * Builds, checks, patches and writes out the sandbox's access tokens, reading them from JSON, from
 * a comma-separated flag, or from a JSON patch. Every member goes through applyMember, which
 * type-checks the value and sets the field. After that, fillDefaults supplies id, name and owner,
 * and checkToken enforces the rules every token must meet. ScopeJSON gives the view a client reads
 * about its own token, while TokenJSON writes every field back out, secret included.
 */
#include "sandbox/tokens.h"

#include <algorithm>

#include "utilz/format.h"
#include "utilz/hash.h"
#include "utilz/json.h"

namespace sandbox {
namespace {

using utilz::Fail;

utilz::Result<std::string> stringMember(std::string_view key, const json::value& v) {
  if (!v.is_string()) return Fail(utilz::Format("token member %q must be a string", key));
  return std::string(v.get_string());
}

utilz::Result<bool> boolMember(std::string_view key, const json::value& v) {
  if (!v.is_bool()) return Fail(utilz::Format("token member %q must be true or false", key));
  return v.get_bool();
}

utilz::Status checkArea(std::string_view key, std::string_view area) {
  const auto& areas = PermissionAreas();
  if (std::find(areas.begin(), areas.end(), area) == areas.end()) {
    return Fail(utilz::Format("token member %q: %q is not a permission area", key, area));
  }
  return {};
}

utilz::Result<std::vector<std::string>> areasMember(std::string_view key, const json::value& v) {
  if (!v.is_array()) return Fail(utilz::Format("token member %q must be a list of areas", key));
  std::vector<std::string> out;
  for (const auto& e : v.get_array()) {
    if (!e.is_string()) return Fail(utilz::Format("token member %q must be a list of areas", key));
    if (auto ok = checkArea(key, e.get_string()); !ok) return Fail(ok.error());
    out.emplace_back(e.get_string());
  }
  return out;
}

utilz::Status setPlane(Token& t, std::string plane) {
  // "adm" is taken as another spelling of "admin", so a token set with either stores "admin".
  if (plane == "adm") plane = "admin";
  if (plane != "sa" && plane != "admin") {
    return Fail(utilz::Format("token plane %q is neither \"sa\" nor \"admin\"", plane));
  }
  t.plane = std::move(plane);
  return {};
}

utilz::Status setExpiry(Token& t, std::string_view text) {
  // An empty text removes the expiry rather than failing; TokenFromFlag reaches this with
  // "expiresAt=".
  if (text.empty()) {
    t.expiresAt.reset();
    return {};
  }
  auto ts = utilz::ParseRFC3339(text);
  if (!ts) return Fail(utilz::Format("token expiresAt %q is not an RFC 3339 date-time", text));
  t.expiresAt = *ts;
  return {};
}

// One member of the JSON form; `secret` is handled by the callers.
utilz::Status applyMember(Token& t, std::string_view key, const json::value& v) {
  // Each helper type-checks `v` and writes the field only on success, so a failed member leaves
  // the token as it was.
  auto str = [&](std::string& field) -> utilz::Status {
    auto s = stringMember(key, v);
    if (!s) return Fail(s.error());
    field = *s;
    return {};
  };
  auto flag = [&](bool& field) -> utilz::Status {
    auto b = boolMember(key, v);
    if (!b) return Fail(b.error());
    field = *b;
    return {};
  };
  auto areas = [&](std::vector<std::string>& field) -> utilz::Status {
    auto a = areasMember(key, v);
    if (!a) return Fail(a.error());
    field = *a;
    return {};
  };
  if (key == "id") return str(t.id);
  if (key == "name") return str(t.name);
  if (key == "owner") return str(t.owner);
  if (key == "vsite") return str(t.vsite);
  if (key == "readOnly") return flag(t.readOnly);
  if (key == "serviceActions") return flag(t.serviceActions);
  if (key == "revoked") return flag(t.revoked);
  if (key == "view") return areas(t.view);
  if (key == "edit") return areas(t.edit);
  if (key == "plane") {
    auto s = stringMember(key, v);
    if (!s) return Fail(s.error());
    return setPlane(t, *s);
  }
  if (key == "expiresAt") {
    if (v.is_null()) return setExpiry(t, "");
    auto s = stringMember(key, v);
    if (!s) return Fail(s.error());
    return setExpiry(t, *s);
  }
  // Any key not matched above fails here, including "secret" when it arrives from TokenFromFlag or
  // PatchToken.
  return Fail(utilz::Format("unknown token member %q", key));
}

// What every token must satisfy, whichever way it was made.
utilz::Status checkToken(const Token& t) {
  // The characters refused here are those that would break the flag form, whose items are split at
  // commas.
  if (t.secret.empty()) return Fail("a token needs a secret");
  if (t.secret.find_first_of(" \t\r\n,") != std::string::npos) {
    return Fail(utilz::Format("token secret %q holds white space or a comma", t.secret));
  }
  if (t.plane.empty()) return Fail(utilz::Format("token %q needs a plane", t.id));
  if (t.plane == "admin" && t.vsite.empty()) {
    return Fail(utilz::Format("Admin token %q needs a virtual site (vsite)", t.id));
  }
  if (t.plane == "sa" && !t.vsite.empty()) {
    return Fail(utilz::Format("SuperAdmin token %q cannot belong to a virtual site", t.id));
  }
  return {};
}

void fillDefaults(Token& t) {
  // A token without an id gets "at_" plus the first 12 hex characters of the SHA-256 of its
  // secret, so the same secret gives the same id every time.
  if (t.id.empty()) t.id = "at_" + utilz::SHA256Hex(t.secret).substr(0, 12);
  if (t.name.empty()) t.name = t.id;
  // The owner defaults to "root" for a SuperAdmin token and to "admin@" plus the virtual site
  // otherwise, e.g. "admin@ftp-eu".
  if (t.owner.empty()) t.owner = t.plane == "sa" ? "root" : "admin@" + t.vsite;
}

json::array areasJSON(const std::vector<std::string>& areas) {
  json::array a;
  for (const auto& s : areas) a.emplace_back(s);
  return a;
}

}  // namespace

const std::vector<std::string>& PermissionAreas() {
  static const std::vector<std::string> areas = {
      "Dashboard", "Shield",  "VFS",     "LDAP",      "Events",       "Scripts", "Logging",
      "Users",     "Reports", "Quorvel", "SrvConfig", "CertsAndKeys", "Secrets", "Webhooks"};
  return areas;
}

const std::vector<std::string>& Token::EffectiveEdit() const {
  static const std::vector<std::string> none;
  // When the token is read-only, this returns a reference to a static empty list that outlives
  // every token, so callers can keep it.
  return readOnly ? none : edit;
}

bool Token::Expired(utilz::SystemTime now) const {
  if (!expiresAt) return false;
  const int64_t nowSeconds =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  // An expiry equal to the current second already counts as expired.
  return expiresAt->seconds <= nowSeconds;
}

utilz::Result<Token> TokenFromJSON(const json::value& v) {
  if (!v.is_object()) return Fail("a token must be a JSON object");
  Token t;
  // Members are applied in object order, but the plane and vsite rules are checked only after all
  // of them, so their order in the object does not matter.
  for (const auto& [key, value] : v.get_object()) {
    if (key == "secret") {
      auto s = stringMember(key, value);
      if (!s) return Fail(s.error());
      t.secret = *s;
      continue;
    }
    if (auto ok = applyMember(t, key, value); !ok) return Fail(ok.error());
  }
  // Defaults come before the check, so a message from checkToken names the generated id when none
  // was given.
  fillDefaults(t);
  if (auto ok = checkToken(t); !ok) return Fail(ok.error());
  return t;
}

utilz::Result<std::vector<Token>> TokensFromJSONText(std::string_view text) {
  auto parsed = utilz::ParseJSON(text);
  if (!parsed) return Fail(utilz::Error::Wrap("tokens", parsed.error()));
  const json::value* list = &*parsed;
  // The text may be a bare list of tokens or an object that holds one under "tokens".
  if (parsed->is_object()) {
    list = parsed->get_object().if_contains("tokens");
    if (!list) return Fail("tokens: the object has no member \"tokens\"");
  }
  if (!list->is_array()) return Fail("tokens: expected a list of tokens");
  std::vector<Token> out;
  for (size_t i = 0; i < list->get_array().size(); ++i) {
    auto t = TokenFromJSON(list->get_array()[i]);
    // The index in the message counts from 1, so the first bad token is reported as "token 1".
    if (!t) return Fail(utilz::Error::Wrap(utilz::Format("token %d", i + 1), t.error()));
    out.push_back(std::move(*t));
  }
  return out;
}

// The form is the secret, then comma-separated settings;
// "s1,plane=admin,vsite=ftp-eu,view=Users:VFS,readOnly" gives an Admin token of ftp-eu that may
// view Users and VFS and is read-only.
utilz::Result<Token> TokenFromFlag(std::string_view spec) {
  Token t;
  size_t comma = spec.find(',');
  // Without a comma the whole text is the secret; an empty secret is then refused by checkToken.
  t.secret = std::string(spec.substr(0, comma));
  std::string_view rest = comma == std::string_view::npos ? "" : spec.substr(comma + 1);
  while (!rest.empty()) {
    comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? "" : rest.substr(comma + 1);
    // Empty items, as from ",," or a trailing comma, are skipped.
    if (item.empty()) continue;
    const size_t eq = item.find('=');
    const std::string key(item.substr(0, eq));
    const std::string_view value = eq == std::string_view::npos ? "" : item.substr(eq + 1);
    json::value v;
    if (key == "readOnly" || key == "serviceActions") {
      if (eq != std::string_view::npos && value != "true" && value != "false") {
        return Fail(utilz::Format("token setting %q takes no value, or true or false", key));
      }
      // A bare "readOnly" means true, "readOnly=false" means false, and any other value is refused
      // above.
      v = eq == std::string_view::npos || value == "true";
    } else if (key == "view" || key == "edit") {
      json::array a;
      std::string_view list = value;
      while (!list.empty()) {
        // Areas are split at colons, and each part still goes through checkArea in applyMember, so
        // an empty part from "Users::VFS" fails there.
        size_t colon = list.find(':');
        a.emplace_back(list.substr(0, colon));
        list = colon == std::string_view::npos ? "" : list.substr(colon + 1);
      }
      v = std::move(a);
    } else if (eq == std::string_view::npos) {
      return Fail(utilz::Format("token setting %q needs a value (%s=...)", key, key));
    } else {
      v = json::string(value);
    }
    if (auto ok = applyMember(t, key, v); !ok) return Fail(ok.error());
  }
  fillDefaults(t);
  if (auto ok = checkToken(t); !ok) return Fail(ok.error());
  return t;
}

utilz::Status PatchToken(Token& token, const json::object& patch) {
  // The patch is applied to a copy and written back only if every member and the final check pass,
  // so a failed patch leaves the token untouched.
  Token changed = token;
  for (const auto& [key, value] : patch) {
    if (key == "secret") return Fail("the secret of a token cannot change");
    if (auto ok = applyMember(changed, key, value); !ok) return ok;
  }
  if (auto ok = checkToken(changed); !ok) return ok;
  token = std::move(changed);
  return {};
}

json::object ScopeJSON(const Token& t) {
  // SuperAdmin scopes list no areas, and edit is the effective list, so a read-only Admin token
  // shows an empty edit list.
  const bool admin = t.plane == "admin";
  json::object o;
  o["tokenId"] = t.id;
  o["name"] = t.name;
  o["plane"] = t.plane;
  o["vsite"] = t.vsite;
  o["owner"] = t.owner;
  o["readOnly"] = t.readOnly;
  o["view"] = admin ? areasJSON(t.view) : json::array();
  o["edit"] = admin ? areasJSON(t.EffectiveEdit()) : json::array();
  o["serviceActions"] = t.serviceActions;
  if (t.expiresAt) {
    o["expiresAt"] = t.expiresAt->FormatRFC3339();
  } else {
    o["expiresAt"] = nullptr;
  }
  // The scope always reports an empty list of allowed networks.
  o["allowedNetworks"] = json::array();
  return o;
}

json::object TokenJSON(const Token& t) {
  json::object o;
  o["secret"] = t.secret;
  o["id"] = t.id;
  o["name"] = t.name;
  o["plane"] = t.plane;
  o["vsite"] = t.vsite;
  o["owner"] = t.owner;
  o["readOnly"] = t.readOnly;
  o["view"] = areasJSON(t.view);
  // Unlike ScopeJSON, this writes the stored edit list even for a read-only token, together with
  // the secret and the revoked flag.
  o["edit"] = areasJSON(t.edit);
  o["serviceActions"] = t.serviceActions;
  if (t.expiresAt) {
    o["expiresAt"] = t.expiresAt->FormatRFC3339();
  } else {
    o["expiresAt"] = nullptr;
  }
  o["revoked"] = t.revoked;
  return o;
}

std::vector<Token> DemoTokens() {
  std::vector<Token> out;
  Token sa;
  sa.secret = "bvat_sandbox_sa";
  sa.id = "at_sandbox_sa";
  sa.name = "sandbox superadmin";
  sa.plane = "sa";
  sa.owner = "root";
  sa.serviceActions = true;
  out.push_back(sa);

  Token adm;
  adm.secret = "bvat_sandbox_admin";
  adm.id = "at_sandbox_admin";
  adm.name = "sandbox admin";
  adm.plane = "admin";
  adm.vsite = "ftp-eu";
  adm.owner = "alice";
  adm.view = PermissionAreas();
  adm.edit = PermissionAreas();
  adm.serviceActions = true;
  out.push_back(adm);

  // The read-only token copies the admin token's site and areas but has service actions turned
  // off.
  Token ro = adm;
  ro.secret = "bvat_sandbox_readonly";
  ro.id = "at_sandbox_readonly";
  ro.name = "sandbox read-only";
  ro.readOnly = true;
  ro.serviceActions = false;
  out.push_back(ro);
  return out;
}

}  // namespace sandbox
