// The console's work for each shape of route: lists, creates, reads, writes, removals
// and actions on the store, each with its dry run where the route has one. Members of
// Console; they run under its lock.
#include <algorithm>
#include <functional>

#include "sandbox/engine.h"
#include "sandbox/validate.h"
#include "utilz/json.h"

namespace sandbox {

using engine::JSONAnswer;
using engine::RefusalAnswer;
using engine::Refuse;

namespace {

// The "name" member is tried before the key field, and only string values count. An item with
// neither gets "", so it sorts first when the order is ascending.
std::string sortName(const Object& o, const std::string& keyField) {
  for (std::string_view member : {std::string_view("name"), std::string_view(keyField)}) {
    const json::value* v = o.value.if_contains(member);
    if (v && v->is_string()) return std::string(v->get_string());
  }
  return "";
}

// A missing parameter gives the fallback. std::stoll reads a leading number ("12abc" gives 12),
// and it throws on text with no number or on overflow; both throws end in the fallback.
int64_t intQuery(const Target& t, std::string_view name, int64_t fallback) {
  auto v = t.Query(name);
  if (!v) return fallback;
  try {
    return std::stoll(*v);
  } catch (const std::exception&) {
    return fallback;
  }
}

// The default of a query parameter's schema, when it is a number.
std::optional<int64_t> paramDefault(const Route& r, std::string_view name) {
  // The loop stops at the first query parameter with this name. A default that is not a number
  // gives nullopt, and a fractional default is truncated: 2.9 becomes 2.
  for (const auto& p : r.op->Parameters) {
    if (p.In != "query" || p.Name != name) continue;
    const json::value* d = p.Schema->if_contains("default");
    if (d && d->is_number()) return static_cast<int64_t>(d->to_number<double>());
    return std::nullopt;
  }
  return std::nullopt;
}

bool hasQueryParam(const Route& r, std::string_view name) {
  return std::any_of(r.op->Parameters.begin(), r.op->Parameters.end(),
                     [&](const spec::Parameter& p) { return p.In == "query" && p.Name == name; });
}

// Secrets are never answered back: a member of the Secret schema is kept as its status.
void maskSecrets(const Schemas& schemas, const json::object& schema, json::value& v, int depth) {
  // References are resolved at each level, and recursion stops below depth 8. A Secret member
  // becomes {"status":"stored"} when it has a payload or a status of stored or keep; otherwise it
  // becomes {"status":"empty"}. Example: {"status":"keep"} gives stored, and {} gives empty.
  if (depth > 8 || !v.is_object()) return;
  const json::object& s = schemas.Resolve(schema);
  const json::object* props = ObjectMember(s, "properties");
  if (!props) return;
  for (auto& [key, member] : v.get_object()) {
    const json::object* prop = ObjectMember(*props, key);
    if (!prop) continue;
    if (Schemas::RefName(*prop) == "Secret" && member.is_object()) {
      const json::object& given = member.get_object();
      std::string status = "empty";
      if (given.contains("payload")) status = "stored";
      if (std::string_view st = StringMember(given, "status"); st == "stored" || st == "keep") {
        status = "stored";
      }
      member = json::object{{"status", status}};
    } else {
      maskSecrets(schemas, *prop, member, depth + 1);
    }
  }
}

// The codes Explain may use are the route's own reason codes plus any x-brimvale-validation-codes
// on the resolved body schema; entries there that are not strings are skipped.
std::vector<std::string> validationCodes(const Schemas& schemas, const Route& r) {
  std::vector<std::string> codes = r.reasonCodes;
  if (r.bodySchema) {
    const json::value* more =
        schemas.Resolve(*r.bodySchema).if_contains("x-brimvale-validation-codes");
    if (more && more->is_array()) {
      for (const auto& c : more->get_array()) {
        if (c.is_string()) codes.emplace_back(c.get_string());
      }
    }
  }
  return codes;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Collections.

WireResponse Console::list(Call& c) {
  const Route& route = *c.route;
  const Collection& col = *route.collection;
  // items() gives the collection for this virtual site and concrete path, and its order holds the
  // keys in creation order.
  Items& its = items(c.space, c.concrete, col);
  std::vector<const Object*> all;
  for (const auto& key : its.order) all.push_back(&its.byKey.at(key));
  // "order" sorts by name, as the console documents it; lists without it keep the order
  // their items were made in.
  if (hasQueryParam(route, "order")) {
    const bool desc = c.target.Query("order") == "desc";
    // Each name is made once: a list of a hundred thousand items is sorted in a blink.
    std::vector<std::pair<std::string, const Object*>> named;
    named.reserve(all.size());
    for (const Object* o : all) named.emplace_back(sortName(*o, col.keyField), o);
    // A stable sort keeps creation order among items with equal names, including all the nameless
    // ones. For desc, the comparison is flipped rather than reversing the result, so ties still
    // keep their order.
    std::stable_sort(named.begin(), named.end(), [desc](const auto& a, const auto& b) {
      return desc ? b.first < a.first : a.first < b.first;
    });
    for (size_t i = 0; i < named.size(); ++i) all[i] = named[i].second;
  }
  const auto total = static_cast<int64_t>(all.size());
  // offset and limit count only when the route declares them. Otherwise the whole collection is
  // one page, and a limit with no number as its default means the whole collection.
  int64_t offset = hasQueryParam(route, "offset") ? intQuery(c.target, "offset", 0) : 0;
  int64_t limit = total;
  if (hasQueryParam(route, "limit"))
    limit = intQuery(c.target, "limit", paramDefault(route, "limit").value_or(total));
  // Example: total 10, offset 8, limit 5 clamps the limit to 2 and answers items 8 and 9. An
  // offset of 15 clamps to 10 with a limit of 0, giving an empty page, and a negative offset
  // becomes 0.
  offset = std::clamp<int64_t>(offset, 0, total);
  limit = std::clamp<int64_t>(limit, 0, total - offset);
  json::array page;
  for (int64_t i = offset; i < offset + limit; ++i)
    page.push_back(all[static_cast<size_t>(i)]->value);
  WireResponse r = JSONAnswer(200, page);
  // The header counts the whole collection, not the page.
  r.SetHeader("X-Total-Count", std::to_string(total));
  return r;
}

json::object Console::freshItem(const Route& route, const Collection& col, const json::object* base,
                                const json::value& body, const std::string& key,
                                utilz::SystemTime now) {
  const Schemas& schemas = routes_.schemas();
  // The item starts from one of three places: a copy of `base`, only the schema's defaults when
  // the route's body schema is the item schema itself, or a full sample. The body, minus its
  // read-only members, is then laid over it, server-written members are set, the key is written,
  // and secrets are masked.
  const json::object& item = schemas.Resolve(*col.itemSchema);
  const json::object* props = ObjectMember(item, "properties");
  Sampler s = sampler(key, col.path);
  json::object o;
  if (base) {
    // Comparing addresses checks that both refer to the same resolved schema object; equal
    // contents alone would not pass.
    o = *base;
  } else if (route.bodySchema && &schemas.Resolve(*route.bodySchema) == &item) {
    // A create of the very object: what was given, and the schema's defaults.
    for (const auto& [name, prop] : props ? *props : json::object()) {
      if (!prop.is_object()) continue;
      if (const json::value* d = schemas.Resolve(prop.get_object()).if_contains("default"))
        o[name] = *d;
    }
  } else {
    // A request that describes the object only in part: the rest as the server makes it.
    json::value made = s.Make(*col.itemSchema);
    if (made.is_object()) o = std::move(made.get_object());
  }
  if (route.bodySchema && body.is_object()) {
    json::value given = StripReadOnly(schemas, *route.bodySchema, body);
    for (const auto& [name, value] : given.get_object()) {
      // Body members that the item schema does not list are dropped.
      if (props && props->contains(name)) o[name] = value;
    }
  }
  // The members only the server writes.
  for (const auto& [name, prop] : props ? *props : json::object()) {
    if (!prop.is_object()) continue;
    const json::object& p = schemas.Resolve(prop.get_object());
    // readOnly is looked up first on the property itself, where it can sit next to a $ref, and
    // only then on the resolved schema.
    const json::value* ro = prop.get_object().if_contains("readOnly");
    if (!ro) ro = p.if_contains("readOnly");
    if (!(ro && ro->is_bool() && ro->get_bool())) continue;
    // The key field is skipped here and written below, only for collections that have an item
    // path.
    if (name == col.keyField) continue;
    // The timestamps are set on every call, even when a base is given.
    if (name == "createdAt" || name == "modifiedAt") {
      o[name] = UTCStamp(now);
    } else if (!base || !o.contains(name)) {
      const json::value* e = p.if_contains("enum");
      o[name] = e && e->is_array() && !e->get_array().empty() ? e->get_array()[0]
                                                              : s.Make(prop.get_object(), name);
    }
  }
  if (!col.itemPath.empty()) o[col.keyField] = key;
  json::value masked = std::move(o);
  maskSecrets(schemas, *col.itemSchema, masked, 0);
  return std::move(masked.get_object());
}

std::string Console::keyFor(Items& its, const Collection& col, std::string_view space,
                            const std::string& path, const json::value* body, bool take) {
  const Schemas& schemas = routes_.schemas();
  const json::object* props = ObjectMember(schemas.Resolve(*col.itemSchema), "properties");
  // Where the description shows an object whose key is its name (a virtual site "ftp-eu"),
  // a new one is keyed by its name too.
  bool byName = col.keyField == "name";
  if (!byName && props && col.keyField == "id") {
    const json::object* id = ObjectMember(*props, "id");
    const json::object* name = ObjectMember(*props, "name");
    const json::value* ide = id ? id->if_contains("example") : nullptr;
    const json::value* namee = name ? name->if_contains("example") : nullptr;
    byName = ide && namee && *ide == *namee;
  }
  if (byName && body && body->is_object()) {
    if (std::string_view n = StringMember(body->get_object(), "name"); !n.empty())
      return std::string(n);
  }
  // Without take, as in a dry run, newKey works on a copy of the serial and the keys, so the
  // collection's serial is not used up. The copy leaves out order.
  if (take) return newKey(its, col, space, path);
  Items copy;
  copy.serial = its.serial;
  copy.byKey = its.byKey;
  return newKey(copy, col, space, path);
}

WireResponse Console::create(Call& c) {
  const Route& route = *c.route;
  const Collection& col = *route.collection;
  const Schemas& schemas = routes_.schemas();
  const json::value body = c.body ? *c.body : json::value(json::object());
  std::vector<FieldIssue> issues =
      Explain(Validate(schemas, *route.bodySchema, body), validationCodes(schemas, route));
  Items& its = items(c.space, c.concrete, col);
  // take is the opposite of dryRun, so only a real create uses up a serial.
  const std::string key = keyFor(its, col, c.space, c.concrete, &body, !c.dryRun);
  json::object made = freshItem(route, col, nullptr, body, key, c.now);
  std::optional<Refusal> conflict = checkNameTaken(c, made, "");
  // When the key is a name, an existing key is not a conflict. The create then replaces that item
  // further down.
  if (!conflict && col.keyField != "name" && its.Find(key)) {
    const std::string code = engine::CodeEnding(route, {".nameTaken", ".exists"});
    // Without a matching reason code on the route there is no conflict, and the write replaces the
    // existing item.
    if (!code.empty()) conflict = Refuse(409, code, {{"name", key}});
  }
  // A dry run reports the conflict as one of the issues and answers 200 either way; with the full
  // diff from an empty object, every member shows as an add.
  if (c.dryRun) {
    if (conflict) issues.push_back(engine::AsIssue(*conflict, "name"));
    json::array changes;
    engine::Diff({}, made, "", changes);
    return engine::DryRunAnswer(issues.empty(), "create", route.objectType, json::string(key),
                                std::move(changes), issues, made);
  }
  // Validation issues take priority over a key conflict.
  if (!issues.empty()) return RefusalAnswer(ValidationFailed(std::move(issues)), c.requestId);
  if (conflict) return RefusalAnswer(*conflict, c.requestId);
  if (Object* existing = its.Find(key)) {
    // Storing under a name that exists replaces it (a secret stored again).
    existing->value = made;
    // store_.Bump() gives the new revision. The item and its collection both take it, so both tags
    // change.
    existing->rev = store_.Bump();
    its.rev = existing->rev;
  } else {
    insert(its, col, key, made);
  }
  const Object& stored = *its.Find(key);
  WireResponse r = JSONAnswer(route.status, stored.value);
  // Location is set only for collections whose items have their own path. It is the matched
  // segments with the new key added.
  if (!col.itemPath.empty()) {
    std::vector<std::string> segs = c.match.segments;
    segs.push_back(key);
    r.SetHeader("Location", engine::APIPath(segs, segs.size()));
  }
  r.SetHeader("X-ObjectID", key);
  r.SetHeader("ETag", stored.ETag());
  return r;
}

WireResponse Console::clear(Call& c) {
  const Route& route = *c.route;
  Items& its = items(c.space, c.concrete, *route.collection);
  // The count is taken before clearing so that it can be reported in the answer.
  const auto removed = static_cast<int64_t>(its.order.size());
  // Everything stored below each item goes too, not only the item.
  for (const auto& key : its.order) store_.RemoveBelow(StoreKey(c.space, c.concrete + "/" + key));
  its.order.clear();
  its.byKey.clear();
  its.rev = store_.Bump();
  // With no answer schema the reply has no body and no content type.
  if (!route.answerSchema) {
    WireResponse r;
    r.status = route.status;
    r.contentType.clear();
    return r;
  }
  Sampler s = sampler(c.space, c.concrete + "#clear");
  json::value answer = s.Make(*route.answerSchema);
  if (answer.is_object()) {
    // Any count-like member of the sampled answer is overwritten with the real number; clearing 3
    // items gives, for example, "removed":3.
    for (std::string_view count : {"terminated", "removed", "deleted", "count", "cleared"}) {
      if (answer.get_object().contains(count)) answer.get_object()[count] = removed;
    }
  }
  return JSONAnswer(route.status, answer);
}

// ---------------------------------------------------------------------------------------
// Objects: items of collections and documents.

Object* Console::targetOf(Call& c, const json::object** schema) {
  const Route& route = *c.route;
  // route.target is the path template of the object the route acts on, and n is its number of
  // segments. For an item the first n-1 matched segments are the collection and the nth is the
  // key; otherwise the object is the document of the route that reads the target. Null means there
  // is no such object, and callers answer 404.
  if (route.target.empty()) return nullptr;
  const size_t n = SplitPath(route.target).size();
  const std::string path = JoinSegments(c.match.segments, n);
  if (const Collection* col = routes_.CollectionOfItem(route.target)) {
    if (schema) *schema = col->itemSchema;
    Items& its = items(c.space, JoinSegments(c.match.segments, n - 1), *col);
    return its.Find(c.match.segments[n - 1]);
  }
  const Route* read = routes_.ReadAt(route.target);
  if (!read) return nullptr;
  if (schema) *schema = read->answerSchema;
  return document(c.space, path, *read);
}

WireResponse Console::read(Call& c) {
  Object* obj = targetOf(c, nullptr);
  if (!obj)
    return RefusalAnswer(Refuse(404, "webrest.request.routeNotFound", {{"path", c.concrete}}),
                         c.requestId);
  WireResponse r = JSONAnswer(200, obj->value);
  r.SetHeader("ETag", obj->ETag());
  return r;
}

WireResponse Console::write(Call& c) {
  const Route& route = *c.route;
  const Schemas& schemas = routes_.schemas();
  const json::object* schema = nullptr;
  Object* obj = targetOf(c, &schema);
  if (!obj)
    return RefusalAnswer(Refuse(404, "webrest.request.routeNotFound", {{"path", c.concrete}}),
                         c.requestId);
  // An Update merges the body into the stored object; otherwise the body replaces the object.
  const bool update = route.shape == Shape::Update;
  const json::value body = c.body ? *c.body : json::value(json::object());
  std::vector<FieldIssue> issues =
      Explain(Validate(schemas, *route.bodySchema, body, {.partial = update}),
              validationCodes(schemas, route));
  json::object next;
  const json::value given = StripReadOnly(schemas, *route.bodySchema, body);
  if (update) {
    next = obj->value;
    if (given.is_object()) engine::MergePatch(next, given.get_object());
  } else {
    // A replacement keeps what only the server writes (the key, the creation time).
    const json::value kept = StripReadOnly(schemas, *schema, obj->value);
    // Members missing from `kept` are exactly the read-only ones, so they are carried over from
    // the stored object before the body's members are laid on top.
    for (const auto& [k, v] : obj->value) {
      if (!kept.get_object().contains(k)) next[k] = v;
    }
    if (given.is_object()) {
      for (const auto& [k, v] : given.get_object()) next[k] = v;
    }
  }
  const json::object* props =
      schema ? ObjectMember(schemas.Resolve(*schema), "properties") : nullptr;
  if (props && props->contains("modifiedAt")) next["modifiedAt"] = UTCStamp(c.now);
  if (schema) {
    json::value masked = std::move(next);
    maskSecrets(schemas, *schema, masked, 0);
    next = std::move(masked.get_object());
  }
  // A change that is fine on its own can still leave the object broken (the storage
  // kind of one virtual file system with the settings of another), so the result is
  // checked whole as well.
  if (update && issues.empty()) {
    issues = Explain(Validate(schemas, *route.bodySchema, json::value(next)),
                     validationCodes(schemas, route));
  }
  // The last matched segment is the item's key; it is empty only when nothing was matched.
  const std::string key = c.match.segments.empty() ? "" : c.match.segments.back();
  const bool item = route.collection != nullptr;
  std::optional<Refusal> precondition = checkIfMatch(c, *obj);
  std::optional<Refusal> conflict = item ? checkNameTaken(c, next, key) : std::nullopt;
  if (c.dryRun) {
    // In a dry run a failed If-Match is listed first among the issues.
    if (precondition) issues.insert(issues.begin(), engine::AsIssue(*precondition));
    if (conflict) issues.push_back(engine::AsIssue(*conflict, "name"));
    json::array changes;
    engine::Diff(obj->value, next, "", changes);
    return engine::DryRunAnswer(issues.empty(), update ? "update" : "replace", route.objectType,
                                item ? json::value(key) : json::value(nullptr), std::move(changes),
                                issues, next);
  }
  // The object changed since it was read: nothing else about the request matters.
  if (precondition) return RefusalAnswer(*precondition, c.requestId);
  if (!issues.empty()) return RefusalAnswer(ValidationFailed(std::move(issues)), c.requestId);
  if (conflict) return RefusalAnswer(*conflict, c.requestId);
  obj->value = std::move(next);
  // The parent collection takes the same revision, so its tag changes when one item does.
  obj->rev = store_.Bump();
  if (item) {
    const size_t n = c.match.segments.size();
    if (Items* its = store_.FindItems(StoreKey(c.space, JoinSegments(c.match.segments, n - 1))))
      its->rev = obj->rev;
  }
  WireResponse r = JSONAnswer(route.status, obj->value);
  r.SetHeader("ETag", obj->ETag());
  return r;
}

WireResponse Console::remove(Call& c) {
  const Route& route = *c.route;
  Object* obj = targetOf(c, nullptr);
  if (!obj)
    return RefusalAnswer(Refuse(404, "webrest.request.routeNotFound", {{"path", c.concrete}}),
                         c.requestId);
  // The last matched segment is the key of the item to remove.
  const std::string key = c.match.segments.back();
  std::optional<Refusal> precondition = checkIfMatch(c, *obj);
  if (c.dryRun) {
    std::vector<FieldIssue> issues;
    if (precondition) issues.push_back(engine::AsIssue(*precondition));
    json::array changes;
    engine::Diff(obj->value, {}, "", changes);
    return engine::DryRunAnswer(issues.empty(), "delete", route.objectType, json::string(key),
                                std::move(changes), issues, nullptr);
  }
  if (precondition) return RefusalAnswer(*precondition, c.requestId);
  const std::string parent = JoinSegments(c.match.segments, c.match.segments.size() - 1);
  Items& its = items(c.space, parent, *route.collection);
  its.byKey.erase(key);
  // The key leaves both byKey and order, so lists stop showing the item.
  its.order.erase(std::remove(its.order.begin(), its.order.end(), key), its.order.end());
  its.rev = store_.Bump();
  // Everything stored below the removed item is dropped too.
  store_.RemoveBelow(StoreKey(c.space, c.concrete));
  if (!route.answerSchema) {
    WireResponse r;
    r.status = route.status;
    r.contentType.clear();
    return r;
  }
  // The answer is sampled from the answer schema, with this path and "#remove" given to the
  // sampler.
  Sampler s = sampler(c.space, c.concrete + "#remove");
  return JSONAnswer(route.status, s.Make(*route.answerSchema));
}

}  // namespace sandbox
