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
#include "utilz/json.h"

namespace tools {
namespace {

namespace json = boost::json;
using tooldef::ToolDef;

constexpr std::string_view kConfirmText =
    "The confirmToken returned by the previous call of this tool with the same arguments. "
    "Leave it out to get the preview first.";
constexpr std::string_view kSchemaURI = "brimvale://schema/";

std::string where(const ToolDef& row) {
  return row.Plane + " " + row.Name;
}

const ToolDef& row(std::string_view plane, std::string_view name) {
  for (const ToolDef& r : tooldef::Catalog()) {
    if (r.Plane == plane && r.Name == name) return r;
  }
  ADD_FAILURE() << "no row " << plane << " " << name;
  static const ToolDef none;
  return none;
}

json::object schemaOf(const ToolDef& r) {
  auto compact = InputSchema(r);
  EXPECT_TRUE(compact.has_value()) << where(r) << ": " << compact.error().Text();
  if (!compact) return {};
  // Numbers as doubles, as the pinned document holds them, so that values compare.
  auto v = utilz::ParseJSON(*compact, {.numbersAsDoubles = true});
  EXPECT_TRUE(v.has_value() && v->is_object()) << where(r);
  return v && v->is_object() ? v->get_object() : json::object{};
}

// The member names of `o` in byte order.
std::vector<std::string> keys(const json::object& o) {
  std::vector<std::string> out;
  for (const auto& m : o) out.emplace_back(m.key());
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> strings(const json::value* v) {
  std::vector<std::string> out;
  if (v == nullptr || !v->is_array()) return out;
  for (const auto& e : v->get_array()) out.emplace_back(e.as_string());
  return out;
}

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
    std::vector<ToolDef> want;
    for (const ToolDef& r : tooldef::Catalog()) {
      if (r.Plane == c.plane) want.push_back(r);
    }
    EXPECT_EQ(got.size(), c.want);
    EXPECT_EQ(got, want);
  }
}

TEST(SchemaFiles, OneFilePerRowAndEachTextOnce) {
  std::set<std::string> files, schemas, texts;
  for (const SchemaFile& f : SchemaFiles()) {
    files.emplace(f.Name);
    texts.emplace(f.Text);
  }
  for (const ToolDef& r : tooldef::Catalog()) schemas.insert(r.Schema);
  EXPECT_EQ(files, schemas);
  EXPECT_EQ(SchemaFiles().size(), 205u);
  EXPECT_EQ(texts.size(), 103u);
  // Rows that share a text share one copy of it.
  std::set<const char*> stored;
  for (const SchemaFile& f : SchemaFiles()) stored.insert(f.Text.data());
  EXPECT_EQ(stored.size(), 103u);
}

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
  visit(node);
  if (const auto* p = node.if_contains("properties"); p && p->is_object()) {
    for (const auto& m : p->get_object()) {
      if (m.value().is_object()) eachSchema(m.value().get_object(), visit);
    }
  }
  for (std::string_view k : {"items", "additionalProperties"}) {
    if (const auto* v = node.if_contains(k); v && v->is_object())
      eachSchema(v->get_object(), visit);
  }
  for (std::string_view k : {"allOf", "oneOf", "anyOf"}) {
    if (const auto* v = node.if_contains(k); v && v->is_array()) {
      for (const auto& e : v->get_array()) {
        if (e.is_object()) eachSchema(e.get_object(), visit);
      }
    }
  }
}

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
    withoutArguments += want.empty();

    ASSERT_TRUE(s.contains("properties") && s.at("properties").is_object());
    EXPECT_EQ(keys(s.at("properties").get_object()), want);
    EXPECT_EQ(s.at("type"), "object");

    std::vector<std::string> required = r.PathParams;
    if (r.Name == "test_smtp_settings") required.emplace_back("to");
    if (r.HasBody && !optionalBody.contains(where(r))) required.emplace_back("body");
    EXPECT_EQ(strings(s.if_contains("required")), required);
    EXPECT_EQ(s.contains("required"), !required.empty()) << "no empty required list";
    EXPECT_EQ(s.size(), required.empty() ? 2u : 3u) << "only type, properties and required";
  }
  EXPECT_EQ(withoutArguments, 47);
}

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
  const spec::Document& doc = **spec::Load();
  for (const ToolDef& r : tooldef::Catalog()) {
    SCOPED_TRACE(where(r));
    const spec::Operation* op = doc.ByRoute(r.Method, r.Path);
    ASSERT_NE(op, nullptr);
    const json::object s = schemaOf(r);
    const auto& props = s.at("properties").get_object();
    for (const spec::Parameter& p : op->Parameters) {
      const bool argument = p.In == "path" || (p.In == "query" &&
                                               std::find(r.QueryParams.begin(), r.QueryParams.end(),
                                                         p.Name) != r.QueryParams.end());
      if (!argument) continue;
      SCOPED_TRACE(p.Name);
      ASSERT_TRUE(props.contains(p.Name));
      const auto& got = props.at(p.Name).as_object();
      EXPECT_EQ(got.if_contains("description") ? std::string(got.at("description").as_string())
                                               : std::string(),
                p.Description);
      if (p.In == "path") {
        // A string with its description, and the values of an enumerated parameter.
        json::object want;
        want["type"] = "string";
        if (!p.Description.empty()) want["description"] = p.Description;
        if (const auto* e = p.Schema->if_contains("enum")) want["enum"] = *e;
        EXPECT_EQ(got, want);
      } else {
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
    if (name.empty()) {
      EXPECT_EQ(text, "The request body.");
      continue;
    }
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
      EXPECT_EQ(keys(body.at("properties").as_object()), keys(props->as_object()));
    }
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
      eachSchema(body, [](const json::object& n) { EXPECT_FALSE(n.contains("required")); });
    }
  }
  EXPECT_EQ(allOf, 4);
}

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
      if (n.contains("description") && n.at("description") == c.summary.c_str()) {
        found = true;
        EXPECT_EQ(n.size(), 2u);
        EXPECT_EQ(n.at("type"), "object");
      }
    });
    EXPECT_TRUE(found);
  }
}

