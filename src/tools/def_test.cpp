/*
 * Checks the functions of def.h against the catalog from tooldef::Catalog and the pinned document
 * from spec::Load. It covers which rows a plane gets, how the compiled-in file set is named and
 * shares texts, and that the full and lean input schemas hold exactly the arguments a row's
 * columns name, with only the allowed keywords. It also checks that the lean form is a cut-down of
 * the full one, and covers the description, confirm and compaction text transforms. Helpers turn
 * rows and parsed schemas into values that EXPECT_EQ can compare. Several tests pin counts of the
 * present catalog, so a change to the catalog or to gen/catalog's output means updating those
 * numbers.
 */
#include "tools/def.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "spec/spec.h"
#include "utilz/hash.h"
#include "utilz/json.h"
#include "utilz/text.h"

namespace tools {
namespace {

namespace json = boost::json;
using tooldef::ToolDef;

// The exact description the full form gives the confirm argument; ConfirmOnTwoStepRowsOnly and the
// two-step Examples case compare against it byte for byte.
constexpr std::string_view kConfirmText =
    "The confirmToken returned by the previous call of this tool with the same arguments. "
    "Leave it out to get the preview first.";
// Prefix of the pointer that ends a full-form body description, followed by the component schema's
// name and a full stop.
constexpr std::string_view kSchemaURI = "brimvale://schema/";
// The lean form's shorter text for the same confirm argument, checked in
// SameArgumentsAsTheFullForm and the lean Examples.
constexpr std::string_view kLeanConfirmText = "confirmToken from the preview call";

// The "<plane> <name>" label for traces; optionalBody in EveryRowHasTheArgumentsItsColumnsGive is
// keyed by it, so the single space between the two matters.
std::string where(const ToolDef& row) {
  return row.Plane + " " + row.Name;
}

// Linear scan for the first catalog row with this plane and name.
const ToolDef& row(std::string_view plane, std::string_view name) {
  for (const ToolDef& r : tooldef::Catalog()) {
    if (r.Plane == plane && r.Name == name) return r;
  }
  // A missing row is a non-fatal failure; a default-constructed static row is returned so the
  // reference stays valid and the caller's own checks fail instead of the test crashing.
  ADD_FAILURE() << "no row " << plane << " " << name;
  static const ToolDef none;
  return none;
}

// Fetches the compact schema and parses it. On any failure it records the row and returns an empty
// object, so the caller fails on its own checks rather than reading an error value.
json::object schemaOf(const ToolDef& r, SchemaForm form = SchemaForm::Full) {
  auto compact = InputSchema(r, form);
  EXPECT_TRUE(compact.has_value()) << where(r) << ": " << compact.error().Text();
  if (!compact) return {};
  // Numbers as doubles, as the pinned document holds them, so that values compare.
  auto v = utilz::ParseJSON(*compact, {.numbersAsDoubles = true});
  // Besides parsing, the top level must be an object; arrays or scalars are reported here.
  EXPECT_TRUE(v.has_value() && v->is_object()) << where(r);
  return v && v->is_object() ? v->get_object() : json::object{};
}

// The member names of `o` in byte order.
std::vector<std::string> keys(const json::object& o) {
  // Sorting makes the comparison independent of member order in the schema text; callers sort
  // their wanted lists the same way.
  std::vector<std::string> out;
  for (const auto& m : o) out.emplace_back(m.key());
  std::sort(out.begin(), out.end());
  return out;
}

// The string elements of an array value. Null or a non-array gives an empty list, so an absent
// "required" compares equal to no required names; a non-string element makes as_string throw.
std::vector<std::string> strings(const json::value* v) {
  std::vector<std::string> out;
  if (v == nullptr || !v->is_array()) return out;
  for (const auto& e : v->get_array()) out.emplace_back(e.as_string());
  return out;
}

// The counts pin the present catalog. The zero cases show that a plane matches only by exact
// bytes: no case folding, trimming or path-like forms.
TEST(ForPlane, RowsOfOnePlaneInCatalogOrder) {
  struct Case {
    std::string plane;
    size_t want;
  };
  const Case cases[] = {
      {"adm", 114}, {"sa", 91}, {"", 0}, {"admin", 0}, {"ADM", 0}, {"sa ", 0}, {"/sa", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("plane \"" + c.plane + "\"");
    const std::vector<ToolDef> got = ForPlane(c.plane);
    // Built from the catalog in its own order, so EXPECT_EQ also checks that ForPlane keeps
    // catalog order and returns equal copies.
    std::vector<ToolDef> want;
    for (const ToolDef& r : tooldef::Catalog()) {
      if (r.Plane == c.plane) want.push_back(r);
    }
    EXPECT_EQ(got.size(), c.want);
    EXPECT_EQ(got, want);
  }
}

// The file names must be exactly row.Schema and "lean/" + row.Schema over all rows, nothing more
// or less.
TEST(SchemaFiles, OneFilePerRowAndFormAndEachTextOnce) {
  std::set<std::string> files, schemas, texts;
  for (const SchemaFile& f : SchemaFiles()) {
    files.emplace(f.Name);
    texts.emplace(f.Text);
  }
  for (const ToolDef& r : tooldef::Catalog()) {
    schemas.insert(r.Schema);
    schemas.insert("lean/" + r.Schema);
  }
  EXPECT_EQ(files, schemas);
  // With 114 + 91 = 205 rows, 410 entries means two files per row in the span, each name appearing
  // once.
  EXPECT_EQ(SchemaFiles().size(), 410u);
  // 103 in each form; 17 are the same in both (rows with path parameters at most).
  EXPECT_EQ(texts.size(), 189u);
  // Files that share a text, in one form or across the two, share one copy of it.
  std::set<const char*> stored;
  // Compares addresses, not contents: if equal texts were embedded twice there would be more than
  // 189 distinct data() pointers.
  for (const SchemaFile& f : SchemaFiles()) stored.insert(f.Text.data());
  EXPECT_EQ(stored.size(), 189u);
}

// Each file must be exactly what rewriting its parse with sorted keys, no HTML escaping, two-space
// indent and one trailing newline gives; the compact form the program serves is this text with the
// white space taken out.
TEST(SchemaFiles, IndentedWithSortedKeysAndFinalNewline) {
  for (const SchemaFile& f : SchemaFiles()) {
    SCOPED_TRACE(f.Name);
    auto v = utilz::ParseJSON(f.Text);
    ASSERT_TRUE(v.has_value()) << v.error().Text();
    const std::string want =
        utilz::WriteJSON(*v, {.sortKeys = true, .escapeHTML = false, .indent = 2}) + "\n";
    EXPECT_EQ(f.Text, want);
  }
}

// Calls `visit` on every schema node under `node`: the node itself, its properties,
// items, additionalProperties and the members of allOf and oneOf.
void eachSchema(const json::object& node, const std::function<void(const json::object&)>& visit) {
  // Pre-order: the node first, then its children, so visit sees parents before what they contain.
  visit(node);
  // Non-object property values are skipped rather than treated as errors.
  if (const auto* p = node.if_contains("properties"); p && p->is_object()) {
    for (const auto& m : p->get_object()) {
      if (m.value().is_object()) eachSchema(m.value().get_object(), visit);
    }
  }
  for (std::string_view k : {"items", "additionalProperties"}) {
    if (const auto* v = node.if_contains(k); v && v->is_object())
      eachSchema(v->get_object(), visit);
  }
  // anyOf is walked as well, so a node under it still meets the keyword checks of the tests that
  // use this walk.
  for (std::string_view k : {"allOf", "oneOf", "anyOf"}) {
    if (const auto* v = node.if_contains(k); v && v->is_array()) {
      for (const auto& e : v->get_array()) {
        if (e.is_object()) eachSchema(e.get_object(), visit);
      }
    }
  }
}

// The properties are the path parameters, the query parameters the row lists, "body" when it has
// one and "confirm" for two-step rows, compared sorted.
TEST(InputSchema, EveryRowHasTheArgumentsItsColumnsGive) {
  // The rows whose operation takes the request without a body.
  const std::set<std::string> optionalBody = {
      "adm renew_acme_certificates", "sa acknowledge_update_outcome",
      "sa cancel_cluster_update",    "sa cancel_update",
      "sa check_for_update",         "sa renew_acme_certificates",
  };
  int withoutArguments = 0;
  for (const ToolDef& r : tooldef::Catalog()) {
    SCOPED_TRACE(where(r));
    const json::object s = schemaOf(r);
    std::vector<std::string> want = r.PathParams;
    want.insert(want.end(), r.QueryParams.begin(), r.QueryParams.end());
    if (r.HasBody) want.emplace_back("body");
    if (r.Confirm) want.emplace_back("confirm");
    std::sort(want.begin(), want.end());
    // Counts rows whose schema has no properties at all; pinned below.
    withoutArguments += want.empty();

    ASSERT_TRUE(s.contains("properties") && s.at("properties").is_object());
    EXPECT_EQ(keys(s.at("properties").get_object()), want);
    EXPECT_EQ(s.at("type"), "object");

    // Order counts here: path parameters first, then "to", then "body", as the schema's required
    // list is compared as a vector.
    std::vector<std::string> required = r.PathParams;
    // Matched by name alone, so a row of this name in either plane must require "to".
    if (r.Name == "test_smtp_settings") required.emplace_back("to");
    // A body is required unless the operation accepts the request without one; those rows are in
    // optionalBody.
    if (r.HasBody && !optionalBody.contains(where(r))) required.emplace_back("body");
    EXPECT_EQ(strings(s.if_contains("required")), required);
    // A row with nothing required must leave out "required" rather than write an empty array.
    EXPECT_EQ(s.contains("required"), !required.empty()) << "no empty required list";
    EXPECT_EQ(s.size(), required.empty() ? 2u : 3u) << "only type, properties and required";
  }
  // Pins how many rows take no argument; a catalog change that adds or removes such rows must
  // update it.
  EXPECT_EQ(withoutArguments, 47);
}

// Confirm appears exactly on rows whose Confirm column is set, and then only with a string type
// and kConfirmText.
TEST(InputSchema, ConfirmOnTwoStepRowsOnly) {
  for (const ToolDef& r : tooldef::Catalog()) {
    SCOPED_TRACE(where(r));
    const json::object s = schemaOf(r);
    const auto& props = s.at("properties").get_object();
    EXPECT_EQ(props.contains("confirm"), r.Confirm);
    if (!r.Confirm) continue;
    json::object want;
    want["description"] = kConfirmText;
    want["type"] = "string";
    EXPECT_EQ(props.at("confirm"), want);
  }
}

// Any keyword outside this set, at any depth the walk reaches, fails. readOnly and deprecated are
// allowed here but not in the lean form.
TEST(InputSchema, OnlyTheKeywordsOfToolSchemas) {
  const std::set<std::string_view> allowed = {
      "type",      "description", "properties", "required",   "items",
      "enum",      "default",     "minimum",    "maximum",    "minItems",
      "maxLength", "format",      "readOnly",   "deprecated", "additionalProperties",
      "allOf",     "oneOf",
  };
  for (const ToolDef& r : tooldef::Catalog()) {
    SCOPED_TRACE(where(r));
    eachSchema(schemaOf(r), [&](const json::object& node) {
      for (const auto& m : node) EXPECT_TRUE(allowed.contains(m.key())) << m.key();
    });
  }
}

TEST(InputSchema, ParametersAsTheDocumentDescribesThem) {
  // Loading the pinned document is assumed to succeed; the double dereference would not hold
  // otherwise.
  const spec::Document& doc = **spec::Load();
  for (const ToolDef& r : tooldef::Catalog()) {
    SCOPED_TRACE(where(r));
    // The row's operation is found by method and path; a row without one stops its checks here.
    const spec::Operation* op = doc.ByRoute(r.Method, r.Path);
    ASSERT_NE(op, nullptr);
    const json::object s = schemaOf(r);
    const auto& props = s.at("properties").get_object();
    for (const spec::Parameter& p : op->Parameters) {
      // Path parameters are always arguments; a query parameter only when the row lists it;
      // parameters in other places are skipped.
      const bool argument = p.In == "path" || (p.In == "query" &&
                                               std::find(r.QueryParams.begin(), r.QueryParams.end(),
                                                         p.Name) != r.QueryParams.end());
      if (!argument) continue;
      SCOPED_TRACE(p.Name);
      ASSERT_TRUE(props.contains(p.Name));
      const auto& got = props.at(p.Name).as_object();
      // An absent description must match an empty one in the document.
      EXPECT_EQ(got.if_contains("description") ? std::string(got.at("description").as_string())
                                               : std::string(),
                p.Description);
      // A path argument is rebuilt from scratch: only the string type, the description when there
      // is one and the document's enum, whatever other keywords the document gives it.
      if (p.In == "path") {
        // A string with its description, and the values of an enumerated parameter.
        json::object want;
        want["type"] = "string";
        if (!p.Description.empty()) want["description"] = p.Description;
        if (const auto* e = p.Schema->if_contains("enum")) want["enum"] = *e;
        EXPECT_EQ(got, want);
      } else {
        // For query arguments each of these keywords is present in the tool schema exactly when
        // the document's parameter schema has it, and then equal.
        for (std::string_view k : {"type", "default", "minimum", "maximum", "enum", "format",
                                   "items", "maxLength", "minItems"}) {
          EXPECT_EQ(got.contains(k), p.Schema->contains(k)) << k;
          if (got.contains(k) && p.Schema->contains(k)) {
            EXPECT_EQ(got.at(k), p.Schema->at(k)) << k;
          }
        }
      }
    }
  }
}

// The body's description is built from the document's schema name, its PATCH wording, the schema's
// own description and a closing pointer to the full schema.
TEST(InputSchema, BodyDescribedByItsSchema) {
  const spec::Document& doc = **spec::Load();
  int allOf = 0;
  for (const ToolDef& r : tooldef::Catalog()) {
    if (!r.HasBody) continue;
    SCOPED_TRACE(where(r));
    const spec::Operation* op = doc.ByRoute(r.Method, r.Path);
    ASSERT_TRUE(op != nullptr && op->Body.has_value());
    const json::object s = schemaOf(r);
    const auto& body = s.at("properties").at("body").as_object();
    const std::string text(body.at("description").as_string());
    const std::string& name = op->Body->SchemaName;
    // A body whose document gives no schema name gets only this fixed text and none of the checks
    // below.
    if (name.empty()) {
      EXPECT_EQ(text, "The request body.");
      continue;
    }
    // For a PATCH with body schema X the description opens "X object, only the fields to change.
    // "; for any other method "X object. ".
    const std::string opening =
        name + (r.Method == "PATCH" ? " object, only the fields to change. " : " object. ");
    EXPECT_TRUE(text.starts_with(opening)) << text;
    EXPECT_TRUE(text.ends_with(" Full schema: " + std::string(kSchemaURI) + name + ".")) << text;
    const auto whole = doc.Schema(name);
    ASSERT_TRUE(whole.has_value());
    if (const auto* d = whole->if_contains("description")) {
      EXPECT_NE(text.find(std::string(d->as_string())), std::string::npos) << text;
    }
    // The body's own fields are written out, whatever is summarized further down.
    if (const auto* props = whole->if_contains("properties")) {
      // The body lists exactly the schema's own property names, even when their values are
      // summarized deeper down.
      EXPECT_EQ(keys(body.at("properties").as_object()), keys(props->as_object()));
    }
    // An allOf body keeps its two parts, each an object with at least one property.
    if (whole->contains("allOf")) {
      ++allOf;
      const auto& parts = body.at("allOf").as_array();
      ASSERT_EQ(parts.size(), 2u);
      for (const auto& p : parts) {
        EXPECT_EQ(p.at("type"), "object");
        EXPECT_FALSE(p.at("properties").as_object().empty());
      }
    }
    // A PATCH takes only the fields to change: nothing in its body is required.
    if (r.Method == "PATCH") {
      // Nothing under a PATCH body, at any depth the walk reaches, may keep a required list.
      eachSchema(body, [](const json::object& n) { EXPECT_FALSE(n.contains("required")); });
    }
  }
  // Pins the number of body schemas built with allOf.
  EXPECT_EQ(allOf, 4);
}

// A nested object beyond the written-out depth becomes a node with only type and description. The
// cases show the summary opening with its required fields when there are some and with "<schema>
// object." otherwise, then the sorted field names, then the full-schema pointer.
TEST(InputSchema, NestedObjectsSummarizedInOneLine) {
  struct Case {
    std::string_view plane, name;
    std::string summary;
  };
  const Case cases[] = {
      {"adm", "replace_site_config",
       "host and port are required. Fields: customHelo, host, pass, port, sender, tlsCliMode, "
       "user. Full schema: brimvale://schema/SMTPConfig."},
      {"sa", "replace_global_config",
       "Secret object. Fields: payload, status. Full schema: brimvale://schema/Secret."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool found = false;
    eachSchema(schemaOf(row(c.plane, c.name)), [&](const json::object& n) {
      // Finds the node by its whole description text; any node with that text must have exactly
      // the two keywords.
      if (n.contains("description") && n.at("description") == c.summary.c_str()) {
        found = true;
        EXPECT_EQ(n.size(), 2u);
        EXPECT_EQ(n.at("type"), "object");
      }
    });
    EXPECT_TRUE(found);
  }
}

// The lean form: what a model needs to fill in a tool's arguments, and nothing that the
// full form does not say.

// The properties of a schema node and of the members of its allOf, and their required
// lists, in order.
json::object fieldsOf(const json::object& node) {
  // Merges the node's own properties with those of each allOf part, recursively; a later part
  // overwrites an earlier field of the same name.
  json::object out;
  if (const auto* p = node.if_contains("properties"); p && p->is_object()) {
    for (const auto& m : p->get_object()) out[m.key()] = m.value();
  }
  if (const auto* all = node.if_contains("allOf"); all && all->is_array()) {
    for (const auto& e : all->get_array()) {
      for (const auto& m : fieldsOf(e.as_object())) out[m.key()] = m.value();
    }
  }
  return out;
}

// The node's own required names, then those of its allOf parts in order, each name once at its
// first place.
std::vector<std::string> requiredOf(const json::object& node) {
  std::vector<std::string> out = strings(node.if_contains("required"));
  if (const auto* all = node.if_contains("allOf"); all && all->is_array()) {
    for (const auto& e : all->get_array()) {
      for (const std::string& n : requiredOf(e.as_object())) {
        if (std::find(out.begin(), out.end(), n) == out.end()) out.push_back(n);
      }
    }
  }
  return out;
}

// The component schema `name` of the pinned document as written there, references and all.
const json::object& pinnedSchema(const spec::Document& doc, std::string_view name) {
  // Reads the raw document, so $ref members stay unresolved; at() throws when a name is missing.
  return doc.Raw().at("components").at("schemas").at(name).as_object();
}

// Only a JSON true counts: false, a string or an absent key all give false.
bool flagged(const json::object& node, std::string_view key) {
  const auto* v = node.if_contains(key);
  return v != nullptr && v->is_bool() && v->get_bool();
}

// Whether the pinned document marks property `property` of the body schema `body` (or of
// one of its allOf parts) readOnly or deprecated, on the property or on the component
// schema it refers to. The full form cannot say: its walk keeps only the description of
// the keywords beside a reference.
bool serverOwned(const spec::Document& doc, std::string_view body, std::string_view property) {
  // The body schema and, for each allOf member, the component it refers to by $ref; each member is
  // expected to be a reference, or at() throws.
  std::vector<const json::object*> parts = {&pinnedSchema(doc, body)};
  if (const auto* all = parts[0]->if_contains("allOf")) {
    for (const auto& e : all->as_array()) {
      const std::string ref(e.at("$ref").as_string());
      // The component name is what follows the last '/', so "#/components/schemas/Base" gives
      // "Base".
      parts.push_back(&pinnedSchema(doc, ref.substr(ref.rfind('/') + 1)));
    }
  }
  for (const json::object* part : parts) {
    const auto* props = part->if_contains("properties");
    const auto* p = props ? props->as_object().if_contains(property) : nullptr;
    if (p == nullptr) continue;
    std::vector<const json::object*> nodes = {&p->as_object()};
    // One level of reference is followed: the property's own node and the component it names are
    // both checked, so a flag beside a $ref counts too.
    if (const auto* ref = p->as_object().if_contains("$ref")) {
      const std::string r(ref->as_string());
      nodes.push_back(&pinnedSchema(doc, r.substr(r.rfind('/') + 1)));
    }
    for (const json::object* n : nodes) {
      if (flagged(*n, "readOnly") || flagged(*n, "deprecated")) return true;
    }
  }
  return false;
}

// The lean form keeps the same top-level members, argument names and required list as the full
// form; only what each argument says shrinks.
TEST(LeanSchema, SameArgumentsAsTheFullForm) {
  for (const ToolDef& r : tooldef::Catalog()) {
    SCOPED_TRACE(where(r));
    const json::object full = schemaOf(r);
    const json::object lean = schemaOf(r, SchemaForm::Lean);
    ASSERT_TRUE(lean.contains("properties") && lean.at("properties").is_object());
    const auto& fullProps = full.at("properties").as_object();
    const auto& props = lean.at("properties").as_object();
    EXPECT_EQ(keys(props), keys(fullProps));
    EXPECT_EQ(lean.at("type"), "object");
    EXPECT_EQ(strings(lean.if_contains("required")), strings(full.if_contains("required")));
    EXPECT_EQ(lean.size(), full.size()) << "only type, properties and required";

    // Path arguments are already minimal and stay identical.
    for (const std::string& p : r.PathParams) EXPECT_EQ(props.at(p), fullProps.at(p)) << p;
    // A query parameter keeps its type, description and values, nothing else.
    for (const std::string& q : r.QueryParams) {
      SCOPED_TRACE(q);
      const auto& got = props.at(q).as_object();
      const auto& was = fullProps.at(q).as_object();
      for (std::string_view k : {"type", "description", "enum"}) {
        // Presence must match both ways: a keyword is neither added nor dropped.
        EXPECT_EQ(got.if_contains(k) != nullptr, was.contains(k)) << k;
        if (got.contains(k) && was.contains(k)) {
          EXPECT_EQ(got.at(k), was.at(k)) << k;
        }
      }
      EXPECT_EQ(got.contains("items"), was.contains("items"));
      // The lean items keep only type and enum of the full form's items.
      if (got.contains("items")) {
        json::object want;
        for (std::string_view k : {"type", "enum"}) {
          if (const auto* v = was.at("items").as_object().if_contains(k)) want[k] = *v;
        }
        EXPECT_EQ(got.at("items"), want);
      }
    }
    // The lean confirm is the same string argument with the short description.
    if (r.Confirm) {
      EXPECT_EQ(props.at("confirm"),
                (json::object{{"type", "string"}, {"description", kLeanConfirmText}}));
    }
  }
}

// The lean body is the full body's first level: server-owned fields left out, objects turned into
// one-line pointers and other values copied from the full form.
TEST(LeanSchema, BodyIsTheFirstLevelOfTheFullBody) {
  const spec::Document& doc = **spec::Load();
  int dropped = 0, pointers = 0, lists = 0;
  for (const ToolDef& r : tooldef::Catalog()) {
    if (!r.HasBody) continue;
    SCOPED_TRACE(where(r));
    const spec::Operation* op = doc.ByRoute(r.Method, r.Path);
    ASSERT_TRUE(op != nullptr && op->Body.has_value());
    const std::string& name = op->Body->SchemaName;
    const json::object fullSchema = schemaOf(r);
    const json::object leanSchema = schemaOf(r, SchemaForm::Lean);
    const auto& full = fullSchema.at("properties").at("body").as_object();
    const auto& body = leanSchema.at("properties").at("body").as_object();

    EXPECT_EQ(body.at("type"), "object");
    // Unlike the full form, the lean description stops after the opening sentence, with no schema
    // description or full-schema pointer.
    const std::string description = name.empty() ? "The request body."
                                    : r.Method == "PATCH"
                                        ? name + " object, only the fields to change."
                                        : name + " object.";
    EXPECT_EQ(body.at("description"), description.c_str());
    const json::object fullFields = fieldsOf(full);
    const auto& fields = body.at("properties").as_object();
    for (const auto& f : fullFields) {
      // A body without a schema name has no component to look in, so none of its fields counts as
      // server-owned.
      const bool owned = !name.empty() && serverOwned(doc, name, f.key());
      EXPECT_EQ(fields.contains(f.key()), !owned) << f.key() << ": kept unless server owned";
      dropped += owned;
    }
    // The full form's required names, in its order, less those left out as server-owned.
    std::vector<std::string> required;
    for (const std::string& n : requiredOf(full)) {
      if (fields.contains(n)) required.push_back(n);
    }
    EXPECT_EQ(strings(body.if_contains("required")), required);
    EXPECT_EQ(body.size(), required.empty() ? 3u : 4u)
        << "only type, description, properties and required";

    for (const auto& f : fields) {
      SCOPED_TRACE(f.key());
      ASSERT_TRUE(fullFields.contains(f.key())) << "not in the full body";
      const auto& got = f.value().as_object();
      const auto& was = fullFields.at(f.key()).as_object();
      const std::string text =
          got.contains("description") ? std::string(got.at("description").as_string()) : "";
      // A trailing "(schema ...)" marks a pointer to an object, "(list of schema ...)" a list of
      // them; "(list of schema " does not contain "(schema ", so each description falls in at most
      // one branch.
      if (text.ends_with(")") && text.find("(schema ") != std::string::npos) {
        ++pointers;
        EXPECT_EQ(got, (json::object{{"type", "object"}, {"description", text}}));
      } else if (text.ends_with(")") && text.find("(list of schema ") != std::string::npos) {
        ++lists;
        EXPECT_EQ(was.at("type"), "array");
        // A list pointer keeps only the array type, an item type of object and its description.
        EXPECT_EQ(got, (json::object{{"type", "array"},
                                     {"items", json::object{{"type", "object"}}},
                                     {"description", text}}));
      } else {
        // A value written out: as the full form has it, less the keywords for checking.
        for (const auto& m : got) {
          if (m.key() == "items") continue;
          EXPECT_EQ(m.value(), was.at(m.key())) << m.key();
        }
        // An object is written out only when it is a map: a summary of the full form has
        // no additionalProperties.
        EXPECT_FALSE(was.contains("properties")) << text;
        // Written out as an object only when the full form gives it additionalProperties, that is,
        // a map.
        EXPECT_TRUE(was.at("type") != "object" || was.contains("additionalProperties")) << text;
        continue;
      }
      // A pointer opens with the full form's description (or the summary the full form
      // made, which opens with it).
      const std::string opening = text.substr(0, text.rfind(" ("));
      // A description that is the pointer alone has no opening to compare with the full form.
      if (text.starts_with("(")) continue;
      EXPECT_TRUE(std::string(was.at("description").as_string()).starts_with(opening)) << text;
    }
  }
  // Users' quotaMB and LDAP url are deprecated; ids, states, usage and statistics are the
  // server's.
  EXPECT_GT(dropped, 0);
  // Each branch above must be taken at least once, so the checks are exercised by the present
  // catalog.
  EXPECT_GT(pointers, 0);
  EXPECT_GT(lists, 0);
}

// For each case the field is in the full body, absent from the lean one, and a neighbour stays, so
// the lean body was not simply emptied.
TEST(LeanSchema, ServerOwnedFieldsLeftOut) {
  struct Case {
    std::string_view plane, name, left, kept;
  };
  const Case cases[] = {
      {"adm", "create_user", "quotaMB", "limits"},            // deprecated
      {"adm", "replace_ldap_config", "url", "servers"},       // deprecated
      {"adm", "replace_ldap_config", "lastSync", "servers"},  // readOnly beside a $ref
      {"adm", "create_vfs", "usage", "config"},
      {"adm", "update_site_config", "mode", "protocols"},
      {"sa", "update_vsite", "state", "name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::string(c.left));
    const json::object full = schemaOf(row(c.plane, c.name));
    const json::object lean = schemaOf(row(c.plane, c.name), SchemaForm::Lean);
    const json::object fullFields = fieldsOf(full.at("properties").at("body").as_object());
    const auto& fields = lean.at("properties").at("body").at("properties").as_object();
    EXPECT_TRUE(fullFields.contains(c.left));
    EXPECT_FALSE(fields.contains(c.left));
    EXPECT_TRUE(fields.contains(c.kept));
  }
}

// The lean form may use only these six keywords at any depth the walk reaches.
TEST(LeanSchema, OnlyTheKeywordsAModelFillsInBy) {
  // No readOnly, deprecated, format, minimum, maximum, default and the like anywhere.
  const std::set<std::string_view> allowed = {"type",  "description", "properties",
                                              "items", "enum",        "required"};
  for (const ToolDef& r : tooldef::Catalog()) {
    SCOPED_TRACE(where(r));
    eachSchema(schemaOf(r, SchemaForm::Lean), [&](const json::object& node) {
      for (const auto& m : node) EXPECT_TRUE(allowed.contains(m.key())) << m.key();
    });
  }
}

// Every summarized field names a schema that the schema reader can read: a component
// schema of the pinned document, and for an inline object the property that holds it.
TEST(LeanSchema, PointersNameSchemasOfThePinnedDocument) {
  const spec::Document& doc = **spec::Load();
  const std::vector<std::string>& names = doc.SchemaNames();
  std::set<std::string> named, anonymous;
  for (const ToolDef& r : tooldef::Catalog()) {
    if (!r.HasBody) continue;
    SCOPED_TRACE(where(r));
    const json::object lean = schemaOf(r, SchemaForm::Lean);
    for (const auto& f : lean.at("properties").at("body").at("properties").as_object()) {
      const auto* d = f.value().as_object().if_contains("description");
      const std::string text = d ? std::string(d->as_string()) : "";
      // Takes the last parenthesised group, and only when it ends the description.
      const size_t open = text.rfind('(');
      if (open == std::string::npos || !text.ends_with(')')) continue;
      std::string pointer = text.substr(open + 1, text.size() - open - 2);
      // Drops the 8-character "list of " and then the 7-character "schema ", so "(schema VFS,
      // property config)" gives schema "VFS" and property "config".
      if (pointer.starts_with("list of ")) pointer.erase(0, 8);
      if (!pointer.starts_with("schema ")) continue;
      SCOPED_TRACE(text);
      pointer.erase(0, 7);
      const size_t comma = pointer.find(", property ");
      const std::string schema = pointer.substr(0, comma);
      // binary_search relies on SchemaNames being sorted.
      ASSERT_TRUE(std::binary_search(names.begin(), names.end(), schema)) << schema;
      if (comma == std::string::npos) {
        named.insert(schema);
        continue;
      }
      // 11 is the length of ", property ". The property must be a field of that component, allOf
      // parts included, and be the name of the lean field that points to it.
      const std::string property = pointer.substr(comma + 11);
      const auto whole = doc.Schema(schema);
      ASSERT_TRUE(whole.has_value());
      EXPECT_TRUE(fieldsOf(*whole).contains(property)) << property;
      EXPECT_EQ(property, f.key());
      anonymous.insert(schema + "." + property);
    }
  }
  // Enough different named components are reached that the pointer parsing is exercised broadly.
  EXPECT_GT(named.size(), 20u);
  EXPECT_TRUE(anonymous.contains("VFS.config")) << "a choice among objects";
}

// Compares per row, for both the schema bytes and the description, and then in total.
TEST(LeanSchema, NeverLongerThanTheFullForm) {
  size_t full = 0, lean = 0;
  for (const ToolDef& r : tooldef::Catalog()) {
    SCOPED_TRACE(where(r));
    auto f = InputSchema(r, SchemaForm::Full);
    auto l = InputSchema(r, SchemaForm::Lean);
    ASSERT_TRUE(f.has_value() && l.has_value());
    EXPECT_LE(l->size(), f->size());
    EXPECT_LE(LeanDescription(r).size(), r.Description.size());
    full += f->size();
    lean += l->size();
  }
  // The point of the lean form: well under half.
  EXPECT_LT(lean * 2, full);
}

// The full form as it was before the lean form came: what hosts that do not ask for the
// lean form have seen all along.
TEST(InputSchema, FullFormUnchanged) {
  // The size and SHA-256 of the compact full form pin four rows byte for byte, each standing for
  // one shape of schema; any change to what gen/catalog writes or to the compaction moves them.
  struct Case {
    std::string_view plane, name;
    size_t size;
    std::string_view sha256;
  };
  const Case cases[] = {
      // Query parameters with their limits and defaults.
      {"adm", "list_users", 427,
       "2ea392446f45c1b19d80a2665587867ff709127501783f4e657d01275b58273f"},
      // A PATCH body two levels deep.
      {"adm", "update_user", 8672,
       "a4bc8edfc99ba93ccd6c00f86ee2bc166b68c3c611541db43347537c5cd0132e"},
      // A body summarized at its first level.
      {"adm", "replace_site_config", 4504,
       "9938f397d0128af093244539e443cc03f921160026dd9ff8d0c1093228f434e4"},
      // An allOf body.
      {"sa", "create_node_csr", 1675,
       "591d5c76d9781f81639530762497e6629fb26f8e015fb41f4ba685f31ab019b2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = InputSchema(row(c.plane, c.name));
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->size(), c.size);
    EXPECT_EQ(utilz::SHA256Hex(*got), c.sha256);
  }
}

TEST(InputSchema, Examples) {
  // A copy of get_user renamed, with a Schema name that no file has, to reach the missing-file
  // error in both forms.
  ToolDef ghost = row("adm", "get_user");
  ghost.Name = "ghost";
  ghost.Schema = "adm_ghost.json";
  constexpr SchemaForm full = SchemaForm::Full, lean = SchemaForm::Lean;
  struct Case {
    std::string name;
    ToolDef tool;
    SchemaForm form;
    std::string want;
    std::string wantErr;
  };
  // The cases show an empty properties object kept, no required member when nothing is required,
  // and lean query arguments without their limits and defaults.
  const Case cases[] = {
      {"no arguments", row("adm", "get_server_info"), full, R"({"properties":{},"type":"object"})",
       ""},
      {"no arguments, lean", row("adm", "get_server_info"), lean,
       R"({"properties":{},"type":"object"})", ""},
      {"one path parameter", row("adm", "get_user"), full,
       R"({"properties":{"id":{"description":"ID of the user","type":"string"}},)"
       R"("required":["id"],"type":"object"})",
       ""},
      {"two-step delete", row("adm", "delete_user"), full,
       R"({"properties":{"confirm":{"description":")" + std::string(kConfirmText) +
           R"(","type":"string"},"id":{"description":"ID of the user","type":"string"}},)"
           R"("required":["id"],"type":"object"})",
       ""},
      {"two-step delete, lean", row("adm", "delete_user"), lean,
       R"({"properties":{"confirm":{"description":"confirmToken from the preview call",)"
       R"("type":"string"},"id":{"description":"ID of the user","type":"string"}},)"
       R"("required":["id"],"type":"object"})",
       ""},
      {"query parameters, lean", row("adm", "list_users"), lean,
       R"({"properties":{"limit":{"description":"Maximum number of items to return",)"
       R"("type":"integer"},"offset":{"description":"Number of items to skip from the start )"
       R"(of the collection","type":"integer"},"order":{"description":"Sort direction of the )"
       R"(answer, by name","enum":["asc","desc"],"type":"string"}},"type":"object"})",
       ""},
      {"body without a schema name, lean", row("adm", "complete_csr"), lean,
       R"({"properties":{"body":{"description":"The request body.","properties":)"
       R"({"certificatePem":{"description":"The signed certificate, PEM","type":"string"},)"
       R"("chainPem":{"description":"Intermediate certificates, PEM, leaf side first",)"
       R"("type":"string"},"name":{"description":"Name of the certificate in the store; )"
       R"(absent to keep the request's name","type":"string"}},"required":)"
       R"(["certificatePem"],"type":"object"},"confirm":{"description":"confirmToken from )"
       R"(the preview call","type":"string"},"id":{"description":"ID of the certificate )"
       R"(signing request","type":"string"}},"required":["id","body"],"type":"object"})",
       ""},
      {"no such file", ghost, full, "",
       "tool ghost has no input schema: open schemas/adm_ghost.json: file does not exist"},
      {"no such file, lean", ghost, lean, "",
       "tool ghost has no input schema: open schemas/lean/adm_ghost.json: file does not exist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = InputSchema(c.tool, c.form);
    // For each full-form case the overload without a form must give the same value or the same
    // failure.
    if (c.form == full) {
      // The calls without a form give the full form.
      auto plain = InputSchema(c.tool);
      EXPECT_EQ(plain.has_value(), got.has_value());
      if (plain && got) {
        EXPECT_EQ(*plain, *got);
      }
    }
    if (!c.wantErr.empty()) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Text(), c.wantErr);
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(InputSchema, OtherFileSets) {
  // A small file set standing in for the compiled-in one: valid and invalid texts in both forms,
  // and a full file without a lean one.
  const SchemaFile files[] = {
      {"good.json", "{\n  \"b\": [1.50, \"x y\"],\n  \"a\": {}\n}\n"},
      {"lean/good.json", "{ \"lean\": true }"},
      {"bad.json", "{\"a\": }"},
      {"lean/bad.json", "[1,]"},
      {"only.json", "{}"},
  };
  // The expected parse errors come from utilz::ParseJSON itself, so the test holds whatever that
  // parser's wording is.
  const std::string parseError = utilz::ParseJSON("{\"a\": }").error().Text();
  const std::string leanParseError = utilz::ParseJSON("[1,]").error().Text();
  struct Case {
    std::string schema;
    SchemaForm form;
    std::string want;
    std::string wantErr;
  };
  // The good case shows compaction keeping key order and 1.50 as written; the lean case is
  // compacted in the same way.
  const Case cases[] = {
      {"good.json", SchemaForm::Full, R"({"b":[1.50,"x y"],"a":{}})", ""},
      {"good.json", SchemaForm::Lean, R"({"lean":true})", ""},
      {"bad.json", SchemaForm::Full, "", "tool t: input schema: " + parseError},
      {"bad.json", SchemaForm::Lean, "", "tool t: input schema: " + leanParseError},
      {"gone.json", SchemaForm::Full, "",
       "tool t has no input schema: open schemas/gone.json: file does not exist"},
      // A lean form is never taken from the full one.
      {"only.json", SchemaForm::Lean, "",
       "tool t has no input schema: open schemas/lean/only.json: file does not exist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.schema + (c.form == SchemaForm::Lean ? " lean" : " full"));
    // Only Name and Schema matter here; every other column keeps its default.
    const ToolDef tool{.Name = "t", .Schema = c.schema};
    auto got = InputSchema(tool, files, c.form);
    if (c.form == SchemaForm::Full) {
      auto plain = InputSchema(tool, files);
      // Compares the value or the error text, so both overloads must agree on failures as well.
      EXPECT_EQ(plain.has_value() ? *plain : plain.error().Text(),
                got.has_value() ? *got : got.error().Text());
    }
    if (!c.wantErr.empty()) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Text(), c.wantErr);
    } else {
      ASSERT_TRUE(got.has_value()) << got.error().Text();
      EXPECT_EQ(*got, c.want);
    }
  }
}

