/*
 * Checks the schema walk through Document::Schema and Document::Inline against one shared
 * components fixture, and calls inlineSchema and summary directly for the chain and the summary
 * texts. Each test runs a table of cases under SCOPED_TRACE. Trees are compared as text written by
 * utilz::WriteJSON, with the expected side reparsed and rewritten by normal so that spacing and
 * key order in the literals do not matter.
 */
#include "spec/walk.h"

#include <gtest/gtest.h>

#include <string>

#include "spec/spec.h"
#include "utilz/json.h"

namespace spec {
namespace {

namespace json = boost::json;

// Compact JSON with sorted keys, so that trees compare as text.
std::string normal(std::string_view text) {
  // On a malformed fixture this records a failure and returns an empty string, so the comparison
  // that follows fails instead of dereferencing an empty result.
  auto v = utilz::ParseJSON(text);
  if (!v) {
    ADD_FAILURE() << "fixture: " << v.error().Text();
    return "";
  }
  return utilz::WriteJSON(*v);
}

// Each schema here drives one behaviour: Self and Ping/Pong form cycles, Pair shares B between
// siblings, Described and Alias test descriptions and aliases, Noisy tests dropped keys, Maps and
// Mixed test the non-property children, Odd, OddProps and Broken test malformed input, and Nested
// tests the depth limit.
const std::string kComponents = R"({"components":{"schemas":{
  "Self":{"type":"object","description":"A tree","properties":{
      "name":{"type":"string"},"child":{"$ref":"#/components/schemas/Self"}}},
  "Ping":{"type":"object","properties":{"pong":{"$ref":"#/components/schemas/Pong"}}},
  "Pong":{"type":"object","properties":{"ping":{"$ref":"#/components/schemas/Ping"}}},
  "B":{"type":"object","description":"The B","required":["v"],
       "properties":{"v":{"type":"integer","minimum":1}}},
  "Bare":{"type":"object","properties":{"v":{"type":"string"}}},
  "Pair":{"type":"object","properties":{"left":{"$ref":"#/components/schemas/B"},
                                        "right":{"$ref":"#/components/schemas/B"}}},
  "Described":{"type":"object","properties":{
      "owner":{"$ref":"#/components/schemas/B","description":"The owner"},
      "blank":{"$ref":"#/components/schemas/B","description":"","readOnly":true},
      "labelled":{"$ref":"#/components/schemas/Bare","description":"Labelled"}}},
  "Noisy":{"type":"object","nullable":true,"example":{},"examples":[],"xml":{},
      "discriminator":{"propertyName":"kind"},"externalDocs":{},"x-internal":true,
      "properties":{"kind":{"type":"string","format":"byte","enum":["a","b"],"default":"a",
          "readOnly":true,"minimum":0,"nullable":false,"x-order":2,"example":"a"},
        "inner":{"type":"object","properties":{"deep":{"type":"array","x-deep":1,
          "items":{"type":"string","example":"e"}}}}}},
  "Maps":{"type":"object","properties":{
      "free":{"type":"object","additionalProperties":true},
      "typed":{"type":"object","additionalProperties":{"$ref":"#/components/schemas/B"}},
      "list":{"type":"array","items":{"$ref":"#/components/schemas/B"}},
      "tags":{"type":"array","items":true}}},
  "Mixed":{"allOf":[{"$ref":"#/components/schemas/B"},{"type":"object","nullable":true}],
      "oneOf":[{"type":"string"},7,{"$ref":"#/components/schemas/Nope"}],
      "anyOf":{"type":"string"},
      "not":{"$ref":"#/components/schemas/B"},
      "enum":[{"$ref":"#/components/schemas/B"}]},
  "Odd":{"type":"object","properties":["a"]},
  "OddProps":{"type":"object","properties":{"a":{"type":"string"},"b":true,"c":null}},
  "Broken":{"type":"object","properties":{
      "gone":{"$ref":"#/components/schemas/Nope"},
      "foreign":{"$ref":"#/definitions/B"},
      "notRef":{"$ref":5,"type":"string"}}},
  "Alias":{"$ref":"#/components/schemas/B"},
  "Nested":{"type":"object","required":["a"],"properties":{
      "a":{"$ref":"#/components/schemas/Pair"},
      "flat":{"type":"object","additionalProperties":{"type":"string"}},
      "items":{"type":"array","items":{"$ref":"#/components/schemas/Pair"}},
      "inline":{"type":"object","description":"An inline one.","properties":{
          "x":{"type":"object","properties":{"y":{"type":"string"}}}}}}}
}}})";

