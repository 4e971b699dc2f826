/*
 * Takes each wire request, gives it an ID and logs it, and runs it through prefix and route
 * matching, authentication and authorization, then checks on Accept, path and query parameters,
 * parent items, the body and Idempotency-Key before dispatching by the route's shape. The store is
 * filled on first touch: items() and document() seed a collection or document from the route
 * schemas, using a sampler seeded by the options seed, the space and the path. mu_ guards the
 * store, the log and the request counter. Handle takes it briefly for the ID, handle holds it from
 * the clock reading until dispatch returns, and Handle takes it again to log.
 */
#include "sandbox/console.h"

#include <array>

#include <algorithm>
#include <cstdio>

#include "sandbox/access.h"
#include "sandbox/embedded.h"
#include "sandbox/engine.h"
#include "sandbox/seed.h"
#include "sandbox/validate.h"
#include "spec/spec.h"
#include "utilz/canonjson.h"
#include "utilz/format.h"
#include "utilz/hash.h"
#include "utilz/json.h"

namespace sandbox {

namespace {

// Every route lies under this prefix.
constexpr std::string_view kPrefix = "/api/v1";
// 4 << 20 bytes is 4 MiB, that is 4,194,304 bytes.
constexpr size_t kMaxBody = 4 << 20;
// The request log keeps the newest 2000 records, and Handle drops the oldest beyond that.
constexpr size_t kLogSize = 2000;

uint64_t fnv(std::string_view s) {
  uint64_t h = 1469598103934665603ull;
  // Each byte is xored in and then multiplied, so the same string always gives the same 64-bit
  // value.
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  return h;
}

std::string hex(uint64_t v, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(static_cast<size_t>(digits), '0');
  // Fills from the last digit backwards with the low four bits each time: hex(255, 4) gives
  // "00ff", and higher bits that do not fit are lost, so hex(0x12345, 4) gives "2345".
  for (int i = digits - 1; i >= 0; --i, v >>= 4) out[static_cast<size_t>(i)] = kHex[v & 15];
  return out;
}

// Of the operation's not-found codes that take the placeholder `name`, the one with the
// fewest parameters: it names the object at that level ("webrest.user.notFound" for {id}
// rather than "webrest.user.publicKey.notFound", which takes {id} and {keyID}).
std::string notFoundCode(const Route& route, std::string_view name) {
  const ReasonCode* best = nullptr;
  for (const auto& code : route.reasonCodes) {
    const ReasonCode* rc = FindReason(code);
    if (!rc) continue;
    // The "otFound" ending matches both notFound and NotFound.
    if (!code.ends_with("otFound") && !code.ends_with("Unknown") && !code.ends_with("notOnNode")) {
      continue;
    }
    if (std::find(rc->params.begin(), rc->params.end(), name) == rc->params.end()) continue;
    // Ties keep the earlier code in the route's list, since only a strictly smaller parameter
    // count replaces the best so far.
    if (!best || rc->params.size() < best->params.size()) best = rc;
  }
  // An empty result tells callers to fall back to a generic refusal.
  return best ? best->code : "";
}

json::object notFoundParams(const std::string& code,
                            const std::map<std::string, std::string>& given) {
  json::object params;
  if (const ReasonCode* rc = FindReason(code)) {
    for (const auto& p : rc->params) {
      auto it = given.find(p);
      params[p] = it == given.end() ? "" : it->second;
    }
  }
  return params;
}

bool acceptsJSON(const std::string& accept) {
  if (accept.empty()) return true;
  return accept.find("json") != std::string::npos || accept.find("*/*") != std::string::npos ||
         accept.find("application/*") != std::string::npos;
}

// A query value checked against the parameter's schema; the value as JSON for the check.
std::optional<json::value> queryValue(const json::object& schema, const Schemas& schemas,
                                      const std::string& text) {
  // Only the schema's type decides the conversion; any other type stays a JSON string for Validate
  // to check.
  const std::string_view type = StringMember(schemas.Resolve(schema), "type");
  if (type == "integer") {
    // The character check rejects forms stoll would take, such as leading spaces or a plus sign,
    // while an overflow makes stoll throw out_of_range, which becomes nullopt.
    if (text.empty() || text.find_first_not_of("-0123456789") != std::string::npos)
      return std::nullopt;
    try {
      size_t used = 0;
      const long long n = std::stoll(text, &used);
      // This catches text such as "1-2", which passes the character check but where stoll stops
      // after the 1.
      if (used != text.size()) return std::nullopt;
      return json::value(static_cast<int64_t>(n));
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  if (type == "boolean") {
    // Only the exact lower-case words count; "True" or "1" is invalid.
    if (text == "true") return json::value(true);
    if (text == "false") return json::value(false);
    return std::nullopt;
  }
  if (type == "number") {
    try {
      size_t used = 0;
      const double d = std::stod(text, &used);
      // stod may stop early, so a trailing rest such as "1.5x" is rejected here.
      if (used != text.size()) return std::nullopt;
      return json::value(d);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  return json::value(json::string(text));
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Life cycle.

Console::Console(const Routes& routes, ConsoleOptions opts)
    : routes_(routes), initial_(opts), opts_(std::move(opts)), started_(initial_.now()) {
  // The constructor seeds the same way Reset does, so a fresh console and a reset one start alike.
  seed();
}

void Console::seed() {
  // Only the global configuration is made up front; every other document and collection is seeded
  // when first touched.
  store_.Clear();
  // The global configuration holds the openapi switch, so make it first.
  if (const Route* read = routes_.ReadAt("/sa/globalconfig"))
    document("", "/sa/globalconfig", *read);
}

Sampler Console::sampler(std::string_view space, std::string_view path) const {
  // Each collection or document gets its own seed, mixed from the options seed and a hash of the
  // space and path.
  return Sampler(routes_.schemas(), opts_.seed ^ fnv(std::string(space) + "|" + std::string(path)),
                 started_);
}

void Console::Reset() {
  std::lock_guard lock(mu_);
  // Restores the options given at construction, so later changes to tokens, clock or seed are
  // undone. The request counter is not reset, so request IDs keep increasing.
  opts_ = initial_;
  faults_.clear();
  log_.clear();
  seed();
}

// ---------------------------------------------------------------------------------------
// The store, filled as it is touched.

Items& Console::items(std::string_view space, const std::string& path, const Collection& col) {
  const std::string key = StoreKey(space, path);
  // Seeding happens only on the first touch of a key; later calls return the stored items as they
  // now are.
  if (Items* found = store_.FindItems(key)) return *found;
  Items& made = store_.MakeItems(key);
  Sampler s = sampler(space, path);
  SeedSettings settings{opts_.users, opts_.serveOpenApi};
  for (json::object& o : SeedItems(routes_, col, space, path, s, settings)) {
    std::string k;
    if (const json::value* v = o.if_contains(col.keyField); v && v->is_string()) {
      k = std::string(v->get_string());
    }
    // A seeded item with no string key, or with a key an earlier item already took, gets a fresh
    // key.
    if (k.empty() || made.byKey.count(k)) k = newKey(made, col, space, path);
    // Items that no route addresses keep the key their schema gives them (an event ID
    // that is a number, say); the store keys them on its own.
    if (!col.itemPath.empty()) o[col.keyField] = k;
    insert(made, col, k, std::move(o));
  }
  return made;
}

std::string Console::newKey(Items& items, const Collection& col, std::string_view space,
                            const std::string& path) {
  for (;;) {
    // serial only grows, so each try hashes a new string; the key is the prefix followed by six
    // hex digits, and the loop runs until one is free.
    const uint64_t n = ++items.serial;
    std::string key = col.idPrefix + hex(fnv(std::string(space) + path + std::to_string(n)), 6);
    if (!items.byKey.count(key)) return key;
  }
}

void Console::insert(Items& items, const Collection& col, const std::string& key,
                     json::object value) {
  (void)col;
  // insert appends to order without looking for the key, so a caller must pass a key the
  // collection does not yet hold; the item and its collection share the new revision.
  items.order.push_back(key);
  Object& o = items.byKey[key];
  o.value = std::move(value);
  o.rev = store_.Bump();
  items.rev = o.rev;
}

Object* Console::document(std::string_view space, const std::string& path, const Route& read) {
  const std::string key = StoreKey(space, path);
  // A document is seeded once and later reads return the stored version.
  if (Object* found = store_.FindDocument(key)) return found;
  Sampler s = sampler(space, path);
  SeedSettings settings{opts_.users, opts_.serveOpenApi};
  return &store_.PutDocument(key, SeedDocument(routes_, read, space, path, s, settings));
}

// ---------------------------------------------------------------------------------------
// Requests.

WireResponse Console::Handle(const WireRequest& req) {
  std::string requestId;
  {
    std::lock_guard lock(mu_);
    // One counter serves all requests and is formatted as eight hex digits, so the first request
    // is r-00000001.
    requestId = "r-" + hex(++requests_, 8);
  }
  WireResponse res;
  try {
    res = handle(req, requestId);
  } catch (const std::exception& e) {
    // A bug of the sandbox must not end it; the caller sees the console's 500.
    Refusal r = engine::Refuse(500, "webrest.server.internal", {{"requestId", requestId}});
    res = engine::RefusalAnswer(r, requestId);
  }
  // Every answer carries the ID, including refusals and 500s.
  res.SetHeader("X-Request-Id", requestId);
  const Target t = ParseTarget(req.target);
  RequestRecord rec;
  rec.method = req.method;
  rec.path = t.path;
  const size_t q = req.target.find('?');
  rec.query = q == std::string::npos ? "" : req.target.substr(q + 1);
  // Only whether an Authorization header was sent is logged, never its value.
  rec.authorization = req.HasHeader("Authorization");
  rec.ifMatch = req.Header("If-Match");
  rec.idempotencyKey = req.Header("Idempotency-Key");
  rec.userAgent = req.Header("User-Agent");
  rec.status = res.status;
  // The lock is taken again after handle released it.
  std::lock_guard lock(mu_);
  log_.push_back(std::move(rec));
  if (log_.size() > kLogSize) log_.pop_front();
  return res;
}

WireResponse Console::handle(const WireRequest& req, std::string_view requestId) {
  Call c{req,
         ParseTarget(req.target),
         std::string(requestId),
         {},
         nullptr,
         nullptr,
         "",
         "",
         false,
         std::nullopt,
         {}};
  std::string_view path = c.target.path;
  // Rejects a path such as /api/v1x; /api/v1 alone passes and is matched with no segments.
  if (!path.starts_with(kPrefix) || (path.size() > kPrefix.size() && path[kPrefix.size()] != '/')) {
    return engine::RefusalAnswer(
        engine::Refuse(404, "webrest.request.routeNotFound", {{"path", path}}), requestId);
  }
  path.remove_prefix(kPrefix.size());
  auto segments = DecodeSegments(path);
  // A path whose segments cannot be decoded counts as not found.
  if (!segments) {
    return engine::RefusalAnswer(
        engine::Refuse(404, "webrest.request.routeNotFound", {{"path", path}}), requestId);
  }
  std::vector<std::string> allowed;
  // allowed receives the methods the path does take; a match without a route means the path exists
  // but not for this method, which gets a 405 with Allow.
  auto match = routes_.Find(req.method, *segments, &allowed);
  if (!match) {
    return engine::RefusalAnswer(
        engine::Refuse(404, "webrest.request.routeNotFound", {{"path", path}}), requestId);
  }
  if (!match->route) {
    WireResponse r = engine::RefusalAnswer(
        engine::Refuse(405, "webrest.request.methodNotAllowed", {{"method", req.method}}),
        requestId);
    std::string allow;
    for (const auto& m : allowed) allow += (allow.empty() ? "" : ", ") + m;
    r.SetHeader("Allow", allow);
    return r;
  }
  c.match = std::move(*match);
  c.route = c.match.route;
  c.concrete = JoinSegments(c.match.segments, c.match.segments.size());

  // From here on the store is read and changed, so the lock is held until dispatch returns, and
  // the clock is read once so every stamp of the request agrees.
  std::lock_guard lock(mu_);
  c.now = opts_.now();
  if (!c.route->isPublic) {
    Authenticated a = Authenticate(opts_.tokens, req.Header("Authorization"), c.now);
    if (a.refusal) return engine::RefusalAnswer(*a.refusal, requestId);
    c.token = a.token;
    // c.token is set at this point, because a missing refusal means Authenticate found a token.
    if (auto denied = Authorize(*c.token, *c.route))
      return engine::RefusalAnswer(*denied, requestId);
    // Admin-plane calls work in the token's vsite space; other planes keep the space set when the
    // Call was built.
    if (c.route->plane == "adm") c.space = c.token->vsite;
  }
  return dispatch(c);
}

WireResponse Console::dispatch(Call& c) {
  const Route& route = *c.route;
  // Checked first, so a wrong Accept header gets a 406 even when the object is missing.
  if (route.answerType == "application/json" && !acceptsJSON(c.req.Header("Accept"))) {
    return engine::RefusalAnswer(engine::Refuse(406, "webrest.request.notAcceptable"), c.requestId);
  }
  if (auto r = checkPathParams(c)) return engine::RefusalAnswer(*r, c.requestId);
  // checkQuery also sets c.dryRun, which the idempotency step and the handlers rely on.
  if (auto r = checkQuery(c)) return engine::RefusalAnswer(*r, c.requestId);

  switch (route.shape) {
    case Shape::TokenScope:
      return engine::JSONAnswer(200, ScopeJSON(*c.token));
    case Shape::EventCatalog: {
      WireResponse r;
      r.body = std::string(EventCatalogJSON());
      return r;
    }
    case Shape::OpenAPI:
      return answerOpenApi(c);
    default:
      break;
  }
  // The special shapes above answer without parent, body or idempotency handling.
  if (auto r = checkParents(c)) return engine::RefusalAnswer(*r, c.requestId);

  // The body: JSON of the right media type within the size limit, when the route takes
  // one; a route without a body schema ignores what it is sent.
  if (route.bodySchema) {
    const std::string& raw = c.req.body;
    if (raw.size() > kMaxBody) {
      return engine::RefusalAnswer(
          engine::Refuse(413, "webrest.request.bodyTooLarge", {{"max", kMaxBody}}), c.requestId);
    }
    // A body of only whitespace counts as none; it is refused only where the route requires a
    // body, and otherwise c.body stays empty.
    if (raw.find_first_not_of(" \t\r\n") == std::string::npos) {
      if (route.bodyRequired)
        return engine::RefusalAnswer(engine::Refuse(400, "webrest.request.bodyRequired"),
                                     c.requestId);
    } else {
      const std::string type = c.req.Header("Content-Type");
      // A missing Content-Type is accepted; any type that mentions json passes.
      if (!type.empty() && type.find("json") == std::string::npos) {
        return engine::RefusalAnswer(
            engine::Refuse(415, "webrest.request.unsupportedMediaType", {{"contentType", type}}),
            c.requestId);
      }
      auto parsed = utilz::ParseJSON(raw);
      if (!parsed) {
        return engine::RefusalAnswer(
            engine::Refuse(400, "webrest.request.bodyInvalid", {{"reason", parsed.error().Text()}}),
            c.requestId);
      }
      c.body = std::move(*parsed);
    }
  }

  // Idempotency-Key: a repeat gets the stored answer, another body under the same key a
  // conflict. Dry runs are neither stored nor replayed.
  const std::string key = c.req.Header("Idempotency-Key");
  std::string answerKey, digest;
  // The header's presence decides, not its value, so an empty key is refused rather than ignored.
  if (route.idempotency && c.req.HasHeader("Idempotency-Key") && !c.dryRun) {
    const bool printable = std::all_of(key.begin(), key.end(), [](char ch) {
      return static_cast<unsigned char>(ch) >= 0x20 && static_cast<unsigned char>(ch) < 0x7f;
    });
    if (key.empty() || key.size() > 255 || !printable) {
      return engine::RefusalAnswer(engine::Refuse(400, "webrest.request.idempotencyKeyInvalid"),
                                   c.requestId);
    }
    answerKey = c.token ? c.token->id : "";
    // The stored answer is scoped by token, method, space, concrete path and key; token t1 and key
    // k on space v1 at /adm/users/u1 give "t1|<method> v1:/adm/users/u1|k".
    answerKey += "|" + route.op->Method + " " + c.space + ":" + c.concrete + "|" + key;
    if (c.body) {
      auto canon = utilz::CanonicalJSON(*c.body);
      // Canonical JSON makes member order and spacing irrelevant to the digest; if canonicalising
      // fails, the raw text is hashed.
      digest = utilz::SHA256Hex(canon ? *canon : c.req.body);
    } else {
      digest = utilz::SHA256Hex("");
    }
    if (auto stored = store_.FindAnswer(answerKey)) {
      // The same key with a different body digest is a conflict rather than a replay.
      if (stored->bodyDigest != digest) {
        return engine::RefusalAnswer(engine::Refuse(409, "webrest.request.idempotencyKeyReused"),
                                     c.requestId);
      }
      WireResponse r;
      r.status = stored->status;
      r.headers = stored->headers;
      r.body = stored->body;
      r.SetHeader("Idempotency-Replayed", "true");
      return r;
    }
  }

  WireResponse res;
  switch (route.shape) {
    case Shape::List:
      res = list(c);
      break;
    case Shape::Create:
      res = create(c);
      break;
    case Shape::Clear:
      res = clear(c);
      break;
    case Shape::Read:
      res = read(c);
      break;
    case Shape::Replace:
    case Shape::Update:
      res = write(c);
      break;
    case Shape::Remove:
      res = remove(c);
      break;
    default:
      res = action(c);
      break;
  }
  // Answers of 500 and above are not kept, so a retry after one runs again; refusals below 500 are
  // replayed like successes.
  if (!answerKey.empty() && res.status < 500) {
    store_.KeepAnswer(answerKey, {digest, res.status, res.headers, res.body});
  }
  return res;
}

// ---------------------------------------------------------------------------------------
// Checks that apply to every route.

std::optional<Refusal> Console::checkPathParams(Call& c) {
  for (const auto& p : c.route->op->Parameters) {
    if (p.In != "path") continue;
    auto it = c.match.params.find(p.Name);
    if (it == c.match.params.end()) continue;
    // Path values are converted the same way query values are, then validated against the
    // parameter's schema.
    auto v = queryValue(*p.Schema, routes_.schemas(), it->second);
    const bool bad = !v || !Validate(routes_.schemas(), *p.Schema, *v).empty();
    if (!bad) continue;
    // A value that cannot name anything is not found, with the code for that parameter.
    const std::string code = notFoundCode(*c.route, p.Name);
    if (!code.empty()) return engine::Refuse(404, code, notFoundParams(code, c.match.params));
    return engine::Refuse(400, "webrest.request.parameterInvalid",
                          {{"name", p.Name}, {"value", it->second}});
  }
  return std::nullopt;
}

std::optional<Refusal> Console::checkQuery(Call& c) {
  const auto& params = c.route->op->Parameters;
  for (const auto& [name, value] : c.target.query) {
    // dryRun is handled on every route, whether or not the operation lists it as a parameter.
    if (name == "dryRun") {
      if (value != "true" && value != "false") {
        return engine::Refuse(400, "webrest.request.parameterInvalid",
                              {{"name", name}, {"value", value}});
      }
      if (value == "true" && !c.route->dryRun)
        return engine::Refuse(400, "webrest.request.dryRunUnsupported");
      c.dryRun = value == "true";
      continue;
    }
    auto p = std::find_if(params.begin(), params.end(), [&](const spec::Parameter& x) {
      return x.In == "query" && x.Name == name;
    });
    if (p == params.end()) continue;  // unknown parameters are ignored, as the console does
    auto v = queryValue(*p->Schema, routes_.schemas(), value);
    if (!v || !Validate(routes_.schemas(), *p->Schema, *v).empty()) {
      return engine::Refuse(400, "webrest.request.parameterInvalid",
                            {{"name", name}, {"value", value}});
    }
  }
  for (const auto& p : params) {
    // Required parameters are checked after the values, so a present but invalid value is reported
    // before a missing one.
    if (p.In == "query" && p.Required && !c.target.Query(p.Name)) {
      return engine::Refuse(400, "webrest.request.parameterRequired", {{"name", p.Name}});
    }
  }
  return std::nullopt;
}

// Every item that the path names on its way must exist: /adm/users/{id}/pubkeys needs
// the user. The refusal carries the operation's not-found code for that placeholder.
std::optional<Refusal> Console::checkParents(Call& c) {
  const std::vector<std::string> templ = SplitPath(c.route->op->Path);
  // Every placeholder level is checked, including the last, so the route's own object must exist
  // too: for /adm/users/{id}/pubkeys/{keyID} it checks the user and then the key.
  for (size_t n = 1; n <= templ.size(); ++n) {
    if (!IsPlaceholder(templ[n - 1])) continue;
    const Collection* col = routes_.CollectionOfItem(JoinSegments(templ, n));
    if (!col) continue;
    // Each collection is keyed by the concrete path up to its parent, which seeds it on first use.
    const std::string parent = JoinSegments(c.match.segments, n - 1);
    Items& its = items(c.space, parent, *col);
    const std::string& key = c.match.segments[n - 1];
    if (its.Find(key)) continue;
    const std::string code =
        notFoundCode(*c.route, templ[n - 1].substr(1, templ[n - 1].size() - 2));
    if (code.empty())
      return engine::Refuse(404, "webrest.request.routeNotFound", {{"path", c.concrete}});
    return engine::Refuse(404, code, notFoundParams(code, c.match.params));
  }
  return std::nullopt;
}

// If-Match: "*" or a list of quoted tags, one of which must be the object's.
std::optional<Refusal> Console::checkIfMatch(Call& c, const Object& target) {
  // Without the header, or on routes that do not take If-Match, any revision passes.
  if (!c.route->ifMatch || !c.req.HasHeader("If-Match")) return std::nullopt;
  const std::string value = c.req.Header("If-Match");
  std::string_view rest = value;
  bool matched = false, any = false;
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    std::string_view tag = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? "" : rest.substr(comma + 1);
    while (!tag.empty() && tag.front() == ' ') tag.remove_prefix(1);
    while (!tag.empty() && tag.back() == ' ') tag.remove_suffix(1);
    if (tag.empty()) continue;
    // A weak tag is compared as a strong one once its W/ is dropped.
    if (tag.starts_with("W/")) tag.remove_prefix(2);
    const bool quoted = tag.size() >= 2 && tag.front() == '"' && tag.back() == '"';
    if (tag != "*" && !quoted)
      return engine::Refuse(400, "webrest.request.etagInvalid", {{"value", value}});
    any = true;
    // Scanning goes on after a match, so a malformed tag later in the list is still refused.
    matched = matched || tag == "*" || tag == target.ETag();
  }
  // A header of only commas and spaces holds no tag and is a 400.
  if (!any) return engine::Refuse(400, "webrest.request.etagInvalid", {{"value", value}});
  if (!matched) return engine::Refuse(412, "webrest.request.preconditionFailed");
  return std::nullopt;
}

// A name that another item of the collection already has, where the operation says
// names are unique (it lists a nameTaken code).
std::optional<Refusal> Console::checkNameTaken(Call& c, const json::object& candidate,
                                               std::string_view ownKey) {
  const Collection* col = c.route->collection;
  const std::string code = engine::CodeEnding(*c.route, {".nameTaken"});
  const json::value* name = candidate.if_contains("name");
  // Nothing is checked where the route lists no nameTaken code, the candidate has no string name,
  // or the name is itself the key field.
  if (!col || code.empty() || !name || !name->is_string() || col->keyField == "name")
    return std::nullopt;
  const std::string path =
      c.route->shape == Shape::Create ? c.concrete : c.concrete.substr(0, c.concrete.rfind('/'));
  Items& its = items(c.space, path, *col);
  for (const auto& [key, obj] : its.byKey) {
    if (key == ownKey) continue;
    const json::value* other = obj.value.if_contains("name");
    if (other && *other == *name) {
      json::object params;
      if (const ReasonCode* rc = FindReason(code)) {
        // Every parameter of the code receives the name that clashes.
        for (const auto& p : rc->params) params[p] = *name;
      }
      return engine::Refuse(409, code, std::move(params));
    }
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------
// Special routes.

WireResponse Console::answerOpenApi(Call& c) {
  const json::object* policy = nullptr;
  // FindDocument does not seed, so a missing global configuration counts as the switch being off.
  if (Object* global = store_.FindDocument(StoreKey("", "/sa/globalconfig"))) {
    policy = ObjectMember(global->value, "automationTokens");
  }
  const json::value* on = policy ? policy->if_contains("serveOpenApi") : nullptr;
  if (!(on && on->is_bool() && on->get_bool())) {
    return engine::RefusalAnswer(engine::Refuse(404, "webrest.openapi.disabled"), c.requestId);
  }
  WireResponse r;
  // An OpenAPI document given in the options replaces the pinned one.
  r.body = opts_.openapiDocument.empty() ? std::string(spec::PinnedJSON()) : opts_.openapiDocument;
  return r;
}

}  // namespace sandbox
