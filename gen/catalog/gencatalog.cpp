// gencatalog: writes the tool catalog's generated sources from the rows of
// gen/catalog_rows.py (exported with --json) and the pinned API description:
//
//   src/tooldef/catalog_table.inc   the 205 ToolDef rows, descriptions composed
//   src/tools/schemas/<plane>_<name>.json
//                                   one input schema per row
//   src/tools/schemas/lean/<plane>_<name>.json
//                                   its lean form: the body's first level only
//   src/tools/schemas/index.inc     which distinct text each file holds, for embedding
//   src/spec/pinned_outline.inc     the pinned description's version and routes, so that
//                                   start-up need not read the document for them
//
// Usage: gencatalog --rows ROWS.json --out ROOT
//
// The schemas come from the program's own schema walk (spec::Document::Inline), so a
// body reads exactly as the walk makes it. The build never runs this program; the
// test gen_catalog regenerates into a temporary tree and fails on any difference, and
// the target regen_catalog rewrites the committed files.
#include <algorithm>
#include <boost/json.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "spec/spec.h"
#include "tooldef/tooldef.h"
#include "utilz/error.h"
#include "utilz/file.h"
#include "utilz/format.h"
#include "utilz/json.h"
#include "utilz/text.h"

namespace {

namespace json = boost::json;
namespace fs = std::filesystem;
using utilz::Error;
using utilz::Fail;
using utilz::Format;
using utilz::Result;

constexpr std::string_view kSchemaURI = "brimvale://schema/";
constexpr std::string_view kConfirmText =
    "The confirmToken returned by the previous call of this tool with the same arguments. "
    "Leave it out to get the preview first.";

constexpr std::string_view kLeanConfirmText = "confirmToken from the preview call";
constexpr std::string_view kSchemaRefPrefix = "#/components/schemas/";

// Objects more than this many levels below the body are summarized in one line: the
// agent sees the shape of the request and reads the rest from the schema resource.
constexpr int kBodyDepthLimit = 2;
// A body whose compact form exceeds this many bytes is summarized one level higher, and
// again, down to summarizing the objects among its own properties. Hosts send every tool
// schema to the model with each turn: the site and virtual-file-system configurations
// (16 and 19 KB at depth 2, 11 and 13 KB at depth 1) end at depth 0, the global
// configuration (11 KB) at depth 1; users and LDAP configurations (8 KB) stay whole.
constexpr size_t kBodyBudget = 10000;

// One row of the source table, as catalog_rows.py exports it.
struct Row {
  std::string plane, name, perm, kind, method, path, getPath, operationID, summary, ownSentence;
  std::vector<std::string> pathParams, queryParams;
  bool hasBody = false, dryRun = false, ifMatch = false, idempotency = false, confirm = false;

