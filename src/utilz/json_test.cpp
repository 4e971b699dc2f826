/*
 * Checks the JSON writer's forms and the parser's errors, number handling and repeated keys, and
 * that CheckJSON agrees with ParseJSON.
 */
#include "utilz/json.h"

#include <gtest/gtest.h>

namespace utilz {
namespace {

// On a failed parse this records a failure and returns null, so the caller's later expectations
// fail instead of touching a missing value.
json::value parse(std::string_view s) {
  auto v = ParseJSON(s);
  EXPECT_TRUE(v.has_value()) << s;
  return v.value_or(nullptr);
}

TEST(WriteJSON, Forms) {
  struct Case {
    const char* name;
    const char* in;
    JSONOptions opts;
    const char* want;
  };
  // "-0" parses as an integer zero, so it is written as 0 here; 1.0 is a double equal to 1 and is
  // written as 1.
  const Case cases[] = {
      {"sorted by bytes",
       R"({"b":1,"a":{"z":true,"B":null},"_":[]})",
       {},
       R"({"_":[],"a":{"B":null,"z":true},"b":1})"},
      {"insertion order", R"({"b":1,"a":2})", {.sortKeys = false}, R"({"b":1,"a":2})"},
      {"html kept", R"({"t":"<a&b>"})", {}, R"({"t":"<a&b>"})"},
      {"html escaped", R"({"t":"<a&b>"})", {.escapeHTML = true}, R"({"t":"\u003ca\u0026b\u003e"})"},
      {"numbers",
       R"([1,-0,1.0,1e21,1.5e-7,18446744073709551615,-9223372036854775808,0.1])",
       {},
       R"([1,0,1,1e+21,1.5e-7,18446744073709551615,-9223372036854775808,0.1])"},
      {"escapes",
       "[\"q\\\"b\\\\\\n\\r\\t\\b\\f\\u0001\\u001f\\u2028\\u00e9\"]",
       {},
       "[\"q\\\"b\\\\\\n\\r\\t\\b\\f\\u0001\\u001f\\u2028\xc3\xa9\"]"},
      {"plain runs between escapes",
       "[\"ab\\\"cd\\u007fe<f\\u00e9g\"]",
       {.escapeHTML = true},
       "[\"ab\\\"cd\x7f"
       "e\\u003cf\xc3\xa9g\"]"},
      {"indent",
       R"({"b":[1,{}],"a":{}})",
       {.indent = 2},
       "{\n  \"a\": {},\n  \"b\": [\n    1,\n    {}\n  ]\n}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WriteJSON(parse(c.in), c.opts), c.want);
  }
}

TEST(WriteJSON, InvalidUTF8BecomesReplacementCharacter) {
  // A string can only hold invalid UTF-8 when it is built directly, because the parser rejects
  // such bytes by default.
  json::value v = json::string(
      "a\xff"
      "b");
  EXPECT_EQ(WriteJSON(v), "\"a\\ufffdb\"");
}

TEST(ParseJSON, ReportsErrors) {
  EXPECT_FALSE(ParseJSON("{").has_value());
  EXPECT_FALSE(ParseJSON("{} x").has_value());
  EXPECT_FALSE(ParseJSON("\"\xff\"").has_value());
  // 5000 levels of nesting is far beyond the parser's depth limit of 1000.
  auto deep = std::string(5000, '[') + std::string(5000, ']');
  EXPECT_FALSE(ParseJSON(deep).has_value());
  auto ok = ParseJSON(R"({"a":[1,2.5,"x"]})");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->at("a").at(1).as_double(), 2.5);
}

TEST(ParseJSON, NumbersExactly) {
  struct Case {
    const char* text;
    json::kind kind;
    const char* written;
  };
  const Case cases[] = {
      {"12345678901234567890", json::kind::uint64, "12345678901234567890"},
      {"-9223372036854775808", json::kind::int64, "-9223372036854775808"},
      {"2.2250738585072011e-308", json::kind::double_, "2.225073858507201e-308"},
      {"0.30000000000000004", json::kind::double_, "0.30000000000000004"},
      {"123456789012345678901234567890", json::kind::double_, "1.2345678901234568e+29"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = ParseJSON(c.text);
    ASSERT_TRUE(v.has_value()) << v.error().Text();
    EXPECT_EQ(v->kind(), c.kind);
    EXPECT_EQ(WriteJSON(*v), c.written);
  }
  // With every number read as a double, -0 keeps its sign because on_int64 checks the number's
  // text. 12345678901234567890 becomes the nearest double, whose shortest digits,
  // "12345678901234567", are padded with zeros to its 20-digit length.
  auto asDoubles = ParseJSON("[7,-0,12345678901234567890]", {.numbersAsDoubles = true});
  ASSERT_TRUE(asDoubles.has_value());
  EXPECT_TRUE(asDoubles->at(0).is_double());
  EXPECT_EQ(WriteJSON(*asDoubles), "[7,-0,12345678901234567000]");
  auto huge = ParseJSON("[1e400]");
  ASSERT_FALSE(huge.has_value());
  // The error names the number's own text, not Boost.JSON's generic range message.
  EXPECT_EQ(huge.error().Text(), "number 1e400 is out of range");
  // The second value of the repeated key "a" replaces the first.
  EXPECT_EQ(WriteJSON(ParseJSON(R"({"a":1,"a":2})").value()), R"({"a":2})");
  EXPECT_TRUE(ParseJSON("\"\xff\"", {.allowInvalidUTF8 = true}).has_value());
}

// CheckJSON says of every text what ParseJSON says: the same error, or the kind of the
// value ParseJSON builds.
TEST(CheckJSON, AgreesWithParseJSON) {
  // 1001 levels is one past the parser's max_depth of 1000, and 1000 levels is exactly at it, so
  // these two cases test the limit from both sides.
  const std::string deep = std::string(1001, '[') + std::string(1001, ']');
  const std::string deepEnough = std::string(1000, '[') + std::string(1000, ']');
  struct Case {
    std::string text;
    ParseOptions opts;
  };
  const Case cases[] = {
      {"", {}},
      {"  ", {}},
      {"{", {}},
      {"{} x", {}},
      {"{} {}", {}},
      {"[1,]", {}},
      {"\"\xff\"", {}},
      {"\"\xff\"", {.allowInvalidUTF8 = true}},
      {deep, {}},
      {deepEnough, {}},
      {"[1e400]", {}},
      {"{\"a\":-1e999}", {}},
      {"1e400", {}},
      {" {\"type\":\"object\",\"properties\":{\"id\":{\"type\":\"string\"}}} ", {}},
      {"[{\"a\":1},2]", {}},
      {"\"text\"", {}},
      {"-0", {}},
      {"7", {}},
      {"7", {.numbersAsDoubles = true}},
      {"12345678901234567890", {}},
      {"12345678901234567890", {.numbersAsDoubles = true}},
      {"0.1", {}},
      {"true", {}},
      {"null", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    const auto parsed = ParseJSON(c.text, c.opts);
    const auto checked = CheckJSON(c.text, c.opts);
    ASSERT_EQ(checked.has_value(), parsed.has_value());
    if (parsed) {
      // With numbersAsDoubles, CheckJSON turns an integer top kind into double_, as ParseJSON's
      // tree would have it.
      EXPECT_EQ(*checked, parsed->kind());
    } else {
      EXPECT_EQ(checked.error().Text(), parsed.error().Text());
    }
  }
}

}  // namespace
}  // namespace utilz
