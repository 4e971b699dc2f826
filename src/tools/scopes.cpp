/*
 * Turns the server's JSON account of a token into a Scope and decides which catalog rows that
 * scope lets the adapter offer. decodeScope walks the object's members, matching names without
 * regard to ASCII case. It hands each known member to a take helper that leaves the field alone on
 * null and returns an error on a wrong type, and the first such error ends the decode. FetchScope
 * asks the server for the token's own scope, decodes it and refuses it when its plane path differs
 * from the adapter's. Allows checks the row's plane against PlanePath, then applies the rule for
 * the row's kind through held, and Allowed filters a list with it.
 */
#include "tools/scopes.h"

#include <algorithm>

#include "utilz/format.h"
#include "utilz/json.h"
#include "utilz/text.h"

namespace tools {
namespace {

namespace json = boost::json;
using utilz::Format;

// Names the JSON kind in the words the error messages use; the three numeric kinds all read as
// "number", so an integer and a double give the same message.
std::string_view kindName(const json::value& v) {
  switch (v.kind()) {
    case json::kind::null:
      return "null";
    case json::kind::bool_:
      return "bool";
    case json::kind::int64:
    case json::kind::uint64:
    case json::kind::double_:
      return "number";
    case json::kind::string:
      return "string";
    case json::kind::array:
      return "array";
    case json::kind::object:
      return "object";
  }
  // Reached only if the kind is none of the enumerators handled above.
  return "value";
}

// For example "readOnly":"yes" gives: json: cannot unmarshal string into field "readOnly" of type
// bool.
utilz::Error wrongType(const json::value& v, std::string_view field, std::string_view want) {
  return utilz::Error(
      Format("json: cannot unmarshal %s into field %q of type %s", kindName(v), field, want));
}

std::optional<utilz::Error> takeString(const json::value& v, std::string_view field,
                                       std::string& out) {
  // A null member leaves out as it was, so the Scope keeps its default instead of failing.
  if (v.is_null()) return std::nullopt;
  if (!v.is_string()) return wrongType(v, field, "string");
  out = std::string(v.get_string());
  return std::nullopt;
}

std::optional<utilz::Error> takeBool(const json::value& v, std::string_view field, bool& out) {
  if (v.is_null()) return std::nullopt;
  if (!v.is_bool()) return wrongType(v, field, "bool");
  out = v.get_bool();
  return std::nullopt;
}

std::optional<utilz::Error> takeStrings(const json::value& v, std::string_view field,
                                        std::vector<std::string>& out) {
  if (v.is_null()) return std::nullopt;
  if (!v.is_array()) return wrongType(v, field, "[]string");
  // Builds into a local list so that a bad element leaves out untouched; out is replaced only when
  // every element passes.
  std::vector<std::string> list;
  for (const auto& e : v.get_array()) {
    // A null element becomes an empty string, not an error; any other non-string element, such as
    // the 1 in [1], fails with its own kind and the element type string.
    if (e.is_null()) {
      list.emplace_back();
    } else if (!e.is_string()) {
      return wrongType(e, field, "string");
    } else {
      list.emplace_back(e.get_string());
    }
  }
  out = std::move(list);
  return std::nullopt;
}

// The field name is fixed because only expiresAt holds a time. A JSON number is refused as a wrong
// type, and a string that ParseRFC3339 rejects gets its own message quoting the text.
std::optional<utilz::Error> takeTime(const json::value& v, utilz::Timestamp& out) {
  if (v.is_null()) return std::nullopt;
  if (!v.is_string()) return wrongType(v, "expiresAt", "time");
  auto t = utilz::ParseRFC3339(v.get_string());
  if (!t) {
    return utilz::Error(
        Format("parsing time %q: not an RFC 3339 date-time", std::string_view(v.get_string())));
  }
  out = *t;
  return std::nullopt;
}

// Whether the token holds the row's area in `list`: SuperAdmin tokens hold every area,
// and a row without an area needs none.
bool held(const Scope& s, const tooldef::ToolDef& row, const std::vector<std::string>& list) {
  // The "sa" test uses PlanePath, and row.Perm must equal a list entry exactly, case included.
  return s.PlanePath() == "sa" || row.Perm.empty() ||
         std::find(list.begin(), list.end(), row.Perm) != list.end();
}

}  // namespace

// A single static instance, so every error built WithCause from it can be matched through Is.
const utilz::Error& ErrOtherPlane() {
  static const utilz::Error e("the token belongs to the other plane");
  return e;
}

std::string Scope::PlanePath() const {
  // Only "admin" is renamed; "sa", "adm" and an empty plane pass through unchanged, so an empty
  // plane matches no row whose Plane is set.
  return Plane == "admin" ? "adm" : Plane;
}

bool Scope::Allows(const tooldef::ToolDef& tool, bool readOnly) const {
  // A row of the other plane is refused whatever the areas say.
  if (tool.Plane != PlanePath()) return false;
  // Read rows pass with the area in either list and ignore both read-only flags.
  if (tool.Kind == tooldef::kRead) return held(*this, tool, View) || held(*this, tool, Edit);
  if (tool.Kind == tooldef::kWrite || tool.Kind == tooldef::kDestructive) {
    // Write and destructive rows need the area in Edit, with neither the adapter's flag nor the
    // token's ReadOnly set.
    return !readOnly && !ReadOnly && held(*this, tool, Edit);
  }
  if (tool.Kind == tooldef::kService) {
    // Service rows add the ServiceActions requirement to the write rule.
    return !readOnly && !ReadOnly && ServiceActions && held(*this, tool, Edit);
  }
  // Any other kind is refused.
  return false;
}

std::vector<tooldef::ToolDef> Scope::Allowed(const std::vector<tooldef::ToolDef>& rows,
                                             bool readOnly) const {
  std::vector<tooldef::ToolDef> out;
  for (const auto& row : rows) {
    if (Allows(row, readOnly)) out.push_back(row);
  }
  return out;
}

utilz::Result<Scope> decodeScope(std::string_view body) {
  auto parsed = utilz::ParseJSON(body);
  // The parser's error passes on unchanged; FetchScope adds the only prefix.
  if (!parsed) return utilz::Fail(parsed.error());
  // A body that parses but is not an object, such as ["sa"], fails before any field is read.
  if (!parsed->is_object()) {
    return utilz::Fail(Format("json: cannot unmarshal %s into a token scope", kindName(*parsed)));
  }
  Scope s;
  for (const auto& kv : parsed->get_object()) {
    const std::string_view k = kv.key();
    const json::value& v = kv.value();
    std::optional<utilz::Error> err;
    if (utilz::EqualFoldASCII(k, "tokenId")) {
      err = takeString(v, "tokenId", s.TokenID);
    } else if (utilz::EqualFoldASCII(k, "name")) {
      err = takeString(v, "name", s.Name);
    } else if (utilz::EqualFoldASCII(k, "plane")) {
      err = takeString(v, "plane", s.Plane);
    } else if (utilz::EqualFoldASCII(k, "vsite")) {
      err = takeString(v, "vsite", s.VSite);
    } else if (utilz::EqualFoldASCII(k, "owner")) {
      err = takeString(v, "owner", s.Owner);
    } else if (utilz::EqualFoldASCII(k, "readOnly")) {
      err = takeBool(v, "readOnly", s.ReadOnly);
    } else if (utilz::EqualFoldASCII(k, "view")) {
      err = takeStrings(v, "view", s.View);
    } else if (utilz::EqualFoldASCII(k, "edit")) {
      err = takeStrings(v, "edit", s.Edit);
    } else if (utilz::EqualFoldASCII(k, "serviceActions")) {
      err = takeBool(v, "serviceActions", s.ServiceActions);
    } else if (utilz::EqualFoldASCII(k, "expiresAt")) {
      err = takeTime(v, s.ExpiresAt);
    }
    // The first failing member ends the decode and the partly filled Scope is dropped.
    if (err) return utilz::Fail(*err);
  }
  return s;
}

utilz::Result<Scope> FetchScope(const utilz::Context& ctx, const client::Transport& client,
                                std::string_view plane) {
  // The route comes from the adapter's own plane, never from what the server says.
  auto r = client.Do(ctx, "GET", "/" + std::string(plane) + "/automation-tokens/self", {});
  // Transport and HTTP status errors are returned unwrapped, so callers can still read them as the
  // client's API errors.
  if (r.error) return utilz::Fail(*r.error);
  auto scope = decodeScope(r.response->Body);
  // Only decode failures get the "reading the token scope" prefix.
  if (!scope) return utilz::Fail(utilz::Error::Wrap("reading the token scope", scope.error()));
  // A missing plane decodes as empty, which never equals the adapter's plane, so such a token is
  // refused as belonging to the other plane.
  if (scope->PlanePath() != plane) {
    return utilz::Fail(utilz::Error::WithCause(
        Format("the server says the token belongs to plane %q, the adapter was started for %q",
               scope->Plane, plane),
        ErrOtherPlane()));
  }
  return scope;
}

}  // namespace tools
