/*
 * Turns a decoded OpenAPI object into a Document. Parse decodes the bytes and hands the value to a
 * Builder, which moves it into the Document and then fills it in dependency order. The component
 * schema and parameter indexes come first so that parameter references can resolve, and each path
 * item's operations follow. The route and operationId maps are built only after the operations are
 * sorted, because they hold pointers into that vector. Every pointer and view a Document keeps
 * refers to its own raw_ or ops_, which must not move afterwards.
 */
#include "spec/spec.h"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "spec/decode.h"
#include "spec/walk.h"
#include "utilz/format.h"

namespace spec {

namespace json = boost::json;

namespace {

constexpr std::string_view kSchemaRefPrefix = "#/components/schemas/";
constexpr std::string_view kParameterRefPrefix = "#/components/parameters/";

// The path item's keys that are operations, in the order they are read; head, options
// and trace are not operations of this API.
constexpr std::array<std::string_view, 5> kMethods = {"get", "post", "put", "patch", "delete"};

// A member that is a string, or the empty text: a value of the wrong type counts as
// absent.
std::string_view text(const json::object& o, std::string_view key) {
  const json::value* v = o.if_contains(key);
  return v != nullptr && v->is_string() ? std::string_view(v->get_string()) : std::string_view();
}

bool flag(const json::object& o, std::string_view key) {
  const json::value* v = o.if_contains(key);
  return v != nullptr && v->is_bool() && v->get_bool();
}

const json::object* object(const json::object& o, std::string_view key) {
  const json::value* v = o.if_contains(key);
  return v != nullptr && v->is_object() ? &v->get_object() : nullptr;
}

const json::array* array(const json::object& o, std::string_view key) {
  const json::value* v = o.if_contains(key);
  return v != nullptr && v->is_array() ? &v->get_array() : nullptr;
}

// The method in upper case, one blank, and the path exactly as written.
std::string routeKey(std::string_view method, std::string_view path) {
  // Only the method is upper-cased, so ByRoute matches a method in any case but a path only byte
  // for byte; get and /x give the key "GET /x".
  std::string key = UpperASCII(method);
  key += ' ';
  key += path;
  return key;
}

}  // namespace

// Fills a Document in the order that makes references resolve: the component indexes
// first, then the operations.
class Builder {
 public:
  explicit Builder(Document& doc) : doc_(doc) {}

  // `root` is an object.
  utilz::Status Build(json::value decoded) {
    // The value is moved in before anything else so that every index entry, view and pointer taken
    // below refers to the Document's own copy, which stays where it is for the Document's
    // lifetime.
    doc_.raw_ = std::move(decoded);
    const json::object& root = doc_.raw_.get_object();
    if (const json::object* info = object(root, "info")) doc_.Version = text(*info, "version");
    if (const json::object* components = object(root, "components")) {
      index(components, "schemas", doc_.schemas_);
      index(components, "parameters", doc_.parameters_);
    }
    // Names are copied out of the unordered index and sorted by std::string's byte comparison, so
    // "A" and "_" come before "b".
    doc_.schemaNames_.reserve(doc_.schemas_.size());
    for (const auto& [name, _] : doc_.schemas_) doc_.schemaNames_.emplace_back(name);
    std::sort(doc_.schemaNames_.begin(), doc_.schemaNames_.end());

    if (const json::object* paths = object(root, "paths")) {
      for (const auto& item : *paths) {
        if (!item.value().is_object()) continue;
        if (auto st = pathItem(item.key(), item.value().get_object()); !st) return st;
      }
    }
    // Paths compare first and methods only within one path, so the operations of one path item
    // stay adjacent.
    std::sort(doc_.ops_.begin(), doc_.ops_.end(), [](const Operation& a, const Operation& b) {
      return a.Path != b.Path ? a.Path < b.Path : a.Method < b.Method;
    });
    // Built only now that the operations stay where they are.
    for (const Operation& op : doc_.ops_) {
      if (!op.ID.empty()) doc_.byID_.emplace(op.ID, &op);
      doc_.byRoute_.emplace(routeKey(op.Method, op.Path), &op);
    }
    return {};
  }

 private:
  static void index(const json::object* components, std::string_view member,
                    Document::Index& into) {
    const json::object* entries = object(*components, member);
    if (entries == nullptr) return;
    for (const auto& e : *entries) {
      if (e.value().is_object()) into.emplace(e.key(), &e.value().get_object());
    }
  }

  utilz::Status pathItem(std::string_view path, const json::object& item) {
    std::vector<Parameter> shared;
    // Path-level parameters are read once and copied into each operation, so a schema made for one
    // of them is shared by all operations of that item.
    if (const json::array* list = array(item, "parameters")) shared = parameters2(*list);

    for (std::string_view method : kMethods) {
      const json::object* o = object(item, method);
      if (o == nullptr) continue;
      Operation op;
      op.Method = UpperASCII(method);
      op.Path = path;
      op.ID = text(*o, "operationId");
      op.Summary = text(*o, "summary");
      op.Description = text(*o, "description");
      op.TokenAccess = text(*o, "x-brimvale-token-access");
      op.Parameters = shared;
      if (const json::array* list = array(*o, "parameters"))
        merge(op.Parameters, parameters2(*list));
      if (const json::object* body = object(*o, "requestBody")) op.Body = requestBody(*body);

      // The id is read from the document again rather than from op.ID, so ids_ holds views of the
      // document's strings, which do not move when op is moved into ops_. The first operation with
      // an id is already pushed; the second one fails the whole Parse.
      if (const std::string_view id = text(*o, "operationId");
          !id.empty() && !ids_.insert(id).second) {
        return utilz::Fail(utilz::Format("operationId %s is used twice", op.ID));
      }
      doc_.ops_.push_back(std::move(op));
    }
    return {};
  }