// Document::Schema takes a bare component name and expands it with no depth limit, as the cases
// show by never producing a summary.
TEST(Schema, Walks) {
  auto parsed = Parse(kComponents);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().Text();
  const Document& doc = **parsed;

  // The full expansion of B, reused wherever a reference to B is resolved; it keeps B's required
  // list because Schema does not drop it.
  const std::string b = R"({"type":"object","description":"The B","required":["v"],
                            "properties":{"v":{"type":"integer","minimum":1}}})";
  struct Case {
    std::string name;
    std::string schema;
    std::string want;
  };
  // In the Self case, the top expansion pushes Self, so the child reference finds Self on the
  // chain and becomes the marker. In the Ping case, the cut happens two levels down, at Ping, not
  // at Pong.
  const Case cases[] = {
      {"a reference back to the schema itself is cut, the top is expanded once", "Self",
       R"j({"type":"object","description":"A tree","properties":{"name":{"type":"string"},
           "child":{"type":"object","description":"Self (recursive, see the schema resource)"}}})j"},
      {"a cycle through another schema is cut at the ancestor", "Ping",
       R"j({"type":"object","properties":{"pong":{"type":"object","properties":{
           "ping":{"type":"object","description":"Ping (recursive, see the schema resource)"}}}}})j"},
      {"siblings that refer to one schema are both expanded", "Pair",
       R"({"type":"object","properties":{"left":)" + b + R"(,"right":)" + b + "}}"},
      {"a description beside $ref replaces the schema's, other keys are dropped", "Described",
       R"({"type":"object","properties":{
           "owner":{"type":"object","description":"The owner","required":["v"],
                    "properties":{"v":{"type":"integer","minimum":1}}},
           "blank":)" +
           b + R"(,
           "labelled":{"type":"object","description":"Labelled","properties":{"v":{"type":"string"}}}}})"},
      {"noise keywords are left out at every level, the rest is kept", "Noisy",
       R"({"type":"object","properties":{
           "kind":{"type":"string","format":"byte","enum":["a","b"],"default":"a","readOnly":true,"minimum":0},
           "inner":{"type":"object","properties":{"deep":{"type":"array","items":{"type":"string"}}}}}})"},
      {"items and additionalProperties", "Maps",
       R"({"type":"object","properties":{
           "free":{"type":"object","additionalProperties":true},
           "typed":{"type":"object","additionalProperties":)" +
           b + R"(},
           "list":{"type":"array","items":)" +
           b + R"(},
           "tags":{"type":"array","items":true}}})"},
      {"allOf, oneOf and anyOf; references elsewhere stay", "Mixed",
       R"({"allOf":[)" + b + R"(,{"type":"object"}],
           "oneOf":[{"type":"string"},{"type":"object","description":"unknown schema Nope"}],
           "anyOf":[],
           "not":{"$ref":"#/components/schemas/B"},
           "enum":[{"$ref":"#/components/schemas/B"}]})"},
      {"properties that are not an object are left out", "Odd", R"({"type":"object"})"},
      {"properties whose value is not an object are left out", "OddProps",
       R"({"type":"object","properties":{"a":{"type":"string"}}})"},
      {"references that do not resolve", "Broken",
       R"({"type":"object","properties":{
           "gone":{"type":"object","description":"unknown schema Nope"},
           "foreign":{"type":"object","description":"unknown schema #/definitions/B"},
           "notRef":{"type":"string"}}})"},
      {"an alias is resolved once, its own reference is not followed", "Alias", "{}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every listed schema must yield a value, so a failed lookup stops the test under that case's
    // trace.
    auto got = doc.Schema(c.schema);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(utilz::WriteJSON(*got), normal(c.want));
  }
  // Schema returns no value for a name missing from components, and none for the full reference
  // form either, so callers must pass the bare name.
  EXPECT_FALSE(doc.Schema("Nope").has_value());
  EXPECT_FALSE(doc.Schema("#/components/schemas/B").has_value());
}

