/*
 * Tests Parse and the Document it returns, using small inline JSON texts. They cover the exact
 * error texts of refused inputs, the shapes tolerated by reading a wrongly typed member as absent,
 * operation fields and both lookups, the order of Operations, the merging and resolving of
 * parameters, and request bodies. mustParse turns a failed parse into a recorded test failure plus
 * a null pointer, on which each caller's ASSERT_NE then stops.
 */
#include "spec/spec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "utilz/format.h"
#include "utilz/json.h"

namespace spec {
namespace {

namespace json = boost::json;

std::unique_ptr<const Document> mustParse(std::string_view text) {
  auto doc = Parse(text);
  if (!doc) {
    ADD_FAILURE() << "Parse: " << doc.error().Text();
    return nullptr;
  }
  return std::move(*doc);
}

// Each operation as "METHOD path", in the order Operations gives, so a case compares order and
// content at once.
std::vector<std::string> routes(const Document& doc) {
  std::vector<std::string> out;
  for (const Operation& op : doc.Operations()) out.push_back(op.Method + " " + op.Path);
  return out;
}

TEST(Parse, Failures) {
  struct Case {
    std::string name;
    std::string input;
    std::string wantErr;
  };
  // In the trailing garbage case the object spans bytes 0 to 18 and a blank sits at 19, so the
  // stray ] at byte 20 is the extra data reported. The two operationId cases show that the
  // duplicate check spans path items and also the methods of one item.
  const Case cases[] = {
      {"not JSON", "openapi: 3.0.3",
       "parsing the specification: invalid JSON at byte 0: syntax error"},
      {"empty", "", "parsing the specification: invalid JSON at byte 0: incomplete JSON"},
      {"trailing garbage", R"({"openapi":"3.0.3"} ])",
       "parsing the specification: invalid JSON at byte 20: extra data"},
      {"number out of range", R"({"info":{"x":-1e999}})",
       "parsing the specification: number -1e999 is out of range"},
      {"array", "[]", "parsing the specification: the document is an array, not an object"},
      {"string", R"("x")", "parsing the specification: the document is a string, not an object"},
      {"number", "3", "parsing the specification: the document is a number, not an object"},
      {"boolean", "false", "parsing the specification: the document is a boolean, not an object"},
      {"operationId twice under different paths",
       R"({"paths":{"/a":{"get":{"operationId":"getUser"}},"/b":{"post":{"operationId":"getUser"}}}})",
       "operationId getUser is used twice"},
      {"operationId twice in one path item",
       R"({"paths":{"/a":{"get":{"operationId":"x"},"delete":{"operationId":"x"}}}})",
       "operationId x is used twice"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = Parse(c.input);
    ASSERT_FALSE(doc.has_value());
    EXPECT_EQ(doc.error().Text(), c.wantErr);
  }
}

// Members of the wrong type count as absent; what is left is still a document.
TEST(Parse, ToleratedShapes) {
  struct Case {
    std::string name;
    std::string input;
    std::string version;
    std::vector<std::string> routes;
    std::vector<std::string> schemas;
  };
  // In the sorting case "/B" precedes "/a" because upper-case letters come before lower-case ones
  // in bytes, and "/adm/users" precedes "/adm/users/{id}" as its prefix. Within one path, DELETE,
  // GET and PATCH follow byte order. A repeated key keeps its last value, so only PUT /x survives,
  // and the non-object schema "skip" is not indexed.
  const Case cases[] = {
      {"null", "null", "", {}, {}},
      {"empty object", "{}", "", {}, {}},
      {"members of the wrong type", R"({"info":"8.10.0","paths":[],"components":[]})", "", {}, {}},
      {"version not a string", R"({"info":{"version":8.1}})", "", {}, {}},
      {"version", R"({"info":{"version":"8.10.0"}})", "8.10.0", {}, {}},
      {"path item not an object",
       R"({"paths":{"/a":"x","/b":{"get":{}},"/c":null}})",
       "",
       {"GET /b"},
       {}},
      {"only the five methods are operations",
       R"({"paths":{"/x":{"head":{},"options":{},"trace":{},"summary":"s","parameters":[],"get":{}}}})",
       "",
       {"GET /x"},
       {}},
      {"method member not an object",
       R"({"paths":{"/x":{"get":"no","put":[],"post":{}}}})",
       "",
       {"POST /x"},
       {}},
      {"sorted by path then method, in byte order",
       R"({"paths":{"/adm/users/{id}":{"get":{},"delete":{},"patch":{}},
                     "/adm/users":{"post":{},"get":{}},"/a":{"put":{}},"/B":{"get":{}}}})",
       "",
       {"GET /B", "PUT /a", "GET /adm/users", "POST /adm/users", "DELETE /adm/users/{id}",
        "GET /adm/users/{id}", "PATCH /adm/users/{id}"},
       {}},
      {"last of a repeated path wins",
       R"({"paths":{"/x":{"get":{}},"/x":{"put":{}}}})",
       "",
       {"PUT /x"},
       {}},
      {"component schemas that are objects, in byte order",
       R"({"components":{"schemas":{"b":{},"A":{"type":"object"},"skip":true,"_":{}}}})",
       "",
       {},
       {"A", "_", "b"}},
      {"schemas not an object", R"({"components":{"schemas":[{}]}})", "", {}, {}},
  };
  // Each case checks version, routes and schema names together, so any stray operation or schema
  // fails it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = mustParse(c.input);
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(doc->Version, c.version);
    EXPECT_EQ(routes(*doc), c.routes);
    EXPECT_EQ(doc->SchemaNames(), c.schemas);
    // Raw stays an object even for a null input.
    EXPECT_TRUE(doc->Raw().is_object());
  }
}

