// The helpers of the console's engine, shared by its parts.
#include <array>

#include "sandbox/engine.h"
#include "utilz/json.h"

namespace sandbox {
namespace {

// Every path APIPath builds starts from this prefix.
constexpr std::string_view kPrefix = "/api/v1";

}  // namespace

// ---------------------------------------------------------------------------------------
// Helpers of the engine.

namespace engine {

// Keys are written unsorted, so members keep the order they were inserted in; DryRunAnswer relies
// on this to list valid, dryRun and action first.
WireResponse JSONAnswer(int status, const json::value& v) {
  WireResponse r;
  r.status = status;
  r.body = utilz::WriteJSON(v, {.sortKeys = false});
  return r;
}

WireResponse RefusalAnswer(const Refusal& refusal, std::string_view requestId) {
  return JSONAnswer(refusal.status, refusal.Body(requestId));
}

Refusal Refuse(int status, std::string code, json::object params) {
  Refusal r;
  r.status = status;
  r.code = std::move(code);
  r.params = std::move(params);
  return r;
}

// The loop stops at n or at the number of segments, whichever is smaller. With
// {"adm","users","u-1"} and n=2 the result is /api/v1/adm/users, and with n=0 it is just /api/v1.
std::string APIPath(const std::vector<std::string>& segments, size_t n) {
  std::string out(kPrefix);
  for (size_t i = 0; i < n && i < segments.size(); ++i) out += "/" + EscapeSegment(segments[i]);
  return out;
}

namespace {

// A JSON Pointer token: "~" and "/" escaped.
std::string pointerToken(std::string_view key) {
  // The key is escaped one character at a time, so the order of the two escapes cannot clash:
  // "a/b~" becomes "a~1b~0".
  std::string out;
  for (char c : key) {
    if (c == '~') {
      out += "~0";
    } else if (c == '/') {
      out += "~1";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

// The first pass walks `to` for adds and replaces and recurses only where both sides hold objects,
// so nested changes get paths such as /settings/port; arrays and scalars are compared whole. The
// second pass walks `from` for removals. Diff({}, x) therefore lists every member of x as an add,
// and Diff(x, {}) lists every member as a remove.
void Diff(const json::object& from, const json::object& to, const std::string& at,
          json::array& out) {
  for (const auto& [key, value] : to) {
    const std::string path = at + "/" + pointerToken(key);
    const json::value* old = from.if_contains(key);
    if (!old) {
      out.push_back(json::object{{"op", "add"}, {"path", path}, {"to", value}});
    } else if (old->is_object() && value.is_object()) {
      Diff(old->get_object(), value.get_object(), path, out);
    } else if (*old != value) {
      out.push_back(json::object{{"op", "replace"}, {"path", path}, {"from", *old}, {"to", value}});
    }
  }
  for (const auto& [key, value] : from) {
    if (!to.contains(key)) {
      out.push_back(
          json::object{{"op", "remove"}, {"path", at + "/" + pointerToken(key)}, {"from", value}});
    }
  }
}

// Objects merge only when the target already holds an object under that key; anything else, arrays
// included, is replaced whole. Example: target {a:{x:1,y:2}} with patch {a:{y:null,z:3}} gives
// {a:{x:1,z:3}}.
void MergePatch(json::object& target, const json::object& patch) {
  for (const auto& [key, value] : patch) {
    if (value.is_null()) {
      target.erase(key);
    } else if (value.is_object() && target.contains(key) && target.at(key).is_object()) {
      MergePatch(target.at(key).get_object(), value.get_object());
    } else {
      target[key] = value;
    }
  }
}

WireResponse DryRunAnswer(bool valid, std::string_view action, std::string_view objectType,
                          json::value objectId, json::array changes,
                          const std::vector<FieldIssue>& errors, json::value result) {
  json::object o;
  o["valid"] = valid;
  o["dryRun"] = true;
  o["action"] = action;
  o["objectType"] = objectType;
  o["objectId"] = std::move(objectId);
  o["changes"] = std::move(changes);
  json::array errs;
  for (const auto& e : errors) errs.push_back(e.ToJSON());
  o["errors"] = std::move(errs);
  // This code never fills warnings; the member is an empty array.
  o["warnings"] = json::array();
  o["result"] = std::move(result);
  WireResponse r = JSONAnswer(200, o);
  r.SetHeader("X-Dry-Run", "true");
  return r;
}

// The endings are tried in the order given, so {".nameTaken", ".exists"} picks a nameTaken code
// even if the route lists an exists code first. An empty result tells create() to raise no key
// conflict.
std::string CodeEnding(const Route& route, std::initializer_list<std::string_view> endings) {
  for (auto ending : endings) {
    for (const auto& code : route.reasonCodes) {
      if (code.ends_with(ending)) return code;
    }
  }
  return "";
}

FieldIssue AsIssue(const Refusal& r, std::string_view field) {
  return FieldIssue{r.code, std::string(field), r.params};
}

}  // namespace engine

}  // namespace sandbox
