/*
 * Builds the route table from the API description in three passes. The first makes one Route per
 * operation and groups routes by path template. The second finds collections, the GETs whose
 * answer is an array, and pairs each with its item template and key field. The third gives each
 * route a shape and a target path. Find then matches request segments against the templates:
 * literal segments beat placeholders, the placeholder values are filled in, and the allowed
 * methods are reported when only the method fails to match.
 */
#include "sandbox/routes.h"

#include <algorithm>
#include <cctype>

namespace sandbox {
namespace {

// Method keys in the raw description are lowercase, while op.Method is compared elsewhere as
// "GET".
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Returns nullptr when any level is missing: no object, no "paths", no entry for the path, or no
// entry for the method.
const json::object* rawOperation(const spec::Document& doc, const spec::Operation& op) {
  if (!doc.Raw().is_object()) return nullptr;
  const json::object* paths = ObjectMember(doc.Raw().get_object(), "paths");
  const json::object* item = paths ? ObjectMember(*paths, op.Path) : nullptr;
  return item ? ObjectMember(*item, lower(op.Method)) : nullptr;
}

const json::object* jsonSchemaOf(const json::object& response) {
  const json::object* content = ObjectMember(response, "content");
  const json::object* media = content ? ObjectMember(*content, "application/json") : nullptr;
  return media ? ObjectMember(*media, "schema") : nullptr;
}

// The success answer: the first 2xx by status that is not the dry run's alone; of a
// oneOf of the object and the dry-run result, the object.
void chooseAnswer(const json::object& rawOp, Route& r) {
  const json::object* responses = ObjectMember(rawOp, "responses");
  if (!responses) return;
  std::vector<std::string> statuses;
  // Only three-character keys starting with '2' count, so a "default" response is never the
  // answer.
  for (const auto& [status, _] : *responses) {
    if (status.size() == 3 && status[0] == '2') statuses.emplace_back(status);
  }
  // A route that only redirects (a sign-in with a provider) succeeds with its redirect.
  if (statuses.empty()) {
    for (const auto& [status, _] : *responses) {
      if (status.size() == 3 && status[0] == '3') statuses.emplace_back(status);
    }
  }
  // These are all three-digit strings, so sorting them as text gives numeric order: "200" comes
  // before "201".
  std::sort(statuses.begin(), statuses.end());
  for (const auto& status : statuses) {
    const json::object* response = ObjectMember(*responses, status);
    if (!response) continue;
    const json::object* schema = jsonSchemaOf(*response);
    // A status whose schema is only the dry-run result is passed over: with 200 as DryRunResult
    // and 201 as the object, the status is 201.
    if (schema && Schemas::RefName(*schema) == "DryRunResult") continue;
    r.status = std::stoi(status);
    if (schema) {
      r.answerSchema = schema;
      // The first oneOf branch that is not DryRunResult becomes the answer schema; if there is
      // none, the whole schema stays.
      if (const json::value* oneOf = schema->if_contains("oneOf"); oneOf && oneOf->is_array()) {
        for (const auto& branch : oneOf->get_array()) {
          if (branch.is_object() && Schemas::RefName(branch.get_object()) != "DryRunResult") {
            r.answerSchema = &branch.get_object();
            break;
          }
        }
      }
    } else if (const json::object* content = ObjectMember(*response, "content");
               content && !content->empty()) {
      r.answerType = std::string(content->begin()->key());
    }
    // The first status that qualifies ends the search; if none qualifies, status and answer schema
    // are left as they were.
    return;
  }
}

bool hasParam(const spec::Operation& op, std::string_view name, std::string_view in) {
  for (const auto& p : op.Parameters) {
    if (p.Name == name && p.In == in) return true;
  }
  return false;
}

}  // namespace

// "?" is only reached for a value outside the enumerators listed.
std::string_view ShapeName(Shape s) {
  switch (s) {
    case Shape::List:
      return "list";
    case Shape::Create:
      return "create";
    case Shape::Clear:
      return "clear";
    case Shape::Read:
      return "read";
    case Shape::Replace:
      return "replace";
    case Shape::Update:
      return "update";
    case Shape::Remove:
      return "remove";
    case Shape::Action:
      return "action";
    case Shape::TokenScope:
      return "tokenScope";
    case Shape::EventCatalog:
      return "eventCatalog";
    case Shape::OpenAPI:
      return "openapi";
  }
  return "?";
}

// Empty segments never appear: "/sa//users/" becomes {"sa", "users"}.
std::vector<std::string> SplitPath(std::string_view path) {
  std::vector<std::string> out;
  while (!path.empty()) {
    if (path.front() == '/') {
      path.remove_prefix(1);
      continue;
    }
    size_t slash = path.find('/');
    out.emplace_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash);
  }
  return out;
}