// The paging and two-step sentences go, "Destructive." stays, the service sentence becomes its
// short form, and a removed sentence takes its separating space with it.
TEST(LeanDescription, Examples) {
  struct Case {
    std::string name;
    ToolDef tool;
    std::string want;
  };
  const Case cases[] = {
      {"a read, as it is", row("adm", "get_user"), "Retrieve a user by ID."},
      {"paged", row("adm", "list_users"), "Retrieves all users of a virtual site."},
      {"destructive with the dry run", row("adm", "delete_user"),
       "Destructive. Delete a user by ID."},
      {"write with the dry run", row("adm", "add_certificate"),
       "Add a certificate to the virtual site."},
      {"service action with a local preview", row("adm", "terminate_session"),
       "Terminate a client session by ID. Service action."},
      {"a sentence alone", ToolDef{.Description = std::string(tooldef::kPagedSentence)}, ""},
      {"a sentence first",
       ToolDef{.Description = std::string(tooldef::kPagedSentence) + " Then more."}, "Then more."},
      {"empty", ToolDef{}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LeanDescription(c.tool), c.want);
  }
}

// A row's own text is everything before the earliest long sentence; the lean text must open with
// it trimmed and contain none of the long sentences.
TEST(LeanDescription, EveryRowKeepsItsOwnSentencesAndDropsTheLongOnes) {
  const std::string_view longSentences[] = {tooldef::kPagedSentence, tooldef::kTwoStepDryRun,
                                            tooldef::kTwoStepLocal, tooldef::kServiceSentence};
  int shortened = 0;
  for (const ToolDef& r : tooldef::Catalog()) {
    SCOPED_TRACE(where(r));
    const std::string lean = LeanDescription(r);
    // The long sentences follow the row's own; the lean text opens with those.
    size_t cut = r.Description.size();
    // find gives npos for a sentence the row lacks, so the minimum stays at the whole length.
    for (std::string_view s : longSentences) cut = std::min(cut, r.Description.find(s));
    const std::string own = r.Description.substr(0, cut);
    // Each catalog row must open with some text of its own before any long sentence.
    ASSERT_FALSE(own.empty());
    EXPECT_TRUE(lean.starts_with(utilz::TrimSpace(own))) << lean;
    for (std::string_view s : longSentences) EXPECT_EQ(lean.find(s), std::string::npos) << s;
    EXPECT_EQ(lean.find("Two step"), std::string::npos);
    // The short service sentence ends the text exactly for rows of the service kind.
    EXPECT_EQ(lean.ends_with(tooldef::kLeanServiceSentence), r.Kind == tooldef::kService);
    EXPECT_EQ(lean.find("  "), std::string::npos);
    EXPECT_EQ(utilz::TrimSpace(lean), lean);
    if (cut < r.Description.size()) {
      ++shortened;
      EXPECT_LT(lean.size(), r.Description.size());
    } else {
      // A row with none of the long sentences is returned unchanged.
      EXPECT_EQ(lean, r.Description);
    }
  }
  // Most rows carry at least one long sentence; more than 100 must be shortened.
  EXPECT_GT(shortened, 100);
}