// The depth limit, the required lists and the pointer to the full schema.
TEST(Inline, Limits) {
  auto parsed = Parse(kComponents);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().Text();
  const Document& doc = **parsed;

  // Pair has no description, so the summary opens with its name; the pointer is the prefix
  // followed by that name.
  const std::string pairSummary =
      R"({"type":"object","description":"Pair object. Fields: left, right. Full schema: brimvale://schema/Pair."})";
  // B has a description, so it replaces the name, and a full stop is appended to it.
  const std::string bSummary =
      R"({"type":"object","description":"The B. Fields: v. Full schema: brimvale://schema/B."})";
  struct Case {
    std::string name;
    std::string node;
    int limit;
    bool dropRequired;
    std::string prefix;
    std::string want;
  };
  // The limit 0 case traced: Nested at depth 0 is expanded, and its properties sit at depth 1,
  // which is greater than 0. a, a reference to Pair, is summarized. flat has no properties and is
  // kept. The array items keeps depth 1, so its Pair is summarized. inline has no name, so its
  // summary has no pointer. In the limit 1 case, the depth 2 nodes (left, right, x) are
  // summarized, and dropRequired removes Nested's required list.
  const Case cases[] = {
      {"limit 0 summarizes the start object's object properties",
       R"({"$ref":"#/components/schemas/Nested"})", 0, false, "brimvale://schema/",
       R"({"type":"object","required":["a"],"properties":{
           "a":)" +
           pairSummary + R"(,
           "flat":{"type":"object","additionalProperties":{"type":"string"}},
           "items":{"type":"array","items":)" +
           pairSummary + R"(},
           "inline":{"type":"object","description":"An inline one. Fields: x."}}})"},
      {"limit 1 expands one level further; items stay at their array's depth",
       R"({"$ref":"#/components/schemas/Nested"})", 1, true, "brimvale://schema/",
       R"({"type":"object","properties":{
           "a":{"type":"object","properties":{"left":)" +
           bSummary + R"(,"right":)" + bSummary + R"(}},
           "flat":{"type":"object","additionalProperties":{"type":"string"}},
           "items":{"type":"array","items":{"type":"object","properties":{"left":)" +
           bSummary + R"(,"right":)" + bSummary + R"(}}},
           "inline":{"type":"object","description":"An inline one.","properties":{
               "x":{"type":"object","description":"Fields: y."}}}}})"},
      {"a negative limit never summarizes; drop required reaches every level",
       R"({"type":"object","required":["p"],"x-note":1,"properties":{"p":{"$ref":"#/components/schemas/Pair"}}})",
       -1, true, "",
       R"({"type":"object","properties":{"p":{"type":"object","properties":{
           "left":{"type":"object","description":"The B","properties":{"v":{"type":"integer","minimum":1}}},
           "right":{"type":"object","description":"The B","properties":{"v":{"type":"integer","minimum":1}}}}}}})"},
      {"without a prefix the summary has no pointer",
       R"({"type":"object","properties":{"p":{"$ref":"#/components/schemas/Bare"}}})", 0, false, "",
       R"({"type":"object","properties":{"p":{"type":"object","description":"Bare object. Fields: v."}}})"},
      {"a summarized reference keeps the description beside it",
       R"({"type":"object","properties":{"p":{"$ref":"#/components/schemas/B","description":"Owner"}}})",
       0, false, "brimvale://schema/",
       R"({"type":"object","properties":{"p":{"type":"object","description":"Owner. Fields: v. Full schema: brimvale://schema/B."}}})"},
      {"the start object itself is never summarized", R"({"$ref":"#/components/schemas/Pair"})", 0,
       false, "",
       R"({"type":"object","properties":{"left":{"type":"object","description":"The B. Fields: v."},
                                                   "right":{"type":"object","description":"The B. Fields: v."}}})"},
  };
  // Each node is parsed as a standalone object and walked against the document's schemas with the
  // case's limit, flag and prefix.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto node = utilz::ParseJSON(c.node);
    ASSERT_TRUE(node.has_value());
    EXPECT_EQ(utilz::WriteJSON(doc.Inline(node->as_object(), c.limit, c.dropRequired, c.prefix)),
              normal(c.want));
  }
}