TEST(Parse, OperationFieldsAndIndexes) {
  // The delete operation has members of every wrong type, including a numeric operationId, and put
  // has none; both must read as empty texts.
  auto doc = mustParse(R"({"paths":{
    "/adm/users/{id}":{"get":{"operationId":"getUser","summary":"Get a user",
        "description":"Returns one user","x-brimvale-token-access":"forbidden"},
      "delete":{"operationId":7,"summary":["x"],"description":null,"x-brimvale-token-access":true},
      "put":{}},
    "/sa/vsites":{"get":{"operationId":"listVsites"}}}})");
  ASSERT_NE(doc, nullptr);

  const Operation* get = doc->ByRoute("GET", "/adm/users/{id}");
  ASSERT_NE(get, nullptr);
  EXPECT_EQ(get->Method, "GET");
  EXPECT_EQ(get->Path, "/adm/users/{id}");
  EXPECT_EQ(get->ID, "getUser");
  EXPECT_EQ(get->Summary, "Get a user");
  EXPECT_EQ(get->Description, "Returns one user");
  EXPECT_EQ(get->TokenAccess, "forbidden");
  EXPECT_EQ(doc->ByID("getUser"), get);
  // The lower-case get still finds the route, since ByRoute upper-cases the method.
  EXPECT_EQ(doc->ByID("listVsites"), doc->ByRoute("get", "/sa/vsites"));

  // Wrongly typed members and a missing operationId: empty texts, indexed by route only.
  const Operation* del = doc->ByRoute("DELETE", "/adm/users/{id}");
  const Operation* put = doc->ByRoute("PUT", "/adm/users/{id}");
  ASSERT_NE(del, nullptr);
  ASSERT_NE(put, nullptr);
  for (const Operation* op : {del, put}) {
    EXPECT_EQ(op->ID, "");
    EXPECT_EQ(op->Summary, "");
    EXPECT_EQ(op->Description, "");
    EXPECT_EQ(op->TokenAccess, "");
  }
  // Empty IDs are never indexed, and the number 7 is not turned into text.
  EXPECT_EQ(doc->ByID(""), nullptr);
  EXPECT_EQ(doc->ByID("7"), nullptr);
  EXPECT_EQ(doc->Operations().size(), 4u);
}

