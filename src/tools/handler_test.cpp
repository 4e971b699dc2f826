/*
 * Table-driven tests for four handler helpers: scalarString turns JSON values into text,
 * fillTemplate puts arguments into path templates, queryOf gathers query parameters, and
 * IdempotencyKeyFor derives a key from a token. Each test walks a vector of named cases under
 * SCOPED_TRACE, so a failing row reports its own name. The helpers that return a result are
 * checked for either the wanted value or the exact error text. The args helper turns each case's
 * JSON text into the object the helpers read.
 */
#include "tools/handler.h"

#include <gtest/gtest.h>

#include "utilz/json.h"

namespace tools {
namespace {

namespace json = boost::json;
using tooldef::ToolDef;

// Every case text in this file is a JSON object, so dereferencing the parse result and taking
// as_object hold for all of them.
json::object args(std::string_view text) {
  return utilz::ParseJSON(text)->as_object();
}

TEST(ScalarString, Texts) {
  struct Case {
    std::string name;
    json::value in;
    std::string want;
  };
  // Doubles print in plain notation with their shortest round-trip digits, padded with zeros: 1e23
  // gives a 1 and 23 zeros, though the stored double is not exactly that. A whole double within
  // int64 prints as an integer: -2^63 fits, but 2^63 falls back to the double's digits. Strings
  // come back unchanged, null prints as null, and arrays print as compact JSON.
  const std::vector<Case> cases = {
      {"true", true, "true"},
      {"false", false, "false"},
      {"integer", 7, "7"},
      {"negative integer", -12, "-12"},
      {"fraction", 7.5, "7.5"},
      {"whole double", 7.0, "7"},
      {"negative zero", -0.0, "0"},
      {"shortest round trip", 0.1 + 0.2, "0.30000000000000004"},
      {"large whole double in plain notation", 1e21, "1000000000000000000000"},
      {"small double in plain notation", 1e-7, "0.0000001"},
      {"shortest digits padded, not the exact value", 1e23, "100000000000000000000000"},
      {"negative small fraction", -1.25e-5, "-0.0000125"},
      {"fraction above one", 123.456, "123.456"},
      {"fraction below one", 0.5, "0.5"},
      {"2^63 does not fit int64", 9223372036854775808.0, "9223372036854776000"},
      {"-2^63 fits int64", -9223372036854775808.0, "-9223372036854775808"},
      {"largest int64", json::value(int64_t{9223372036854775807}), "9223372036854775807"},
      {"unsigned beyond int64 as its double", json::value(uint64_t{18446744073709551615u}),
       "18446744073709552000"},
      {"string as it is", " a b ", " a b "},
      {"null", nullptr, "null"},
      {"list", json::array{1, "x"}, R"([1,"x"])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(scalarString(c.in), c.want);
  }
}

TEST(FillTemplate, RoutesAndErrors) {
  struct Case {
    std::string name;
    std::string tmpl;
    std::string args;
    std::string want;
    std::string wantErr;
  };
  // Values are trimmed, then percent-encoded with upper-case hex. Unreserved characters and the
  // listed sub-delimiters stay as they are, and each UTF-8 byte is encoded on its own (é becomes
  // %C3%A9). After trimming, only "." and ".." are refused. Brace names are taken exactly as
  // written, and empty braces stay as text. When several placeholders fail, only the last failure
  // is reported.
  const std::vector<Case> cases = {
      {"integer", "/adm/notifications/{id}/ack", R"({"id":7})", "/adm/notifications/7/ack", ""},
      {"fraction", "/adm/notifications/{id}/ack", R"({"id":7.5})", "/adm/notifications/7.5/ack",
       ""},
      {"boolean", "/adm/notifications/{id}/ack", R"({"id":true})", "/adm/notifications/true/ack",
       ""},
      {"slash and blank encoded", "/adm/users/{id}", R"({"id":"a/b c"})", "/adm/users/a%2Fb%20c",
       ""},
      {"sub-delimiters kept", "/adm/users/{id}", R"({"id":"x:y=z+1"})", "/adm/users/x:y=z+1", ""},
      {"kept set", "/a/{id}", R"({"id":"Az09-_.~$&+:=@"})", "/a/Az09-_.~$&+:=@", ""},
      {"others encoded upper case", "/a/{id}", R"({"id":"%;,?#é"})", "/a/%25%3B%2C%3F%23%C3%A9",
       ""},
      {"trimmed", "/a/{id}", R"({"id":"  u1\t"})", "/a/u1", ""},
      {"three dots are a name", "/a/{id}", R"({"id":"..."})", "/a/...", ""},
      {"two placeholders", "/sa/sites/{site}/nodes/{node}", R"({"site":"s1","node":2,"x":1})",
       "/sa/sites/s1/nodes/2", ""},
      {"empty braces are text", "/a/{}/{id}", R"({"id":1})", "/a/{}/1", ""},
      {"name not trimmed", "/a/{ id }", R"({" id ":"v","id":"w"})", "/a/v", ""},
      {"no placeholders", "/adm/users", R"({})", "/adm/users", ""},
      {"blanks only", "/a/{id}", R"({"id":"  "})", "", "the argument id must not be empty"},
      {"empty string", "/a/{id}", R"({"id":""})", "", "the argument id must not be empty"},
      {"missing", "/a/{id}", R"({})", "", "the argument id is required"},
      {"null", "/a/{id}", R"({"id":null})", "", "the argument id is required"},
      {"dot", "/adm/users/{id}", R"({"id":"."})", "", "the argument id must not be . or .."},
      {"dot dot with blanks", "/adm/users/{id}", R"({"id":" .. "})", "",
       "the argument id must not be . or .."},
      {"the last failure is reported", "/a/{first}/{second}", R"({})", "",
       "the argument second is required"},
      {"last failure after a good one", "/a/{first}/{ok}/{second}", R"({"ok":1,"second":" "})", "",
       "the argument second must not be empty"},
      {"last failure of different kinds", "/a/{first}/{second}", R"({"first":"","second":".."})",
       "", "the argument second must not be . or .."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = fillTemplate(c.tmpl, args(c.args));
    if (c.wantErr.empty()) {
      // If the call fails unexpectedly, the error text is streamed into the failure message.
      ASSERT_TRUE(got.has_value()) << got.error().Text();
      EXPECT_EQ(*got, c.want);
    } else {
      // If the call succeeds unexpectedly, the filled path it produced is shown.
      ASSERT_FALSE(got.has_value()) << *got;
      EXPECT_EQ(got.error().Text(), c.wantErr);
    }
  }
}

TEST(QueryOf, Values) {
  struct Case {
    std::string name;
    std::vector<std::string> params;
    std::string args;
    Query want;
    std::string wantErr;
  };
  // Only the names in the row's QueryParams are read, so "other" and "confirm" are ignored. A list
  // gives one value per element, using the scalar texts. An empty list, a missing key and null all
  // add nothing. Strings are not trimmed and empty ones are kept. An object value fails the whole
  // call.
  const std::vector<Case> cases = {
      {"list of scalars", {"tag"}, R"({"tag":["x",2,true]})", {{"tag", {"x", "2", "true"}}}, ""},
      {"empty list adds nothing", {"tag"}, R"({"tag":[]})", {}, ""},
      {"missing and null skipped", {"a", "b"}, R"({"b":null})", {}, ""},
      {"scalars, not trimmed, empty kept",
       {"limit", "q", "e"},
       R"({"limit":10,"q":" a ","e":"","other":1,"confirm":"t"})",
       {{"limit", {"10"}}, {"q", {" a "}}, {"e", {""}}},
       ""},
      {"object refused",
       {"limit", "filter"},
       R"({"limit":1,"filter":{"a":1}})",
       {},
       "the argument filter must be a scalar or a list"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only QueryParams is set on the row; it is the only field these cases depend on.
    ToolDef row;
    row.QueryParams = c.params;
    auto got = queryOf(args(c.args), row);
    if (c.wantErr.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().Text();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Text(), c.wantErr);
    }
  }
}

TEST(IdempotencyKeyFor, DerivedFromTheTokenDigest) {
  struct Case {
    std::string token;
    std::string want;
  };
  // The key is "bvmcp-" followed by the first 32 hex digits of the digest: 6 + 32 = 38 characters,
  // as checked below. Even an empty token yields a full key.
  const std::vector<Case> cases = {
      // SHA-256("abc") begins ba7816bf8f01cfea414140de5dae2223.
      {"abc", "bvmcp-ba7816bf8f01cfea414140de5dae2223"},
      // SHA-256("") begins e3b0c44298fc1c149afbf4c8996fb924.
      {"", "bvmcp-e3b0c44298fc1c149afbf4c8996fb924"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    EXPECT_EQ(IdempotencyKeyFor(c.token), c.want);
    EXPECT_EQ(IdempotencyKeyFor(c.token).size(), 38u);
  }
}

}  // namespace
}  // namespace tools