  // An operation-level parameter replaces every path-level one with its name and
  // location, in that one's place; a new one goes to the end.
  static void merge(std::vector<Parameter>& params, std::vector<Parameter> own) {
    // Path-level [id/path, q/query] with own [id/path, id/query] gives [own id/path, q/query,
    // id/query]: the first replaces in place, and the second differs in location and is appended.
    for (Parameter& p : own) {
      bool matched = false;
      for (Parameter& have : params) {
        if (have.Name == p.Name && have.In == p.In) {
          have = p;
          matched = true;
        }
      }
      if (!matched) params.push_back(std::move(p));
    }
  }

  std::vector<Parameter> parameters2(const json::array& list) {
    std::vector<Parameter> out;
    out.reserve(list.size());
    for (const json::value& element : list) {
      if (!element.is_object()) continue;
      const json::object* o = &element.get_object();
      // A string $ref replaces the element entirely: keys beside it are not read, and the
      // component found is read as it is, without following any $ref of its own.
      if (const json::value* ref = o->if_contains("$ref"); ref != nullptr && ref->is_string()) {
        std::string_view name = ref->get_string();
        // Without the prefix the whole string is the key, so "dryRun" finds the component while
        // "#/components/schemas/dryRun" does not; an unresolved reference drops the element.
        if (name.starts_with(kParameterRefPrefix)) name.remove_prefix(kParameterRefPrefix.size());
        const auto it = doc_.parameters_.find(name);
        if (it == doc_.parameters_.end()) continue;
        o = it->second;
      }
      Parameter p;
      p.Name = text(*o, "name");
      p.In = text(*o, "in");
      p.Description = text(*o, "description");
      p.Required = flag(*o, "required");
      p.Schema = object(*o, "schema");
      if (p.Schema == nullptr) {
        json::object& made = doc_.madeSchemas_.emplace_back();
        made.emplace("type", "string");
        p.Schema = &made;
      }
      out.push_back(std::move(p));
    }
    return out;
  }

  static std::optional<RequestBody> requestBody(const json::object& body) {
    const json::object* content = object(body, "content");
    // Only an application/json schema that is an object counts; another media type, a missing
    // schema or any wrongly typed step gives no body.
    const json::object* media = content ? object(*content, "application/json") : nullptr;
    const json::object* schema = media ? object(*media, "schema") : nullptr;
    if (schema == nullptr) return std::nullopt;
    RequestBody b;
    b.Required = flag(body, "required");
    b.Schema = schema;
    // The prefix is stripped only when present, so a reference elsewhere stays whole, as in
    // "other.json#/User"; an inline schema or a non-string $ref gives an empty name.
    std::string_view ref = text(*schema, "$ref");
    if (ref.starts_with(kSchemaRefPrefix)) ref.remove_prefix(kSchemaRefPrefix.size());
    b.SchemaName = ref;
    return b;
  }

  Document& doc_;
  // Views of the document's own operationId strings, which outlive the build.
  std::unordered_set<std::string_view> ids_;
};

utilz::Result<std::unique_ptr<const Document>> Parse(std::string_view bytes) {
  auto decoded = decodeJSON(bytes);
  if (!decoded)
    return utilz::Fail(utilz::Error::Wrap("parsing the specification", decoded.error()));
  if (decoded->is_null()) {
    *decoded = json::object();
  } else if (!decoded->is_object()) {
    return utilz::Fail(utilz::Error::Wrap(
        "parsing the specification", utilz::Error(utilz::Format("the document is %s, not an object",
                                                                KindName(decoded->kind())))));
  }
  // Built with new because Document's constructor is private and only Parse and Builder are
  // friends, which std::make_unique could not reach.
  std::unique_ptr<Document> doc(new Document());
  if (auto st = Builder(*doc).Build(std::move(*decoded)); !st) return utilz::Fail(st.error());
  return std::unique_ptr<const Document>(std::move(doc));
}

const Operation* Document::ByRoute(std::string_view method, std::string_view path) const {
  const auto it = byRoute_.find(routeKey(method, path));
  return it == byRoute_.end() ? nullptr : it->second;
}

const Operation* Document::ByID(std::string_view id) const {
  const auto it = byID_.find(id);
  return it == byID_.end() ? nullptr : it->second;
}

std::optional<json::object> Document::Schema(std::string_view name) const {
  // An unknown name returns before any walk. A known one is wrapped as a one-key reference object
  // so the walk resolves it like any other reference, with a negative depth limit so nothing is
  // summarized.
  if (!schemas_.contains(name)) return std::nullopt;
  json::object ref;
  ref.emplace("$ref", std::string(kSchemaRefPrefix) + std::string(name));
  std::vector<std::string_view> chain;
  return inlineSchema(schemas_, ref, -1, false, "", 0, chain);
}

json::object Document::Inline(const json::object& node, int depthLimit, bool dropRequired,
                              std::string_view uriPrefix) const {
  std::vector<std::string_view> chain;
  return inlineSchema(schemas_, node, depthLimit, dropRequired, uriPrefix, 0, chain);
}

std::string_view Operation::Plane() const {
  return PlaneOf(Path);
}

const Parameter* Operation::Param(std::string_view name) const {
  for (const Parameter& p : Parameters) {
    // Location is not compared, so the first match in Parameters' order wins.
    if (p.Name == name) return &p;
  }
  return nullptr;
}

}  // namespace spec