// Only the space between tokens goes: escapes, numbers beyond double range, repeated keys and raw
// UTF-8 stay; trailing commas, unterminated strings, two values and blank input are errors.
TEST(CompactJSON, RemovesOnlyTheSpaceBetweenTokens) {
  struct Case {
    std::string name;
    std::string in;
    std::string want;
    bool wantErr;
  };
  const Case cases[] = {
      {"layout", "\r\n{ \"a\" :\t[ 1 , 2 ] ,\n \"b\" : { } }\n", R"({"a":[1,2],"b":{}})", false},
      {"space inside strings", R"({"a b": " x\ty "})", R"({"a b":" x\ty "})", false},
      {"escapes as written", R"([ "\u00e9", "\"", "\\", "\/", "\" ]" ])",
       R"(["\u00e9","\"","\\","\/","\" ]"])", false},
      {"numbers as written", "[ 1.50 , 1e3 , -0 , 1E+02, 100000000000000000000001 ]",
       "[1.50,1e3,-0,1E+02,100000000000000000000001]", false},
      {"key order and repeats kept", R"({ "b": 1, "a": 2, "b": 3 })", R"({"b":1,"a":2,"b":3})",
       false},
      {"scalar", "  true ", "true", false},
      {"UTF-8 kept", "{ \"k\": \"\xc3\xa9 \xe2\x82\xac\" }", "{\"k\":\"\xc3\xa9 \xe2\x82\xac\"}",
       false},
      {"trailing comma", "[1, 2,]", "", true},
      {"unterminated string", "{\"a\": \"b}", "", true},
      {"two values", "{} {}", "", true},
      {"empty", "  ", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = CompactJSON(c.in);
    EXPECT_EQ(!got.has_value(), c.wantErr);
    if (got) {
      EXPECT_EQ(*got, c.want);
    }
  }
}

}  // namespace
}  // namespace tools