TEST(InputSchema, Examples) {
  ToolDef ghost = row("adm", "get_user");
  ghost.Name = "ghost";
  ghost.Schema = "adm_ghost.json";
  struct Case {
    std::string name;
    ToolDef tool;
    std::string want;
    std::string wantErr;
  };
  const Case cases[] = {
      {"no arguments", row("adm", "get_server_info"), R"({"properties":{},"type":"object"})", ""},
      {"one path parameter", row("adm", "get_user"),
       R"({"properties":{"id":{"description":"ID of the user","type":"string"}},)"
       R"("required":["id"],"type":"object"})",
       ""},
      {"two-step delete", row("adm", "delete_user"),
       R"({"properties":{"confirm":{"description":")" + std::string(kConfirmText) +
           R"(","type":"string"},"id":{"description":"ID of the user","type":"string"}},)"
           R"("required":["id"],"type":"object"})",
       ""},
      {"no such file", ghost, "",
       "tool ghost has no input schema: open schemas/adm_ghost.json: file does not exist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = InputSchema(c.tool);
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
  const SchemaFile files[] = {
      {"good.json", "{\n  \"b\": [1.50, \"x y\"],\n  \"a\": {}\n}\n"},
      {"bad.json", "{\"a\": }"},
  };
  const std::string parseError = utilz::ParseJSON("{\"a\": }").error().Text();
  struct Case {
    std::string schema;
    std::string want;
    std::string wantErr;
  };
  const Case cases[] = {
      {"good.json", R"({"b":[1.50,"x y"],"a":{}})", ""},
      {"bad.json", "", "tool t: input schema: " + parseError},
      {"gone.json", "", "tool t has no input schema: open schemas/gone.json: file does not exist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.schema);
    auto got = InputSchema(ToolDef{.Name = "t", .Schema = c.schema}, files);
    if (!c.wantErr.empty()) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Text(), c.wantErr);
    } else {
      ASSERT_TRUE(got.has_value()) << got.error().Text();
      EXPECT_EQ(*got, c.want);
    }
  }
}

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
