/*
 * Table tests pin decodeJSON's behaviour. Each case either compares the error text, byte offset
 * included, or writes the tree back compactly with utilz::WriteJSON and compares that. Further
 * tests check that every number becomes the nearest double, sign of zero included, and that
 * nesting is refused past 1000 levels.
 */
#include "spec/decode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "utilz/json.h"

namespace spec {
namespace {

TEST(DecodeJSON, Documents) {
  struct Case {
    std::string name;
    std::string input;
    std::string want;  // compact, keys sorted; empty when an error is expected
    std::string wantErr;
  };
  // Offsets count from zero: in "{} x" the space is byte 2, so the extra data starts at byte 3; in
  // "[1,]" the bracket after the comma is byte 3.
  const Case cases[] = {
      {"object", R"( {"b":[true,null,"x"],"a":{}} )", R"({"a":{},"b":[true,null,"x"]})", ""},
      {"last duplicate wins", R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})", ""},
      {"duplicates nested", R"({"o":{"k":"first","k":"second"}})", R"({"o":{"k":"second"}})", ""},
      {"trailing white space", "{}\n\t \r\n", "{}", ""},
      {"scalar at the top", "null", "null", ""},
      {"underflow is zero", "[1e-400]", "[0]", ""},
      {"invalid UTF-8 accepted", "\"a\xff\"", R"("a\ufffd")", ""},
      {"trailing garbage", "{} x", "", "invalid JSON at byte 3: extra data"},
      {"second value", "{}{}", "", "invalid JSON at byte 2: extra data"},
      {"empty", "", "", "invalid JSON at byte 0: incomplete JSON"},
      {"cut short", R"({"a":)", "", "invalid JSON at byte 5: incomplete JSON"},
      {"syntax", R"({"a" 1})", "", "invalid JSON at byte 5: syntax error"},
      {"trailing comma", R"([1,])", "", "invalid JSON at byte 3: syntax error"},
      {"comment", "{}// x", "", "invalid JSON at byte 2: extra data"},
      {"overflow", R"({"max":1e400})", "", "number 1e400 is out of range"},
      {"negative overflow", "[-2e308]", "", "number -2e308 is out of range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = decodeJSON(c.input);
    // A non-empty wantErr selects the error branch, and want is not looked at then.
    if (!c.wantErr.empty()) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Text(), c.wantErr);
      continue;
    }
    // The streamed error is evaluated only when the assertion fails, so error() is never read from
    // a success.
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    // The "object" case gives b before a and expects a first, so the written form must order the
    // keys.
    EXPECT_EQ(utilz::WriteJSON(*got), c.want);
  }
}

// Every number is a double whatever its spelling, and each is the double nearest to
// the decimal text.
TEST(DecodeJSON, NumbersAreNearestDoubles) {
  struct Case {
    std::string text;
    double want;
  };
  const Case cases[] = {
      {"0", 0.0},
      {"42", 42.0},
      {"-7", -7.0},
      {"9007199254740993", 9007199254740992.0},  // halfway: ties to even
      {"12345678901234567890", 12345678901234567890.0},
      {"-9223372036854775809", -9223372036854775808.0},
      {"123456789012345678901234567890", 1.2345678901234568e29},
      {"2.5", 2.5},
      {"1E3", 1000.0},
      {"0.1000000000000000055511151231257827021181583404541015625", 0.1},
      {"2.2250738585072011e-308", 2.2250738585072011e-308},
      {"87828560950575246.333006409e84", 87828560950575246.333006409e84},
      {"3.0540412473875060e-299", 3.0540412473875060e-299},
      {"4.9406564584124654e-324", 4.9406564584124654e-324},
      {"1.7976931348623157e308", 1.7976931348623157e308},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Each number is read as element 0 of a one-element array.
    auto got = decodeJSON("[" + c.text + "]");
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    const auto& v = got->as_array().at(0);
    ASSERT_TRUE(v.is_double());
    // Exact equality is intended here, since each expected value is the double the compiler itself
    // rounds the same decimal to.
    EXPECT_EQ(v.get_double(), c.want);
  }
  // EXPECT_EQ cannot tell -0.0 from 0.0, so the sign bit is checked directly; an integer reading
  // of "-0" would lose it.
  auto negZero = decodeJSON("-0");
  ASSERT_TRUE(negZero.has_value());
  ASSERT_TRUE(negZero->is_double());
  EXPECT_TRUE(std::signbit(negZero->get_double()));
}

TEST(DecodeJSON, NestingLimit) {
  // nested(n) is n opening brackets and then n closing ones. 1000 levels pass, and 1001 fail at
  // byte 1000, the index of the 1001st '['.
  const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(decodeJSON(nested(1000)).has_value());
  auto deep = decodeJSON(nested(1001));
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().Text(), "invalid JSON at byte 1000: too deep");
}

}  // namespace
}  // namespace spec
