// Tests over the pinned document compiled into the program. They fail, rather than
// skip, while the document in src/spec/pinned is not the release this program targets.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "spec/spec.h"
#include "spec/walk.h"
#include "utilz/json.h"

namespace spec {
namespace {

namespace json = boost::json;

// Fixture for tests that need the parsed pinned document: SetUp stops each test at its first
// failed assertion, so whenever a test body runs, doc_ is non-null and of the expected release.
class Pinned : public ::testing::Test {
 protected:
  void SetUp() override {
    auto loaded = Load();
    ASSERT_TRUE(loaded.has_value()) << loaded.error().Text();
    doc_ = *loaded;
    ASSERT_EQ(doc_->Version, "8.10.0")
        << "src/spec/pinned/openapi.json is not the pinned document of release 8.10.0";
  }
  const Document* doc_ = nullptr;
};

// Reads the file named by BV_SPEC_PINNED_PATH in binary mode, so no newline translation can hide a
// difference, and compares it with the embedded bytes.
TEST(PinnedJSON, IsTheFileByteForByte) {
  std::ifstream in(BV_SPEC_PINNED_PATH, std::ios::binary);
  ASSERT_TRUE(in) << BV_SPEC_PINNED_PATH;
  std::ostringstream file;
  file << in.rdbuf();
  EXPECT_EQ(PinnedJSON(), file.str());
}

// Eight threads call Load at once, each writing only its own slot of seen, where a null slot
// stands for a failed load; every slot must then hold the pointer that a later call returns.
TEST(Load, OneDocumentForEveryCaller) {
  std::vector<const Document*> seen(8);
  std::vector<std::thread> threads;
  for (auto& s : seen) {
    threads.emplace_back([&s] {
      auto d = Load();
      s = d ? *d : nullptr;
    });
  }
  for (auto& t : threads) t.join();
  auto again = Load();
  ASSERT_TRUE(again.has_value());
  ASSERT_NE(*again, nullptr);
  for (const Document* s : seen) EXPECT_EQ(s, *again);
}

TEST_F(Pinned, Figures) {
  // These counts hold for this release only: 228 path items yield 327 operations, of which 163 are
  // under /sa/ and 149 under /adm/.
  EXPECT_EQ(doc_->Raw().at("paths").as_object().size(), 228u);
  EXPECT_EQ(doc_->Operations().size(), 327u);
  size_t sa = 0, adm = 0;
  for (const Operation& op : doc_->Operations()) {
    // A bool adds as 0 or 1.
    sa += op.Plane() == "sa";
    adm += op.Plane() == "adm";
    EXPECT_TRUE(op.TokenAccess.empty() || op.TokenAccess == "forbidden" ||
                op.TokenAccess == "serviceActions")
        << op.Method << " " << op.Path << ": " << op.TokenAccess;
    EXPECT_FALSE(op.ID.empty()) << op.Method << " " << op.Path;
    // ByRoute must give back the very element of Operations, not an equal copy.
    EXPECT_EQ(doc_->ByRoute(op.Method, op.Path), &op);
  }
  EXPECT_EQ(sa, 163u);
  EXPECT_EQ(adm, 149u);
  EXPECT_EQ(doc_->SchemaNames().size(), 271u);

  // The pinned document defines exactly these three component parameters, keyed here by location
  // and name.
  const json::object& params = doc_->Raw().at_pointer("/components/parameters").as_object();
  std::set<std::string> got;
  for (const auto& p : params) {
    const json::object& o = p.value().as_object();
    got.insert(std::string(o.at("in").as_string()) + " " + std::string(o.at("name").as_string()));
  }
  EXPECT_EQ(got,
            (std::set<std::string>{"header Idempotency-Key", "header If-Match", "query dryRun"}));
}

// /openapi.json lies under neither /sa/ nor /adm/, so its plane is empty.
TEST_F(Pinned, OpenAPIRoute) {
  const Operation* op = doc_->ByID("getOpenAPISpec");
  ASSERT_NE(op, nullptr);
  EXPECT_EQ(op->Method, "GET");
  EXPECT_EQ(op->Path, "/openapi.json");
  EXPECT_EQ(op->Plane(), "");
}

// The walk of every component schema leaves no reference and no noise keyword.
void expectClean(const json::value& v, const std::string& where) {
  if (v.is_array()) {
    for (const auto& e : v.get_array()) expectClean(e, where);
    return;
  }
  if (!v.is_object()) return;
  for (const auto& m : v.get_object()) {
    const std::string_view key = m.key();
    // enum, default and not are copied as they are and may hold anything.
    if (key == "enum" || key == "default" || key == "not") continue;
    EXPECT_NE(key, "$ref") << where;
    EXPECT_FALSE(key.starts_with("x-")) << where << ": " << key;
    for (std::string_view d : droppedKeys) EXPECT_NE(key, d) << where;
    // Under properties the keys are property names, not keywords, so only their values are
    // checked; a property may be named like any keyword.
    if (key == "properties") {
      for (const auto& p : m.value().get_object()) expectClean(p.value(), where);
    } else {
      expectClean(m.value(), where);
    }
  }
}

TEST_F(Pinned, EverySchemaResolves) {
  for (const std::string& name : doc_->SchemaNames()) {
    auto got = doc_->Schema(name);
    ASSERT_TRUE(got.has_value()) << name;
    expectClean(*got, name);
  }
}

TEST_F(Pinned, Summaries) {
  struct Case {
    std::string schema;
    std::string want;
  };
  const Case cases[] = {
      {"Secret", "Secret object. Fields: payload, status. Full schema: brimvale://schema/Secret."},
      {"SMTPConfig",
       "host and port are required. Fields: customHelo, host, pass, port, sender, tlsCliMode, "
       "user. Full schema: brimvale://schema/SMTPConfig."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.schema);
    json::object node;
    node["type"] = "object";
    node["properties"].emplace_object()["field"].emplace_object()["$ref"] =
        "#/components/schemas/" + c.schema;
    // With a depth limit of 0 the referenced schema under the property becomes a one-line
    // description, and dropRequired leaves out required lists; even so, the expected SMTPConfig
    // text still names its required fields.
    const json::object got = doc_->Inline(node, 0, true, "brimvale://schema/");
    EXPECT_EQ(json::value(got).at_pointer("/properties/field/description"), json::value(c.want));
  }
}

}  // namespace
}  // namespace spec
