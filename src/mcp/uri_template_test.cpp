/*
 * Checks matching and parsing through table-driven cases: each Match case parses its template,
 * asserts that parsing succeeded, and compares the recovered variables, or the absence of a match,
 * with the expectation. Each Parse case expects a refusal with an exact error text.
 */
#include "mcp/uri_template.h"

#include <gtest/gtest.h>

namespace mcp {
namespace {

TEST(URITemplate, Match) {
  using Vars = std::map<std::string, std::string>;
  struct Case {
    std::string tmpl, uri;
    std::optional<Vars> want;
  };
  // The cases cover a decoded escape next to an invalid one kept as is, an empty value, values
  // that would span "/" or "?", a mismatched literal, two variables separated by literals, and a
  // template without variables matching to an empty map.
  const std::vector<Case> cases = {
      {"brimvale://schema/{name}", "brimvale://schema/User", Vars{{"name", "User"}}},
      {"brimvale://schema/{name}", "brimvale://schema/a%2Fb%zz", Vars{{"name", "a/b%zz"}}},
      {"brimvale://schema/{name}", "brimvale://schema/", std::nullopt},
      {"brimvale://schema/{name}", "brimvale://schema/a/b", std::nullopt},
      {"brimvale://schema/{name}", "brimvale://schema/a?x=1", std::nullopt},
      {"brimvale://schema/{name}", "brimvale://schemas/User", std::nullopt},
      {"x://{a}/items/{b}.json", "x://one/items/two.json", Vars{{"a", "one"}, {"b", "two"}}},
      {"x://{a}/items/{b}.json", "x://one/items/two.txt", std::nullopt},
      {"x://fixed", "x://fixed", Vars{}},
      {"x://fixed", "x://fixed/more", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tmpl + " " + c.uri);
    auto t = URITemplate::Parse(c.tmpl);
    ASSERT_TRUE(t.has_value()) << t.error().Text();
    EXPECT_EQ(t->Match(c.uri), c.want);
  }
}

TEST(URITemplate, ParseRefusesWhatLevelOneLacks) {
  struct Case {
    std::string tmpl, wantErr;
  };
  // Each template trips one Parse check: operator and list syntax fail the name check, and the
  // rest hit the adjacency, unclosed, unbalanced and empty checks.
  const std::vector<Case> cases = {
      {"x://{+path}",
       R"(uri template "x://{+path}": expression {+path} is not a plain variable name)"},
      {"x://{a,b}", R"(uri template "x://{a,b}": expression {a,b} is not a plain variable name)"},
      {"x://{a}{b}", R"(uri template "x://{a}{b}": adjacent expressions)"},
      {"x://{a", R"(uri template "x://{a": unclosed "{")"},
      {"x://a}", R"(uri template "x://a}": unbalanced "}")"},
      {"x://{}", R"(uri template "x://{}": empty expression)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tmpl);
    auto t = URITemplate::Parse(c.tmpl);
    ASSERT_FALSE(t.has_value());
    EXPECT_EQ(t.error().Text(), c.wantErr);
  }
}

}  // namespace
}  // namespace mcp