  std::string where() const { return plane + " " + name; }
  std::string schemaFile() const { return plane + "_" + name + ".json"; }
  std::string leanSchemaFile() const { return "lean/" + schemaFile(); }
};

Result<Row> rowOf(const json::value& v, size_t index) {
  const json::object* o = v.if_object();
  if (o == nullptr) return Fail(Format("row %d is not an object", index));
  Row r;
  std::string missing;
  auto text = [&](std::string_view key, std::string& out) {
    const json::value* f = o->if_contains(key);
    if (f != nullptr && f->is_string()) {
      out = std::string(f->get_string());
    } else if (missing.empty()) {
      missing = key;
    }
  };
  auto flag = [&](std::string_view key, bool& out) {
    const json::value* f = o->if_contains(key);
    if (f != nullptr && f->is_bool()) {
      out = f->get_bool();
    } else if (missing.empty()) {
      missing = key;
    }
  };
  auto texts = [&](std::string_view key, std::vector<std::string>& out) {
    const json::value* f = o->if_contains(key);
    if (f == nullptr || !f->is_array()) {
      if (missing.empty()) missing = key;
      return;
    }
    for (const json::value& e : f->get_array()) {
      if (!e.is_string()) {
        if (missing.empty()) missing = key;
        return;
      }
      out.emplace_back(e.get_string());
    }
  };
  text("plane", r.plane);
  text("name", r.name);
  text("perm", r.perm);
  text("kind", r.kind);
  text("method", r.method);
  text("path", r.path);
  text("get_path", r.getPath);
  text("operation_id", r.operationID);
  text("summary", r.summary);
  text("own_sentence", r.ownSentence);
  texts("path_params", r.pathParams);
  texts("query_params", r.queryParams);
  flag("has_body", r.hasBody);
  flag("dry_run", r.dryRun);
  flag("if_match", r.ifMatch);
  flag("idempotency", r.idempotency);
  flag("confirm", r.confirm);
  if (!missing.empty()) {
    return Fail(
        Format("row %d (%s %s): %s missing or of the wrong type", index, r.plane, r.name, missing));
  }
  return r;
}

Result<std::vector<Row>> readRows(const std::string& path) {
  auto text = utilz::ReadFile(path);
  if (!text) return Fail(text.error());
  auto v = utilz::ParseJSON(*text);
  if (!v) return Fail(Error::Wrap(path, v.error()));
  if (!v->is_array()) return Fail(path + ": not a list of rows");
  std::vector<Row> rows;
  for (const json::value& e : v->get_array()) {
    auto r = rowOf(e, rows.size());
    if (!r) return Fail(Error::Wrap(path, r.error()));
    rows.push_back(std::move(*r));
  }
  return rows;
}

const spec::Parameter* param(const spec::Operation& op, std::string_view name,
                             std::string_view in) {
  for (const spec::Parameter& p : op.Parameters) {
    if (p.Name == name && p.In == in) return &p;
  }
  return nullptr;
}

// A sentence as the description and the summaries write it: trimmed, ending with ".".
std::string sentence(std::string_view text) {
  std::string s(utilz::TrimSpace(text));
  if (!s.empty() && !s.ends_with('.')) s += '.';
  return s;
}

std::string description(const Row& r, const spec::Operation& op) {
  std::vector<std::string> parts;
  if (r.kind == "destructive") parts.emplace_back(tooldef::kDestructiveSentence);
  parts.push_back(r.ownSentence.empty() ? op.Summary + "." : r.ownSentence);
  for (const std::string& q : r.queryParams) {
    if (q == "limit") parts.emplace_back(tooldef::kPagedSentence);
  }
  if (r.confirm) parts.emplace_back(r.dryRun ? tooldef::kTwoStepDryRun : tooldef::kTwoStepLocal);
  if (r.kind == "service") parts.emplace_back(tooldef::kServiceSentence);
  std::string out;
  for (const std::string& p : parts) {
    if (!out.empty()) out += ' ';
    out += p;
  }
  return out;
}

// The component schema `name`, or nullptr.
const json::object* component(const spec::Document& doc, std::string_view name) {
  const json::object* root = doc.Raw().if_object();
  const json::value* components = root ? root->if_contains("components") : nullptr;
  const json::value* schemas = components && components->is_object()
                                   ? components->get_object().if_contains("schemas")
                                   : nullptr;
  const json::value* schema =
      schemas && schemas->is_object() ? schemas->get_object().if_contains(name) : nullptr;
  return schema ? schema->if_object() : nullptr;
}

// The description member of the component schema `name`, or nullptr.
const json::value* schemaDescription(const spec::Document& doc, std::string_view name) {
  const json::object* schema = component(doc, name);
  return schema ? schema->if_contains("description") : nullptr;
}

json::object bodySchema(const spec::Document& doc, const Row& r, const spec::RequestBody& body) {
  // A PATCH sends only the fields to change, so no field of it is required.
  const bool dropRequired = r.method == "PATCH";
  // The limit is decided on the form with its required lists, so that the create,
  // replace and update tools of one object nest alike.
  int limit = kBodyDepthLimit;
  while (limit > 0 && utilz::WriteJSON(doc.Inline(*body.Schema, limit, false, kSchemaURI)).size() >
                          kBodyBudget) {
    --limit;
  }
  json::object out = doc.Inline(*body.Schema, limit, dropRequired, kSchemaURI);

  std::string text;
  if (body.SchemaName.empty()) {
    text = "The request body.";
  } else {
    text = body.SchemaName;
    text += r.method == "PATCH" ? " object, only the fields to change. " : " object. ";
    // Every body schema of the pinned document has a description; without one the text
    // would read "<Name> object.  Full schema: ...", as the walk's summaries do.
    const json::value* own = schemaDescription(doc, body.SchemaName);
    if (own != nullptr && own->is_string()) text += sentence(own->get_string());
    text += " Full schema: ";
    text += kSchemaURI;
    text += body.SchemaName;
    text += '.';
  }
  out["description"] = text;
  return out;
}

// The lean form of an input schema. Hosts send every tool schema to the model with each
// turn, and the full form of a whole Admin plane is about 190 KB. The lean form keeps
// what a model needs to fill in the arguments (types, descriptions, allowed values, the
// body's own fields) and leaves the rest to the schema resources: each object below the
// body's first level is one line that names the component schema to read.

// A schema node with its reference, if any, followed one step.
struct Resolved {
  const json::object* node = nullptr;  // the component schema for a reference; never null
  std::string name;                    // that component schema's name; empty otherwise
  const json::value* description = nullptr;
};

Resolved resolve(const spec::Document& doc, const json::object& node) {
  Resolved r{&node, "", node.if_contains("description")};
  const json::value* ref = node.if_contains("$ref");
  if (ref == nullptr || !ref->is_string()) return r;
  std::string_view name = ref->get_string();
  if (!name.starts_with(kSchemaRefPrefix)) return r;
  name.remove_prefix(kSchemaRefPrefix.size());
  const json::object* target = component(doc, name);
  if (target == nullptr) return r;
  r.node = target;
  r.name = name;
  // As in the schema walk: a description beside the reference says what this use of the
  // schema means, so it wins over the schema's own.
  const bool ownText = r.description != nullptr && r.description->is_string() &&
                       !r.description->get_string().empty();
  if (!ownText) r.description = target->if_contains("description");
  return r;
}

bool flagged(const json::object& node, std::string_view key) {
  const json::value* v = node.if_contains(key);
  return v != nullptr && v->is_bool() && v->get_bool();
}

std::string_view typeOf(const Resolved& r) {
  const json::value* t = r.node->if_contains("type");
  return t != nullptr && t->is_string() ? std::string_view(t->get_string()) : std::string_view();
}

// Whether a model would have to read further to fill the node in: an object with fields
// of its own, a named object schema, or a choice among such objects (a storage's
// settings by its kind). A map (additionalProperties only) is not one.
bool structured(const spec::Document& doc, const Resolved& r) {
  const json::value* props = r.node->if_contains("properties");
  if ((props != nullptr && props->is_object()) || (!r.name.empty() && typeOf(r) == "object")) {
    return true;
  }
  const json::value* oneOf = r.node->if_contains("oneOf");
  if (oneOf == nullptr || !oneOf->is_array() || oneOf->get_array().empty()) return false;
  return std::all_of(oneOf->get_array().begin(), oneOf->get_array().end(),
                     [&](const json::value& e) {
                       return e.is_object() && structured(doc, resolve(doc, e.get_object()));
                     });
}

void copyMember(const json::object& from, std::string_view key, json::object& to) {
  if (const json::value* v = from.if_contains(key)) to.emplace(key, *v);
}

// A value the model writes out: its type, what it means and the values it may take.
json::object leanScalar(const spec::Document& doc, const Resolved& r) {
  json::object out;
  copyMember(*r.node, "type", out);
  if (r.description != nullptr) out.emplace("description", *r.description);
  copyMember(*r.node, "enum", out);
  const json::value* items = r.node->if_contains("items");
  if (typeOf(r) == "array" && items != nullptr && items->is_object()) {
    const Resolved item = resolve(doc, items->get_object());
    json::object lean;
    copyMember(*item.node, "type", lean);
    copyMember(*item.node, "enum", lean);
    out.emplace("items", std::move(lean));
  }
  return out;
}

// "<description without its full stop> (<pointer>)".
std::string pointing(const json::value* description, std::string_view pointer) {
  std::string_view text = description != nullptr && description->is_string()
                              ? utilz::TrimSpace(description->get_string())
                              : std::string_view();
  if (text.ends_with('.')) text.remove_suffix(1);
  std::string out(text);
  if (!out.empty()) out += ' ';
  out += '(';
  out += pointer;
  out += ')';
  return out;
}

// Where the schema reader finds the object `r`: its own schema name, or the property of
// the named schema `owner` that holds it inline; empty when there is neither.
std::string schemaPointer(const Resolved& r, std::string_view owner, std::string_view property) {
  if (!r.name.empty()) return "schema " + r.name;
  if (owner.empty()) return "";
  return Format("schema %s, property %s", owner, property);
}

// A property of the body, `owner` being the named schema that declares it.
json::object leanProperty(const spec::Document& doc, std::string_view owner,
                          std::string_view property, const Resolved& r) {
  if (structured(doc, r)) {
    const std::string pointer = schemaPointer(r, owner, property);
    // An inline object of an inline body has no schema to point to.
    if (pointer.empty()) return leanScalar(doc, r);
    json::object out;
    out.emplace("type", "object");
    out.emplace("description", pointing(r.description, pointer));
    return out;
  }
  const json::value* items = r.node->if_contains("items");
  if (typeOf(r) == "array" && items != nullptr && items->is_object()) {
    const Resolved item = resolve(doc, items->get_object());
    const std::string pointer = schemaPointer(item, owner, property);
    if (structured(doc, item) && !pointer.empty()) {
      json::object out;
      out.emplace("type", "array");
      out.emplace("items", json::object{{"type", "object"}});
      out.emplace("description", pointing(r.description, "list of " + pointer));
      return out;
    }
  }
  return leanScalar(doc, r);
}

json::object leanBody(const spec::Document& doc, const Row& r, const spec::RequestBody& body) {
  const Resolved top = resolve(doc, *body.Schema);
  // An allOf body has the fields of all its parts.
  std::vector<Resolved> parts = {top};
  if (const json::value* all = top.node->if_contains("allOf"); all && all->is_array()) {
    for (const json::value& e : all->get_array()) {
      if (e.is_object()) parts.push_back(resolve(doc, e.get_object()));
    }
  }
  json::object props;
  for (const Resolved& part : parts) {
    const json::value* own = part.node->if_contains("properties");
    if (own == nullptr || !own->is_object()) continue;
    const std::string_view owner = part.name.empty() ? std::string_view(top.name) : part.name;
    for (const auto& m : own->get_object()) {
      if (!m.value().is_object()) continue;
      const json::object& node = m.value().get_object();
      const Resolved p = resolve(doc, node);
      // The server sets the first and is moving away from the second; a model that
      // sees neither will not send them.
      if (flagged(node, "readOnly") || flagged(*p.node, "readOnly")) continue;
      if (flagged(node, "deprecated") || flagged(*p.node, "deprecated")) continue;
      props[m.key()] = leanProperty(doc, owner, m.key(), p);
    }
  }
  json::array required;
  // A PATCH sends only the fields to change, so no field of it is required.
  if (r.method != "PATCH") {
    for (const Resolved& part : parts) {
      const json::value* names = part.node->if_contains("required");
      if (names == nullptr || !names->is_array()) continue;
      for (const json::value& n : names->get_array()) {
        if (!n.is_string() || !props.contains(n.get_string())) continue;
        if (std::find(required.begin(), required.end(), n) == required.end()) {
          required.push_back(n);
        }
      }
    }
  }
  std::string text = "The request body.";
  if (!body.SchemaName.empty()) {
    text = body.SchemaName +
           (r.method == "PATCH" ? " object, only the fields to change." : " object.");
  }
  json::object out;
  out.emplace("type", "object");
  out.emplace("description", text);
  out.emplace("properties", std::move(props));
  if (!required.empty()) out.emplace("required", std::move(required));
  return out;
}

enum class Form { full, lean };

Result<json::object> inputSchema(const spec::Document& doc, const Row& r, const spec::Operation& op,
                                 Form f) {
  json::object props;
  json::array required;
  for (const std::string& name : r.pathParams) {
    const spec::Parameter* p = param(op, name, "path");
    if (p == nullptr) return Fail(Format("%s: no path parameter %s", r.where(), name));
    json::object s;
    s.emplace("type", "string");
    if (!p->Description.empty()) s.emplace("description", p->Description);
    if (const json::value* e = p->Schema->if_contains("enum")) s.emplace("enum", *e);
    props.emplace(name, std::move(s));
    required.emplace_back(name);
  }
  for (const std::string& name : r.queryParams) {
    const spec::Parameter* p = param(op, name, "query");
    if (p == nullptr) return Fail(Format("%s: no query parameter %s", r.where(), name));
    json::object s = doc.Inline(*p->Schema, -1, false, "");
    if (!p->Description.empty()) s["description"] = p->Description;
    if (f == Form::lean) {
      props.emplace(name, leanScalar(doc, Resolved{&s, "", s.if_contains("description")}));
    } else {
      props.emplace(name, std::move(s));
    }
    if (p->Required) required.emplace_back(name);
  }
  if (r.hasBody) {
    if (!op.Body) return Fail(Format("%s: the operation has no JSON request body", r.where()));
    props.emplace("body",
                  f == Form::lean ? leanBody(doc, r, *op.Body) : bodySchema(doc, r, *op.Body));
    if (op.Body->Required) required.emplace_back("body");
  }
  if (r.confirm) {
    json::object s;
    s.emplace("type", "string");
    s.emplace("description", f == Form::lean ? kLeanConfirmText : kConfirmText);
    props.emplace("confirm", std::move(s));
  }
  json::object root;
  root.emplace("type", "object");
  root.emplace("properties", std::move(props));
  if (!required.empty()) root.emplace("required", std::move(required));
  return root;
}

// A C++ string literal for `s`; bytes from 0x80 up stay as they are (UTF-8 source).
std::string cppString(std::string_view s) {
  std::string out = "\"";
  for (const char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += Format("\\%03o", static_cast<unsigned>(static_cast<unsigned char>(c)));
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

std::string cppStrings(const std::vector<std::string>& v) {
  std::string out = "{";
  for (size_t i = 0; i < v.size(); ++i) {
    if (i > 0) out += ", ";
    out += cppString(v[i]);
  }
  return out + "}";
}

std::string kindConstant(std::string_view kind) {
  if (kind == "read") return "kRead";
  if (kind == "write") return "kWrite";
  if (kind == "destructive") return "kDestructive";
  if (kind == "service") return "kService";
  return "";
}

constexpr std::string_view kGeneratedBy =
    "generated by gen/catalog/gencatalog.cpp from gen/catalog_rows.py and the pinned API "
    "description; do not edit.";

struct Output {
  std::string table;
  // file name below src/tools/schemas -> text
  std::map<std::string, std::string> schemas;
  std::string index;
  std::string outline;
};

// The outline as spec::PinnedOutline serves it: the version and the routes in their order.
std::string outlineSource(const spec::Outline& o) {
  std::string out = "// " + std::string(kGeneratedBy) +
                    "\n// The outline of the pinned description (spec::ParseOutline), in "
                    "its order.\n"
                    "constexpr std::string_view kPinnedVersion = " +
                    cppString(o.Version) + ";\nconstexpr PinnedRoute kPinnedRoutes[] = {\n";
  for (const auto& r : o.Routes) {
    out += "    {" + cppString(r.Path) + ", " + cppString(r.Method) + "},\n";
  }
  return out + "};\n";
}

std::string schemaText(const json::object& schema) {
  return utilz::WriteJSON(schema, {.sortKeys = true, .escapeHTML = false, .indent = 2}) + "\n";
}

Result<Output> generate(const spec::Document& doc, const std::vector<Row>& rows) {
  Output out;
  out.table = "// " + std::string(kGeneratedBy) +
              "\n// The rows of tooldef::Catalog, fields in the order of ToolDef.\n";
  for (const Row& r : rows) {
    const spec::Operation* op = doc.ByRoute(r.method, r.path);
    if (op == nullptr) return Fail(Format("%s: no operation %s %s", r.where(), r.method, r.path));
    // The source table repeats the operationId and summary; a difference means one of
    // the two was edited without the other.
    if (op->ID != r.operationID) {
      return Fail(Format("%s: operationId %q in the document, %q in the rows", r.where(), op->ID,
                         r.operationID));
    }
    if (op->Summary != r.summary) {
      return Fail(Format("%s: summary %q in the document, %q in the rows", r.where(), op->Summary,
                         r.summary));
    }
    const std::string kind = kindConstant(r.kind);
    if (kind.empty()) return Fail(Format("%s: unknown kind %q", r.where(), r.kind));

    auto schema = inputSchema(doc, r, *op, Form::full);
    if (!schema) return Fail(schema.error());
    auto lean = inputSchema(doc, r, *op, Form::lean);
    if (!lean) return Fail(lean.error());
    out.schemas[r.schemaFile()] = schemaText(*schema);
    out.schemas[r.leanSchemaFile()] = schemaText(*lean);

    out.table += Format(
        "{.Name = %s,\n .Description = %s,\n .Kind = %s,\n .Plane = %s,\n .Perm = %s,\n"
        " .OperationID = %s,\n .Method = %s,\n .Path = %s,\n .PathParams = %s,\n"
        " .QueryParams = %s,\n .HasBody = %v,\n .DryRun = %v,\n .IfMatch = %v,\n"
        " .Idempotency = %v,\n .Confirm = %v,\n .GetPath = %s,\n .Schema = %s},\n",
        cppString(r.name), cppString(description(r, *op)), kind, cppString(r.plane),
        cppString(r.perm), cppString(op->ID), cppString(r.method), cppString(r.path),
        cppStrings(r.pathParams), cppStrings(r.queryParams), r.hasBody, r.dryRun, r.ifMatch,
        r.idempotency, r.confirm, cppString(r.getPath), cppString(r.schemaFile()));
  }

  // Rows with the same arguments have the same text, and a row without a body often has
  // the same text in both forms; each distinct text is embedded once, under the first
  // file (in name order) that holds it.
  std::map<std::string_view, size_t> textIndex;
  std::string texts, files;
  for (const auto& [file, text] : out.schemas) {
    auto [it, fresh] = textIndex.emplace(text, textIndex.size());
    if (fresh) texts += Format("BV_SCHEMA_TEXT(%d, %s)\n", it->second, cppString(file));
    files += Format("BV_SCHEMA_FILE(%s, %d)\n", cppString(file), it->second);
  }
  out.index = "// " + std::string(kGeneratedBy) +
              "\n// BV_SCHEMA_TEXT(n, file): the n-th distinct text, read from that file."
              "\n// BV_SCHEMA_FILE(file, n): a file of the set and the text it holds, by name.\n" +
              texts + files;
  return out;
}

utilz::Status writeFile(const fs::path& path, std::string_view text) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return Fail(Format("mkdir %s: %s", path.parent_path().string(), ec.message()));
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(text.data(), static_cast<std::streamsize>(text.size()));
  f.close();
  if (!f) return Fail(Format("write %s: failed", path.string()));
  return {};
}

utilz::Status write(const Output& out, const fs::path& root) {
  const fs::path schemas = root / "src/tools/schemas";
  if (auto st = writeFile(root / "src/tooldef/catalog_table.inc", out.table); !st) return st;
  for (const auto& [file, text] : out.schemas) {
    if (auto st = writeFile(schemas / file, text); !st) return st;
  }
  if (auto st = writeFile(schemas / "index.inc", out.index); !st) return st;
  if (auto st = writeFile(root / "src/spec/pinned_outline.inc", out.outline); !st) return st;
  // A renamed or removed row leaves no stale file behind to be embedded, in either form.
  for (const fs::path& dir : {schemas, schemas / "lean"}) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
      const std::string name = entry.path().lexically_relative(schemas).generic_string();
      if (entry.path().extension() == ".json" && !out.schemas.contains(name)) {
        fs::remove(entry.path(), ec);
        if (ec) return Fail(Format("remove %s: %s", entry.path().string(), ec.message()));
      }
    }
    if (ec) return Fail(Format("list %s: %s", dir.string(), ec.message()));
  }
  return {};
}