// Enough operations that the list grows several times while it is filled.
TEST(Parse, ManyOperations) {
  // 300 path items, each with a GET carrying an ID and a PUT without one, give 600 operations; the
  // loop then checks that every index pointer lands on the right element once filling is done.
  std::string paths;
  for (int i = 0; i < 300; ++i) {
    if (i > 0) paths += ",";
    paths += utilz::Format(R"("/p%d":{"get":{"operationId":"g%d"},"put":{}})", i, i);
  }
  auto doc = mustParse(R"({"paths":{)" + paths + "}}");
  ASSERT_NE(doc, nullptr);
  ASSERT_EQ(doc->Operations().size(), 600u);
  for (int i = 0; i < 300; ++i) {
    const Operation* op = doc->ByID(utilz::Format("g%d", i));
    ASSERT_NE(op, nullptr) << i;
    EXPECT_EQ(op->Path, utilz::Format("/p%d", i));
    // Sorting by path and then by method puts each path's GET right before its PUT, so the PUT is
    // the next element.
    EXPECT_EQ(doc->ByRoute("PUT", op->Path), op + 1);
  }
  // Appending a path item whose operationId repeats the last one makes the whole parse fail,
  // naming that id.
  auto twice = Parse(R"({"paths":{)" + paths + R"(,"/last":{"delete":{"operationId":"g299"}}}})");
  ASSERT_FALSE(twice.has_value());
  EXPECT_EQ(twice.error().Text(), "operationId g299 is used twice");
}