// Any segment wrapped in braces counts, "{}" included; its name is what lies between them.
bool IsPlaceholder(std::string_view s) {
  return s.size() >= 2 && s.front() == '{' && s.back() == '}';
}

// n is clamped to the number of segments: {"sa", "users"} with n = 1 gives "/sa".
std::string JoinSegments(const std::vector<std::string>& segments, size_t n) {
  std::string out;
  for (size_t i = 0; i < n && i < segments.size(); ++i) out += "/" + segments[i];
  return out;
}

Routes::Routes(const spec::Document& doc) : doc_(doc), schemas_(doc) {
  // 1. One Route per operation, with what the description says about it.
  std::map<std::string, size_t> templateIndex;
  // templateIndex maps each path to its place in templates_, so all methods of one path share one
  // Template. Routes are held through unique_ptr, so the Route pointers stay valid while routes_
  // grows.
  for (const auto& op : doc.Operations()) {
    auto r = std::make_unique<Route>();
    r->op = &op;
    r->plane = std::string(op.Plane());
    r->tokenAccess = op.TokenAccess;
    if (const json::object* raw = rawOperation(doc, op)) {
      r->area = std::string(StringMember(*raw, "x-brimvale-permission"));
      const json::value* security = raw->if_contains("security");
      // Public only when security is given as an empty array; when security is absent, the route
      // is not public.
      r->isPublic = security && security->is_array() && security->get_array().empty();
      if (const json::value* codes = raw->if_contains("x-brimvale-reason-codes");
          codes && codes->is_array()) {
        for (const auto& c : codes->get_array()) {
          if (c.is_string()) r->reasonCodes.emplace_back(c.get_string());
        }
      }
      chooseAnswer(*raw, *r);
    }
    // Every non-GET changes state, and so does a GET that is a service action.
    r->changes = op.Method != "GET" || r->tokenAccess == "serviceActions";
    r->dryRun = hasParam(op, "dryRun", "query");
    r->ifMatch = hasParam(op, "If-Match", "header");
    r->idempotency = hasParam(op, "Idempotency-Key", "header");
    if (op.Body) {
      r->bodySchema = op.Body->Schema;
      r->bodyRequired = op.Body->Required;
    }
    // emplace does not overwrite, so added is true only the first time a path is seen.
    auto [it, added] = templateIndex.emplace(op.Path, templates_.size());
    if (added) templates_.push_back({op.Path, SplitPath(op.Path), {}});
    templates_[it->second].byMethod[op.Method] = r.get();
    routes_.push_back(std::move(r));
  }

  // 2. Collections: the templates whose GET answers a list.
  for (const auto& t : templates_) {
    auto get = t.byMethod.find("GET");
    // A collection needs a GET whose answer schema resolves to type "array" with an "items"
    // schema.
    if (get == t.byMethod.end() || !get->second->answerSchema) continue;
    const json::object& answer = schemas_.Resolve(*get->second->answerSchema);
    if (StringMember(answer, "type") != "array") continue;
    const json::object* items = ObjectMember(answer, "items");
    if (!items) continue;
    auto c = std::make_unique<Collection>();
    c->path = t.path;
    c->itemSchema = items;
    c->objectType = schemas_.ObjectType(*items);
    std::string placeholder;
    // The item template is exactly one segment longer and ends in a placeholder: /sa/users pairs
    // with /sa/users/{id}. If several fit, the last one in templates_ wins.
    for (const auto& other : templates_) {
      if (other.segments.size() == t.segments.size() + 1 && other.path.starts_with(t.path + "/") &&
          IsPlaceholder(other.segments.back())) {
        c->itemPath = other.path;
        placeholder = other.segments.back().substr(1, other.segments.back().size() - 2);
      }
    }
    const json::object& item = schemas_.Resolve(*items);
    const json::object* props = ObjectMember(item, "properties");
    auto has = [&](std::string_view k) { return props && props->contains(k); };
    // The key is "name" when the item placeholder is {name} and the item has a name. Otherwise it
    // is "id" if present, then "name", and "id" by default: an item with only "name" under /{id}
    // is keyed by name.
    if (placeholder == "name" && has("name")) {
      c->keyField = "name";
    } else if (has("id")) {
      c->keyField = "id";
    } else if (has("name")) {
      c->keyField = "name";
    } else {
      c->keyField = "id";
    }
    std::string_view example;
    if (const json::object* key = props ? ObjectMember(*props, c->keyField) : nullptr) {
      example = StringMember(*key, "example");
    }
    // The prefix comes from the key's example when its first dash is within the first five
    // characters: "u-123" gives "u-". Otherwise it is the last segment's first letter in lowercase
    // plus a dash: /sa/users gives "u-".
    if (size_t dash = example.find('-'); dash != std::string_view::npos && dash <= 4) {
      c->idPrefix = std::string(example.substr(0, dash + 1));
    } else {
      std::string last = t.segments.empty() ? "x" : t.segments.back();
      c->idPrefix = std::string(1, static_cast<char>(std::tolower(last[0]))) + "-";
    }
    collections_.push_back(std::move(c));
  }

  // 3. Shapes and targets.
  // A document is a single stored object that a plain GET reads, such as a
  // configuration; the GETs that are service actions read nothing.
  auto isDocument = [&](const std::string& path) {
    // A document path has a GET that is not a service action, answers an object, and is not itself
    // a collection.
    const Route* read = ReadAt(path);
    return read && read->answerSchema && read->tokenAccess != "serviceActions" &&
           !CollectionAt(path) &&
           StringMember(schemas_.Resolve(*read->answerSchema), "type") == "object";
  };
  for (auto& r : routes_) {
    const spec::Operation& op = *r->op;
    const std::vector<std::string> segs = SplitPath(op.Path);
    const std::string self = r->plane.empty() ? "" : "/" + r->plane + "/automation-tokens/self";
    const std::string events = r->plane.empty() ? "" : "/" + r->plane + "/events/catalog";
    // The order of these tests decides the shape: the fixed paths first, then collection,
    // collection item and document, and Action for everything else.
    if (op.Method == "GET" && op.Path == "/openapi.json") {
      r->shape = Shape::OpenAPI;
    } else if (op.Method == "GET" && !self.empty() && op.Path == self) {
      r->shape = Shape::TokenScope;
    } else if (op.Method == "GET" && !events.empty() && op.Path == events) {
      r->shape = Shape::EventCatalog;
    } else if (const Collection* c = CollectionAt(op.Path)) {
      r->collection = c;
      if (op.Method == "GET") r->shape = Shape::List;
      // A POST on a collection is Create only when its success status is 201; otherwise it is an
      // Action.
      if (op.Method == "POST") r->shape = r->status == 201 ? Shape::Create : Shape::Action;
      if (op.Method == "DELETE") r->shape = Shape::Clear;
    } else if (const Collection* c = CollectionOfItem(op.Path)) {
      r->collection = c;
      r->target = op.Path;
      if (op.Method == "GET") r->shape = Shape::Read;
      if (op.Method == "PUT") r->shape = Shape::Replace;
      if (op.Method == "PATCH") r->shape = Shape::Update;
      if (op.Method == "DELETE") r->shape = Shape::Remove;
      if (op.Method == "POST") r->shape = Shape::Action;
    } else if (isDocument(op.Path) && op.Method != "POST" && op.Method != "DELETE") {
      r->target = op.Path;
      if (op.Method == "GET") r->shape = Shape::Read;
      if (op.Method == "PUT") r->shape = Shape::Replace;
      if (op.Method == "PATCH") r->shape = Shape::Update;
    } else {
      r->shape = Shape::Action;
      // The target is the longest prefix that is a collection item or a document: /x/{id}/reset
      // targets /x/{id} when that is an item path. When no prefix fits, there is no target.
      for (size_t n = segs.size(); n > 0; --n) {
        const std::string prefix = JoinSegments(segs, n);
        if (CollectionOfItem(prefix) || isDocument(prefix)) {
          r->target = prefix;
          break;
        }
      }
    }
    // objectType comes from the body schema first. A collection's type replaces it unless the
    // route is an Action with its own body type, and the answer schema fills it only when it is
    // still empty.
    if (r->bodySchema) {
      r->objectType = schemas_.ObjectType(*r->bodySchema);
    }
    if (r->collection && (r->objectType.empty() || r->shape != Shape::Action)) {
      r->objectType = r->collection->objectType;
    }
    if (r->objectType.empty() && r->answerSchema) {
      r->objectType = schemas_.ObjectType(*r->answerSchema);
    }
  }
}