namespace tools {
namespace {

// Where the person confirms, every two-step schema of the catalog, in both forms, loses
// its confirm argument and nothing else.
TEST(WithoutConfirm, EveryTwoStepSchemaLosesOnlyConfirm) {
  // Checks both forms of every row: a row without Confirm comes back byte for byte, and a two-step
  // row parses to its original less the confirm member.
  int twoStep = 0;
  for (const auto& row : tooldef::Catalog()) {
    for (SchemaForm form : {SchemaForm::Full, SchemaForm::Lean}) {
      SCOPED_TRACE(row.Name + (form == SchemaForm::Lean ? " lean" : " full"));
      auto schema = InputSchema(row, form);
      ASSERT_TRUE(schema.has_value());
      const std::string cut = WithoutConfirm(*schema);
      if (!row.Confirm) {
        EXPECT_EQ(cut, *schema);
        continue;
      }
      ++twoStep;
      json::value want = *utilz::ParseJSON(*schema);
      // erase must remove exactly one member, so each two-step schema really has a confirm
      // argument.
      ASSERT_EQ(want.at("properties").as_object().erase("confirm"), 1u);
      auto got = utilz::ParseJSON(cut);
      ASSERT_TRUE(got.has_value()) << cut;
      EXPECT_EQ(*got, want);
      // Cut out of the text: "confirm" is gone and the start stays byte for byte.
      EXPECT_EQ(cut.find("confirm"), std::string::npos);
      // 14 is the length of "properties" with its quotes, colon and opening brace; everything up
      // to there must be unchanged, showing the text was cut rather than rewritten.
      EXPECT_TRUE(schema->starts_with(cut.substr(0, cut.find("\"properties\"") + 14)));
    }
  }
  EXPECT_GT(twoStep, 0);
}

// Only the top-level argument is cut, with its neighbouring comma. A nested field of the same name
// stays, 1.0 keeps its written form, and text that is not JSON comes back as it is.
TEST(WithoutConfirm, OnlyTheArgumentNotAFieldOfTheSameName) {
  const std::string confirm = R"("confirm":{"description":"d","type":"string"})";
  struct Case {
    std::string name, in, want;
  };
  const std::vector<Case> cases = {
      {"first of several", R"({"properties":{)" + confirm + R"(,"id":{"type":"string"}}})",
       R"({"properties":{"id":{"type":"string"}}})"},
      {"last of several", R"({"properties":{"id":{"type":"string"},)" + confirm + "}}",
       R"({"properties":{"id":{"type":"string"}}})"},
      {"alone", R"({"properties":{)" + confirm + R"(},"type":"object"})",
       R"({"properties":{},"type":"object"})"},
      {"a body field of that name stays",
       R"({"properties":{"body":{"properties":{)" + confirm + R"(}},)" + confirm + R"(},"x":1.0})",
       R"({"properties":{"body":{"properties":{)" + confirm + R"(}}},"x":1.0})"},
      {"none", R"({"properties":{"id":{"type":"string"}}})",
       R"({"properties":{"id":{"type":"string"}}})"},
      {"not JSON", "{", "{"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WithoutConfirm(c.in), c.want);
  }
}

// kTwoStepDryRun becomes kPersonDryRun and kTwoStepLocal becomes kPersonLocal, while the
// destructive and service sentences around them stay; a description with neither is unchanged.
TEST(PersonDescription, TheTwoStepSentenceSaysWhoConfirms) {
  const std::string own = "Changes a user.";
  struct Case {
    std::string in, want;
  };
  const std::vector<Case> cases = {
      {own + " " + std::string(tooldef::kTwoStepDryRun),
       own + " " + std::string(tooldef::kPersonDryRun)},
      {std::string(tooldef::kDestructiveSentence) + " " + own + " " +
           std::string(tooldef::kTwoStepLocal) + " " + std::string(tooldef::kServiceSentence),
       std::string(tooldef::kDestructiveSentence) + " " + own + " " +
           std::string(tooldef::kPersonLocal) + " " + std::string(tooldef::kServiceSentence)},
      {own, own},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PersonDescription(ToolDef{.Description = c.in}), c.want);
  }
  // Every two-step row of the catalog has a sentence to change, and no confirm is left.
  for (const auto& row : tooldef::Catalog()) {
    if (!row.Confirm) continue;
    const std::string d = PersonDescription(row);
    EXPECT_NE(d, row.Description) << row.Name;
    EXPECT_EQ(d.find("confirm"), std::string::npos) << row.Name;
  }
}

}  // namespace
}  // namespace tools