TEST(Parse, ByRoute) {
  auto doc = mustParse(R"({"paths":{"/adm/users/{id}":{"get":{},"delete":{}}}})");
  ASSERT_NE(doc, nullptr);
  // DELETE sorts before GET, so the GET is the second operation.
  const Operation* want = &doc->Operations()[1];
  ASSERT_EQ(want->Method, "GET");
  struct Case {
    std::string method;
    std::string path;
    const Operation* want;
  };
  // Method case is ignored but nothing else is: a different placeholder name, a trailing slash,
  // the path's case, another method or a blank after the method all miss.
  const Case cases[] = {
      {"GET", "/adm/users/{id}", want},     {"get", "/adm/users/{id}", want},
      {"Get", "/adm/users/{id}", want},     {"GET", "/adm/users/{userId}", nullptr},
      {"GET", "/adm/users/{id}/", nullptr}, {"GET", "/ADM/users/{id}", nullptr},
      {"POST", "/adm/users/{id}", nullptr}, {"GET ", "/adm/users/{id}", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    EXPECT_EQ(doc->ByRoute(c.method, c.path), c.want);
  }
}

TEST(Operation, Plane) {
  struct Case {
    std::string path;
    std::string want;
  };
  // Only a path that starts with /sa/ or /adm/, slash included and in lower case, has a plane;
  // "/sa", "/admin/users" and "/sap/x" do not.
  const Case cases[] = {
      {"/sa/vsites", "sa"},  {"/adm/users", "adm"}, {"/sa/", "sa"},       {"/version", ""},
      {"/sa", ""},           {"/adm", ""},          {"/admin/users", ""}, {"/sap/x", ""},
      {"/openapi.json", ""}, {"/SA/vsites", ""},    {"sa/vsites", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Operation op;
    op.Path = c.path;
    EXPECT_EQ(op.Plane(), c.want);
  }
}

// One line per parameter: name, location, description, required and the schema.
std::vector<std::string> describe(const std::vector<Parameter>& params) {
  std::vector<std::string> out;
  for (const Parameter& p : params) {
    // The no schema branch would show only for a null Schema, which Parse never produces.
    out.push_back(p.Name + "|" + p.In + "|" + p.Description + "|" +
                  (p.Required ? "required" : "optional") + "|" +
                  (p.Schema ? utilz::WriteJSON(*p.Schema) : "no schema"));
  }
  return out;
}

TEST(Parse, Parameters) {
  // Appended to every case's document: dryRun has its own schema, If-Match has none and gets a
  // made string schema, and broken is not an object, so it is never indexed.
  const std::string components = R"("components":{"parameters":{
      "dryRun":{"name":"dryRun","in":"query","required":false,"schema":{"type":"boolean"}},
      "If-Match":{"name":"If-Match","in":"header","required":true},
      "broken":"not an object"}})";
  struct Case {
    std::string name;
    std::string pathItem;
    std::string method;
    std::vector<std::string> want;
  };
  // In the case-sensitivity case, id/path differs from the path-level ID/path by name and ID/Path
  // by location, so both are appended after it. Among the unresolved references, broken was never
  // indexed, and the schemas reference lacks the parameters prefix, so its whole text is looked up
  // and missed.
  const Case cases[] = {
      {"operation-level parameter overrides in place, another location is appended",
       R"({"parameters":[{"name":"id","in":"path","description":"path level","required":true},
                         {"name":"q","in":"query"}],
           "get":{"parameters":[{"name":"id","in":"path","description":"ID of the user","required":true},
                                {"name":"id","in":"query","description":"other"}]}})",
       "get",
       {R"(id|path|ID of the user|required|{"type":"string"})",
        R"(q|query||optional|{"type":"string"})", R"(id|query|other|optional|{"type":"string"})"}},
      {"path-level parameters go to every operation of the item",
       R"({"parameters":[{"name":"id","in":"path","required":true,"schema":{"type":"integer"}}],
           "get":{},"delete":{"parameters":[{"name":"force","in":"query","schema":{"type":"boolean"}}]}})",
       "delete",
       {R"(id|path||required|{"type":"integer"})", R"(force|query||optional|{"type":"boolean"})"}},
      {"names and locations compare case-sensitively",
       R"({"parameters":[{"name":"ID","in":"path"}],
           "get":{"parameters":[{"name":"id","in":"path"},{"name":"ID","in":"Path"}]}})",
       "get",
       {R"(ID|path||optional|{"type":"string"})", R"(id|path||optional|{"type":"string"})",
        R"(ID|Path||optional|{"type":"string"})"}},
      {"references read the component, other keys beside $ref are not read",
       R"({"post":{"parameters":[{"$ref":"#/components/parameters/dryRun","name":"ignored"},
                                 {"$ref":"#/components/parameters/If-Match"}]}})",
       "post",
       {R"(dryRun|query||optional|{"type":"boolean"})",
        R"(If-Match|header||required|{"type":"string"})"}},
      {"references that do not resolve are left out",
       R"({"get":{"parameters":[{"$ref":"#/components/parameters/missing"},
                                {"$ref":"#/components/parameters/broken"},
                                {"$ref":"#/components/schemas/dryRun"},
                                {"name":"kept","in":"query"}]}})",
       "get",
       {R"(kept|query||optional|{"type":"string"})"}},
      {"a reference without the prefix is looked up whole",
       R"({"get":{"parameters":[{"$ref":"dryRun"}]}})",
       "get",
       {R"(dryRun|query||optional|{"type":"boolean"})"}},
      {"a $ref that is not a string is not a reference",
       R"({"get":{"parameters":[{"$ref":1,"name":"n","in":"query"}]}})",
       "get",
       {R"(n|query||optional|{"type":"string"})"}},
      {"elements that are not objects are skipped",
       R"({"parameters":[1,"x",null],"get":{"parameters":[[],{"name":"a","in":"query"},true]}})",
       "get",
       {R"(a|query||optional|{"type":"string"})"}},
      {"wrongly typed members",
       R"({"get":{"parameters":[{"name":5,"in":["path"],"description":{},"required":"yes","schema":"integer"}]}})",
       "get",
       {R"(|||optional|{"type":"string"})"}},
      {"parameters that are not a list are ignored",
       R"({"parameters":{"name":"a","in":"query"},"get":{"parameters":"b"}})",
       "get",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case puts its path item at /x beside the shared components.
    auto doc = mustParse(R"({"paths":{"/x":)" + c.pathItem + "}," + components + "}");
    ASSERT_NE(doc, nullptr);
    const Operation* op = doc->ByRoute(c.method, "/x");
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(describe(op->Parameters), c.want);
  }
}