int usage() {
  std::fputs("usage: gencatalog --rows ROWS.json --out ROOT\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string rowsPath, root;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (flag == "--rows") {
      rowsPath = argv[i + 1];
    } else if (flag == "--out") {
      root = argv[i + 1];
    } else {
      return usage();
    }
  }
  if (argc != 5 || rowsPath.empty() || root.empty()) return usage();

  auto doc = spec::Load();
  if (!doc) {
    std::fprintf(stderr, "gencatalog: the pinned API description: %s\n",
                 doc.error().Text().c_str());
    return 1;
  }
  auto rows = readRows(rowsPath);
  if (!rows) {
    std::fprintf(stderr, "gencatalog: %s\n", rows.error().Text().c_str());
    return 1;
  }
  auto out = generate(**doc, *rows);
  if (!out) {
    std::fprintf(stderr, "gencatalog: %s\n", out.error().Text().c_str());
    return 1;
  }
  auto outline = spec::ParseOutline(spec::PinnedJSON());
  if (!outline) {
    std::fprintf(stderr, "gencatalog: the pinned API description's outline: %s\n",
                 outline.error().Text().c_str());
    return 1;
  }
  out->outline = outlineSource(*outline);
  if (auto st = write(*out, root); !st) {
    std::fprintf(stderr, "gencatalog: %s\n", st.error().Text().c_str());
    return 1;
  }
  return 0;
}