// Calls inlineSchema directly with a caller-built index and chain, to check the chain contract
// stated in walk.h.
TEST(Inline, LeavesTheChainAsItFoundIt) {
  auto parsed = Parse(kComponents);
  ASSERT_TRUE(parsed.has_value());
  // The index maps each component name to its object in the raw document, the same lookup the walk
  // performs for a $ref.
  SchemaIndex schemas;
  for (const std::string& name : (*parsed)->SchemaNames()) {
    schemas.emplace(name, &(*parsed)->Raw().at_pointer("/components/schemas/" + name).as_object());
  }
  // An unrelated entry already on the chain shows that the walk pops only what it pushed, even
  // after expanding Pair and B twice.
  std::vector<std::string_view> chain = {"Outer"};
  json::object node;
  node["$ref"] = "#/components/schemas/Pair";
  const json::object got = inlineSchema(schemas, node, -1, false, "", 0, chain);
  EXPECT_EQ(chain, std::vector<std::string_view>{"Outer"});
  EXPECT_TRUE(got.contains("properties"));
  // A name already on the chain is cut at once.
  chain.push_back("Pair");
  // The expected text lists description before type, which shows that WriteJSON sorts keys;
  // describedObject itself inserts type first.
  EXPECT_EQ(utilz::WriteJSON(inlineSchema(schemas, node, -1, false, "", 0, chain)),
            R"j({"description":"Pair (recursive, see the schema resource)","type":"object"})j");
}

// Calls summary directly, covering each combination of name, description, fields and prefix,
// including the odd blanks the concatenation leaves.
TEST(Summary, Texts) {
  struct Case {
    std::string name;
    std::string schemaName;
    std::string description;  // JSON; empty for none
    std::string properties;
    std::string prefix;
    std::string want;
  };
  // The byte-order case sorts "B", "_", "a" and "b" by their byte values. Field values, including
  // null and arrays, play no part.
  const Case cases[] = {
      {"name without description", "Secret", "", R"({"status":{},"payload":{}})",
       "brimvale://schema/",
       "Secret object. Fields: payload, status. Full schema: brimvale://schema/Secret."},
      {"description", "SMTPConfig", R"("host and port are required")",
       R"({"user":{},"tlsCliMode":{},"sender":{},"port":{},"pass":{},"host":{},"customHelo":{}})",
       "brimvale://schema/",
       "host and port are required. Fields: customHelo, host, pass, port, sender, tlsCliMode, "
       "user. Full schema: brimvale://schema/SMTPConfig."},
      {"a final full stop is not doubled", "B", R"("The B.")", R"({"v":{}})", "p/",
       "The B. Fields: v. Full schema: p/B."},
      {"description trimmed", "B", "\"\\n  The B \\t\"", R"({"v":{}})", "", "The B. Fields: v."},
      {"blank description counts as none", "B", R"("  ")", R"({"v":{}})", "",
       "B object. Fields: v."},
      {"description not a text counts as none", "B", R"(["d"])", R"({"v":{}})", "",
       "B object. Fields: v."},
      {"no fields: two blanks before the pointer", "Empty", "", "{}", "p/",
       "Empty object.  Full schema: p/Empty."},
      {"no name, description only: trailing blank", "", R"("Loose")", "{}", "p/", "Loose. "},
      {"no name, no description", "", "", R"({"b":{},"a":1})", "p/", "Fields: a, b."},
      {"fields in byte order, whatever their values", "", "", R"({"b":null,"_":[],"B":{},"a":"x"})",
       "", "Fields: B, _, a, b."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty case string means no description member, so the call gets nullptr rather than a
    // pointer to a null value.
    json::value description;
    if (!c.description.empty()) description = *utilz::ParseJSON(c.description);
    auto properties = utilz::ParseJSON(c.properties);
    ASSERT_TRUE(properties.has_value());
    const json::object got = summary(c.schemaName, c.description.empty() ? nullptr : &description,
                                     properties->as_object(), c.prefix);
    // Whatever the inputs, the result has exactly the two members type and description.
    EXPECT_EQ(got.size(), 2u);
    EXPECT_EQ(got.at("type"), "object");
    EXPECT_EQ(got.at("description"), json::value(c.want));
  }
}

}  // namespace
}  // namespace spec
