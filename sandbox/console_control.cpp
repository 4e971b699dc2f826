// The console's records and operations for the control channel: tokens, the openapi
// switch, objects changed behind the program's back, list lengths, faults, the request
// log and the reset. Members of Console; each takes its lock.
#include <algorithm>
#include <array>

#include "sandbox/engine.h"
#include "sandbox/seed.h"
#include "utilz/format.h"

namespace sandbox {

// ---------------------------------------------------------------------------------------
// Records of the control channel.

namespace {

// The order of the names matches Fault::Mode, so a mode's position here is its enum value: ToJSON
// indexes by the mode and FaultFromJSON turns a found position back into a Mode. A new mode must
// be added at the same place in both.
constexpr std::array<std::string_view, 6> kFaultModes = {"slow",    "cut",      "reset",
                                                         "garbage", "redirect", "status"};

}  // namespace

// Writes every member, including those the mode does not use (delayMs of a Status fault, location
// of a Slow one), so the control channel always sees the same shape; the index is in range only
// while mode is one of the six enum values.
json::object Fault::ToJSON() const {
  const auto& modes = kFaultModes;
  return {{"id", id},           {"method", method}, {"path", path},         {"mode", modes[mode]},
          {"delayMs", delayMs}, {"status", status}, {"location", location}, {"times", times}};
}

// Starts from the defaults of Fault, so members left out keep them (mode slow, status 503, times
// 0). Only method, path, mode, location, delayMs, status and times are taken; any other member,
// "id" among them, refuses the whole fault, and the first bad member ends the parse.
utilz::Result<Fault> FaultFromJSON(const json::value& v) {
  if (!v.is_object()) return utilz::Fail("a fault must be a JSON object");
  Fault f;
  for (const auto& [key, value] : v.get_object()) {
    auto str = [&]() -> utilz::Result<std::string> {
      if (!value.is_string())
        return utilz::Fail(
            utilz::Format("fault member %q must be a string", std::string_view(key)));
      return std::string(value.get_string());
    };
    // Only values held as int64 pass: a JSON number written with a fraction or exponent is held as
    // a double and is refused even when whole, such as 1.0.
    auto num = [&]() -> utilz::Result<int> {
      if (!value.is_int64())
        return utilz::Fail(
            utilz::Format("fault member %q must be an integer", std::string_view(key)));
      return static_cast<int>(value.get_int64());
    };
    if (key == "method" || key == "path" || key == "mode" || key == "location") {
      auto s = str();
      if (!s) return utilz::Fail(s.error());
      if (key == "method") f.method = *s;
      if (key == "path") f.path = *s;
      if (key == "location") f.location = *s;
      if (key == "mode") {
        // The match is exact and case-sensitive: "Slow" is refused.
        auto it = std::find(kFaultModes.begin(), kFaultModes.end(), *s);
        if (it == kFaultModes.end()) {
          return utilz::Fail(utilz::Format(
              "fault mode %q is none of slow, cut, reset, garbage, redirect, status", *s));
        }
        f.mode = static_cast<Fault::Mode>(it - kFaultModes.begin());
      }
    } else if (key == "delayMs" || key == "status" || key == "times") {
      auto n = num();
      if (!n) return utilz::Fail(n.error());
      // Negatives are refused for all three, so times keeps 0 as its only "every request" value
      // and delayMs never waits less than nothing.
      if (*n < 0)
        return utilz::Fail(
            utilz::Format("fault member %q cannot be negative", std::string_view(key)));
      if (key == "delayMs") f.delayMs = *n;
      if (key == "status") f.status = *n;
      if (key == "times") f.times = *n;
    } else {
      return utilz::Fail(utilz::Format("unknown fault member %q", std::string_view(key)));
    }
  }
  // Checked after the loop because members may come in any order; a fault without a path, or with
  // one such as "adm/users", is refused.
  if (f.path.empty() || f.path.front() != '/') {
    return utilz::Fail("a fault needs a path below /api/v1, such as \"/adm/users*\"");
  }
  // The range holds only for Status faults; a redirect or a slow fault keeps whatever status was
  // given, since it never answers it.
  if (f.mode == Fault::Status && (f.status < 100 || f.status > 599)) {
    return utilz::Fail(utilz::Format("fault status %d is not an HTTP status", f.status));
  }
  return f;
}

json::object RequestRecord::ToJSON() const {
  return {{"method", method},       {"path", path},
          {"query", query},         {"authorization", authorization},
          {"ifMatch", ifMatch},     {"idempotencyKey", idempotencyKey},
          {"userAgent", userAgent}, {"status", status}};
}

// ---------------------------------------------------------------------------------------
// The control channel's operations.

std::vector<Token> Console::Tokens() const {
  // Returns a copy taken under the lock, so the caller reads it while workers go on changing the
  // tokens.
  std::lock_guard lock(mu_);
  return opts_.tokens;
}

// Walks the tokens in order: the first with the same id is replaced in place, keeping its
// position; a token met earlier whose secret equals the new one refuses the put. A new id with an
// unused secret is appended.
utilz::Status Console::PutToken(Token t) {
  std::lock_guard lock(mu_);
  for (auto& have : opts_.tokens) {
    if (have.id == t.id) {
      have = std::move(t);
      return {};
    }
    if (have.secret == t.secret) {
      return utilz::Fail(utilz::Format("token %q already has that secret", have.id));
    }
  }
  opts_.tokens.push_back(std::move(t));
  return {};
}

utilz::Status Console::ChangeToken(std::string_view id, const json::object& patch) {
  std::lock_guard lock(mu_);
  for (auto& have : opts_.tokens) {
    // Only the first token with that id is patched; PatchToken's status is the answer.
    if (have.id == id) return PatchToken(have, patch);
  }
  return utilz::Fail(utilz::Format("no token %q", id));
}

utilz::Status Console::RevokeToken(std::string_view id) {
  std::lock_guard lock(mu_);
  for (auto& have : opts_.tokens) {
    if (have.id == id) {
      // The token stays in the list, marked, so a request with it is refused as revoked rather
      // than as unknown.
      have.revoked = true;
      return {};
    }
  }
  return utilz::Fail(utilz::Format("no token %q", id));
}

// Reads the stored global configuration, not opts_.serveOpenApi, so a PATCH of /sa/globalconfig
// through the API switches it as well. A missing document, a missing member or a value that is not
// a boolean all count as off.
bool Console::ServeOpenApi() const {
  std::lock_guard lock(mu_);
  // FindDocument is called through a non-const Store; the SuperAdmin document lives in the space
  // "".
  const Object* global = const_cast<Store&>(store_).FindDocument(StoreKey("", "/sa/globalconfig"));
  const json::object* policy = global ? ObjectMember(global->value, "automationTokens") : nullptr;
  const json::value* on = policy ? policy->if_contains("serveOpenApi") : nullptr;
  return on && on->is_bool() && on->get_bool();
}

// Writes the option and the stored policy both, and bumps the document's revision so any entity
// tag read before this goes stale.
void Console::SetServeOpenApi(bool on) {
  std::lock_guard lock(mu_);
  opts_.serveOpenApi = on;
  const Route* read = routes_.ReadAt("/sa/globalconfig");
  Object* global = read ? document("", "/sa/globalconfig", *read) : nullptr;
  if (!global) return;
  json::value& policy = global->value["automationTokens"];
  // A member that is absent or not an object is replaced by an empty one before the setting goes
  // in.
  if (!policy.is_object()) policy = json::object();
  policy.get_object()["serveOpenApi"] = on;
  global->rev = store_.Bump();
}

void Console::SetOpenApiDocument(std::string bytes) {
  std::lock_guard lock(mu_);
  opts_.openapiDocument = std::move(bytes);
}

namespace {

// Admin API paths (first segment "adm") live in the space of a virtual site, the first seeded one
// when none is named; all other paths share the space "".
std::string spaceOf(std::string_view vsite, const std::vector<std::string>& segments) {
  if (segments.empty() || segments[0] != "adm") return "";
  return vsite.empty() ? SeedVsites().front() : std::string(vsite);
}

}  // namespace

// Resolves the path with the GET routes and accepts only a Read route, then builds a Call on an
// empty request so targetOf finds the object as a request would. The Call points at the local
// request, so it must not outlive this function.
utilz::Result<Object*> Console::objectAt(std::string_view vsite, std::string_view path) {
  auto segs = DecodeSegments(path);
  auto m = segs ? routes_.Find("GET", *segs) : std::nullopt;
  if (!m || !m->route || m->route->shape != Shape::Read) {
    return utilz::Fail(utilz::Format("%q is not the path of an object", path));
  }
  WireRequest none;
  Call c{none,
         {},
         "",
         *m,
         m->route,
         nullptr,
         spaceOf(vsite, *segs),
         JoinSegments(*segs, segs->size()),
         false,
         {},
         {}};
  Object* obj = targetOf(c, nullptr);
  if (!obj) return utilz::Fail(utilz::Format("there is no object at %q", path));
  return obj;
}

utilz::Result<std::pair<json::object, std::string>> Console::ReadObject(std::string_view vsite,
                                                                        std::string_view path) {
  std::lock_guard lock(mu_);
  auto obj = objectAt(vsite, path);
  if (!obj) return utilz::Fail(obj.error());
  return std::make_pair((*obj)->value, (*obj)->ETag());
}

utilz::Result<std::pair<json::object, std::string>> Console::ChangeObject(
    std::string_view vsite, std::string_view path, const json::object& patch) {
  std::lock_guard lock(mu_);
  auto obj = objectAt(vsite, path);
  if (!obj) return utilz::Fail(obj.error());
  // modifiedAt is stamped only when the object already has it; the new revision makes every
  // earlier entity tag stale, which the program then meets as a 412 or a dry-run error.
  engine::MergePatch((*obj)->value, patch);
  if ((*obj)->value.contains("modifiedAt")) (*obj)->value["modifiedAt"] = UTCStamp(opts_.now());
  (*obj)->rev = store_.Bump();
  return std::make_pair((*obj)->value, (*obj)->ETag());
}

// The route is resolved before the lock since routes_ is only read. The key is the last segment
// and the collection is the path without it: "/adm/users/u-1" removes key "u-1" from "/adm/users".
utilz::Status Console::RemoveObject(std::string_view vsite, std::string_view path) {
  auto segs = DecodeSegments(path);
  auto m = segs ? routes_.Find("GET", *segs) : std::nullopt;
  if (!m || !m->route || m->route->shape != Shape::Read || !m->route->collection) {
    return utilz::Fail(utilz::Format("%q is not the path of an item of a collection", path));
  }
  std::lock_guard lock(mu_);
  const std::string space = spaceOf(vsite, *segs);
  Items& its = items(space, JoinSegments(*segs, segs->size() - 1), *m->route->collection);
  const std::string& key = segs->back();
  // erase answers 0 when the key is absent, which is the only not-found case here.
  if (!its.byKey.erase(key)) return utilz::Fail(utilz::Format("there is no object at %q", path));
  // order lists the keys byKey holds and must be kept in step with it.
  its.order.erase(std::remove(its.order.begin(), its.order.end(), key), its.order.end());
  its.rev = store_.Bump();
  // Drops what is stored below the item's own path too, such as a nested collection of that item.
  store_.RemoveBelow(StoreKey(space, JoinSegments(*segs, segs->size())));
  return {};
}

// Trims from the end of the order, then adds sample items until the count is reached. With 120
// users, a count of 5 keeps the first five; a count of 130 adds ten named filler-121 to
// filler-130.
utilz::Result<size_t> Console::FillCollection(std::string_view vsite, std::string_view path,
                                              size_t count) {
  auto segs = DecodeSegments(path);
  auto m = segs ? routes_.Find("GET", *segs) : std::nullopt;
  if (!m || !m->route || m->route->shape != Shape::List) {
    return utilz::Fail(utilz::Format("%q is not the path of a collection", path));
  }
  std::lock_guard lock(mu_);
  const Collection& col = *m->route->collection;
  const std::string space = spaceOf(vsite, *segs);
  const std::string concrete = JoinSegments(*segs, segs->size());
  Items& its = items(space, concrete, col);
  while (its.order.size() > count) {
    its.byKey.erase(its.order.back());
    its.order.pop_back();
  }
  // The "#fill" suffix gives these samples a sampler key of their own, apart from that of the
  // plain path.
  Sampler s = sampler(space, concrete + "#fill");
  while (its.order.size() < count) {
    const std::string key = newKey(its, col, space, concrete);
    json::value made = s.Make(*col.itemSchema);
    json::object o = made.is_object() ? std::move(made.get_object()) : json::object();
    // The key member is written only for collections whose items have a path of their own, so the
    // stored item answers with the key it is filed under.
    if (!col.itemPath.empty()) o[col.keyField] = key;
    // The number is the size before the insert, so each filler name differs from the others in the
    // collection.
    if (o.contains("name")) o["name"] = "filler-" + std::to_string(its.order.size() + 1);
    insert(its, col, key, std::move(o));
  }
  // Bumped even when the count was already right.
  its.rev = store_.Bump();
  return its.order.size();
}

// Any id in f is overwritten. ClearFaults does not reset nextFault_, so ids are not reused after a
// clear.
int Console::AddFault(Fault f) {
  std::lock_guard lock(mu_);
  f.id = nextFault_++;
  faults_.push_back(std::move(f));
  return faults_.back().id;
}

std::vector<Fault> Console::Faults() const {
  std::lock_guard lock(mu_);
  return faults_;
}

void Console::ClearFaults() {
  std::lock_guard lock(mu_);
  faults_.clear();
}

// The first fault in the order of adding wins. The method matches without regard to case; the path
// matches exactly, or as a prefix when it ends in "*". "/adm/users*" matches "/adm/users",
// "/adm/users/u-1" and also "/adm/usersx".
std::optional<Fault> Console::TakeFault(std::string_view method, std::string_view apiPath) {
  std::lock_guard lock(mu_);
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (!it->method.empty() && !std::equal(it->method.begin(), it->method.end(), method.begin(),
                                           method.end(), [](char a, char b) {
                                             return std::toupper(static_cast<unsigned char>(a)) ==
                                                    std::toupper(static_cast<unsigned char>(b));
                                           })) {
      continue;
    }
    const bool prefix = it->path.ends_with("*");
    const std::string_view want = prefix ? std::string_view(it->path).substr(0, it->path.size() - 1)
                                         : std::string_view(it->path);
    if (prefix ? !apiPath.starts_with(want) : apiPath != want) continue;
    Fault taken = *it;
    // The copy is made first because erase invalidates it. times 2 applies twice: 2 becomes 1,
    // then 0 and the fault goes; times 0 is never counted down.
    if (it->times > 0 && --it->times == 0) faults_.erase(it);
    return taken;
  }
  return std::nullopt;
}

std::vector<RequestRecord> Console::Requests() const {
  std::lock_guard lock(mu_);
  return {log_.begin(), log_.end()};
}

void Console::ClearRequests() {
  std::lock_guard lock(mu_);
  log_.clear();
}

}  // namespace sandbox