const Route* Routes::ByID(std::string_view operationId) const {
  for (const auto& r : routes_) {
    if (r->op->ID == operationId) return r.get();
  }
  return nullptr;
}

const Collection* Routes::CollectionAt(std::string_view pathTemplate) const {
  for (const auto& c : collections_) {
    if (c->path == pathTemplate) return c.get();
  }
  return nullptr;
}

// The check for an empty itemPath keeps collections without an item template from matching an
// empty string.
const Collection* Routes::CollectionOfItem(std::string_view itemTemplate) const {
  for (const auto& c : collections_) {
    if (!c->itemPath.empty() && c->itemPath == itemTemplate) return c.get();
  }
  return nullptr;
}

// Templates are unique by path (see templateIndex), so the first path that matches is the only
// one.
const Route* Routes::ReadAt(std::string_view pathTemplate) const {
  for (const auto& t : templates_) {
    if (t.path != pathTemplate) continue;
    auto it = t.byMethod.find("GET");
    return it == t.byMethod.end() ? nullptr : it->second;
  }
  return nullptr;
}

std::optional<Match> Routes::Find(std::string_view method, const std::vector<std::string>& segments,
                                  std::vector<std::string>* allowed) const {
  std::vector<const Template*> matching;
  for (const auto& t : templates_) {
    // Lengths must match, and a placeholder matches any non-empty segment.
    if (t.segments.size() != segments.size()) continue;
    bool ok = true;
    for (size_t i = 0; ok && i < segments.size(); ++i) {
      ok = IsPlaceholder(t.segments[i]) ? !segments[i].empty() : t.segments[i] == segments[i];
    }
    if (ok) matching.push_back(&t);
  }
  if (matching.empty()) return std::nullopt;
  // A literal segment is more specific than a placeholder at the same place, so that
  // /sa/ha/nodes/self is not taken for the node "self".
  std::stable_sort(matching.begin(), matching.end(), [](const Template* a, const Template* b) {
    for (size_t i = 0; i < a->segments.size(); ++i) {
      const bool pa = IsPlaceholder(a->segments[i]), pb = IsPlaceholder(b->segments[i]);
      if (pa != pb) return !pa;
    }
    return false;
  });
  Match m;
  m.segments = segments;
  // The method is uppercased, so "get" finds the "GET" entry.
  const std::string upper = [&] {
    std::string u(method);
    for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return u;
  }();
  // The most specific template that has the method wins. If only a less specific template has it,
  // that one serves the request, with its placeholders filled.
  for (const Template* t : matching) {
    auto it = t->byMethod.find(upper);
    if (it == t->byMethod.end()) continue;
    m.route = it->second;
    for (size_t i = 0; i < segments.size(); ++i) {
      if (IsPlaceholder(t->segments[i])) {
        m.params[t->segments[i].substr(1, t->segments[i].size() - 2)] = segments[i];
      }
    }
    return m;
  }
  // When the path matches but no template has the method, allowed lists the methods of the most
  // specific template, and the Match is returned without a route set here.
  if (allowed) {
    allowed->clear();
    for (const auto& [name, _] : matching.front()->byMethod) allowed->push_back(name);
  }
  return m;
}

}  // namespace sandbox