TEST(Parse, ParameterSchemas) {
  auto doc = mustParse(R"({"paths":{"/x/{id}":{
      "parameters":[{"name":"id","in":"path"}],
      "get":{"parameters":[{"name":"a","in":"query"},{"name":"b","in":"query"},
                           {"name":"c","in":"query","schema":{"type":"integer"}}]}}}})");
  ASSERT_NE(doc, nullptr);
  const Operation& op = doc->Operations()[0];
  // The path-level id comes first, then a, b and c.
  ASSERT_EQ(op.Parameters.size(), 4u);
  // Made schemas are one per parameter, never shared.
  EXPECT_NE(op.Param("a")->Schema, op.Param("b")->Schema);
  EXPECT_NE(op.Param("id")->Schema, op.Param("a")->Schema);
  // A schema that the document has is its own node, not a copy.
  const json::value& c = doc->Raw().at_pointer("/paths/~1x~1{id}/get/parameters/2/schema");
  EXPECT_EQ(op.Param("c")->Schema, &c.get_object());
  EXPECT_EQ(op.Param("missing"), nullptr);
}

TEST(Operation, ParamFindsTheFirstOfAName) {
  auto doc = mustParse(R"({"paths":{"/x":{"get":{"parameters":[
      {"name":"id","in":"path","description":"first"},{"name":"id","in":"query"}]}}}})");
  ASSERT_NE(doc, nullptr);
  // Both parameters are named id; Param ignores location and returns the path one, which is first
  // in the list.
  const Parameter* p = doc->Operations()[0].Param("id");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->Description, "first");
}

TEST(Parse, RequestBodies) {
  struct Case {
    std::string name;
    std::string body;
    bool present;
    bool required;
    std::string schemaName;
    std::string schema;
  };
  // A required that is not a boolean reads as false, and a $ref that is not a string gives an
  // empty SchemaName while Schema still points at the node.
  const Case cases[] = {
      {"reference to a component schema",
       R"({"required":true,"content":{"application/json":{"schema":{"$ref":"#/components/schemas/User"}}}})",
       true, true, "User", R"({"$ref":"#/components/schemas/User"})"},
      {"reference outside the component schemas",
       R"({"content":{"application/json":{"schema":{"$ref":"other.json#/User"}}}})", true, false,
       "other.json#/User", R"({"$ref":"other.json#/User"})"},
      {"inline schema",
       R"({"required":"yes","content":{"application/json":{"schema":{"type":"object"}}}})", true,
       false, "", R"({"type":"object"})"},
      {"$ref not a string", R"({"content":{"application/json":{"schema":{"$ref":["User"]}}}})",
       true, false, "", R"({"$ref":["User"]})"},
      {"other media types only",
       R"({"required":true,"content":{"multipart/form-data":{"schema":{"type":"object"}}}})", false,
       false, "", ""},
      {"media type without schema", R"({"content":{"application/json":{}}})", false, false, "", ""},
      {"schema not an object", R"({"content":{"application/json":{"schema":true}}})", false, false,
       "", ""},
      {"content not an object", R"({"content":"application/json"})", false, false, "", ""},
      {"request body not an object", R"("body")", false, false, "", ""},
  };
  // Every case wraps its body as the requestBody of POST /x, the only operation.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = mustParse(R"({"paths":{"/x":{"post":{"requestBody":)" + c.body + "}}}}");
    ASSERT_NE(doc, nullptr);
    const Operation& op = doc->Operations()[0];
    ASSERT_EQ(op.Body.has_value(), c.present);
    if (!c.present) continue;
    EXPECT_EQ(op.Body->Required, c.required);
    EXPECT_EQ(op.Body->SchemaName, c.schemaName);
    // Schema must be the document's own node at that pointer, not a copy; ~1 stands for the slash
    // in the path and in application/json.
    EXPECT_EQ(op.Body->Schema,
              &doc->Raw()
                   .at_pointer("/paths/~1x/post/requestBody/content/application~1json/schema")
                   .get_object());
    // Writing the node back gives the schema text as written in the case.
    EXPECT_EQ(utilz::WriteJSON(*op.Body->Schema), c.schema);
  }
}

}  // namespace
}  // namespace spec
