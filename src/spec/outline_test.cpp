// The outline must say of every document what Parse says of it: the same failure, or
// the same version and routes.
#include <gtest/gtest.h>

#include "spec/spec.h"

namespace spec {
namespace {

// Compared element by element with the outline's sorted routes, so Operations() must come in that
// same order.
std::vector<std::string> routesOf(const Document& doc) {
  std::vector<std::string> out;
  for (const Operation& op : doc.Operations()) out.push_back(op.Method + " " + op.Path);
  return out;
}

// Method here is already upper case, because Finish upper-cases it before sorting.
std::vector<std::string> routesOf(const Outline& o) {
  std::vector<std::string> out;
  for (const auto& r : o.Routes) out.push_back(r.Method + " " + r.Path);
  return out;
}

// The document read in pieces of `size` bytes, as an answer body arrives.
utilz::Result<Outline> inPieces(std::string_view input, size_t size) {
  OutlineParser p;
  // The last piece may be shorter: 10 bytes in pieces of 4 are read as 4, 4 and 2. Empty input
  // gives no Read at all, only Finish.
  for (size_t at = 0; at < input.size(); at += size) p.Read(input.substr(at, size));
  return p.Finish();
}

// Whatever the cuts, the pieces say what the whole says.
void expectPiecesAgree(std::string_view input, const utilz::Result<Outline>& whole) {
  // Sizes 1 and 2 cut inside every token, while 4096 holds every table case here in one piece.
  // Each must give what the single-piece read gives.
  for (const size_t size : {size_t{1}, size_t{2}, size_t{7}, size_t{64}, size_t{4096}}) {
    SCOPED_TRACE("pieces of " + std::to_string(size));
    auto read = inPieces(input, size);
    // Success or failure must match first; only then are the values or the texts compared.
    ASSERT_EQ(read.has_value(), whole.has_value()) << (read ? "" : read.error().Text());
    if (whole) {
      // Outline equality covers both the version and the routes.
      EXPECT_EQ(*read, *whole);
    } else {
      EXPECT_EQ(read.error().Text(), whole.error().Text());
    }
  }
}

void expectSame(std::string_view input) {
  auto doc = Parse(input);
  // A single Read of the whole input, which is the reference the piecewise reads are held to.
  auto outline = ParseOutline(input);
  expectPiecesAgree(input, outline);
  // On a mismatch the message shows the error of whichever side failed: if Parse succeeded, it was
  // the outline.
  ASSERT_EQ(outline.has_value(), doc.has_value())
      << (doc ? "outline: " + outline.error().Text() : "parse: " + doc.error().Text());
  if (!doc) {
    // Error texts must match word for word, byte offsets included.
    EXPECT_EQ(outline.error().Text(), doc.error().Text());
    return;
  }
  EXPECT_EQ(outline->Version, (*doc)->Version);
  EXPECT_EQ(routesOf(*outline), routesOf(**doc));
}

TEST(Outline, AgreesWithParse) {
  // deep is 1001 levels, one past the limit of 1000 that both decoders use. nested is the root
  // object plus 998 arrays, 999 levels, just inside that limit.
  const std::string deep = std::string(1001, '[') + std::string(1001, ']');
  const std::string nested = "{\"a\":" + std::string(998, '[') + std::string(998, ']') + "}";
  struct Case {
    const char* name;
    std::string input;
  };
  // There are three groups: failures, wrong tokens that must fail at the same byte whatever the
  // cut, and documents whose version and routes must match.
  const Case cases[] = {
      // Failures.
      {"not JSON", "openapi: 3.0.3"},
      {"empty", ""},
      {"trailing garbage", R"({"openapi":"3.0.3"} ])"},
      {"trailing garbage after a line", "{}\n\n  x"},
      {"a second document", "{} {}"},
      {"cut short", R"({"paths":{"/a":{"get":{"operationId":"x)"},
      {"cut inside a number", R"({"info":{"version":"1"},"x":12)"},
      {"number out of range", R"({"info":{"x":-1e999}})"},
      {"number out of range in a path item", R"({"paths":{"/a":{"get":{"x":[1e400]}}}})"},
      {"too deep", deep},
      {"array", "[]"},
      {"string", R"("x")"},
      {"number", "3"},
      {"boolean", "false"},
      {"operationId twice under different paths",
       R"({"paths":{"/a":{"get":{"operationId":"getUser"}},"/b":{"post":{"operationId":"getUser"}}}})"},
      {"operationId twice in one path item",
       R"({"paths":{"/a":{"get":{"operationId":"x"},"delete":{"operationId":"x"}}}})"},
      {"operationId twice, the first spelled last",
       R"({"paths":{"/x":{"get":{"operationId":5,"operationId":"a"}},"/y":{"get":{"operationId":"a"}}}})"},
      // Wrong tokens, which the library reads otherwise when a piece ends in or near them.
      {"a misspelt literal", R"({"a":nul})"},
      {"a misspelt literal at the top", "nlul"},
      {"a misspelt true", R"({"a":[trux]})"},
      {"a misspelt false, then five bytes", R"({"a":[ for]})"},
      {"a misspelt false, then four bytes", R"({"a":for]})"},
      {"a bad escape digit", R"({"info":{"version":"\uG123, and more than enough after it"}})"},
      {"a bad escape digit near the end", R"({"x":"\u12G4"})"},
      {"a number with no digits after its point", R"({"a":[-12.e5, 1, 2, 3, 4, 5, 6, 7, 8]})"},
      {"false cut short by a blank", R"({"a":fals })"},
      {"a literal run on", R"({"a":nullnull})"},
      {"a high surrogate before an escape that is none", R"({"info":{"version":"\uD800\u0041"}})"},
      {"a high surrogate before a letter", R"({"info":{"version":"\uDBFFx"}})"},
      {"a high surrogate before another", R"({"x\uD800\uD800\uDC00":1})"},
      // Documents.
      {"null", " null "},
      {"white space after the document", "{\"info\":{\"version\":\"1\"}} \r\n\t "},
      {"empty object", "{}"},
      {"deep but within the limit", nested},
      {"big integers and exact fractions", R"({"x":123456789012345678901234567890,"y":0.1})"},
      {"members of the wrong type", R"({"info":"8.10.0","paths":[],"components":[]})"},
      {"version not a string", R"({"info":{"version":8.1}})"},
      {"version", R"({"info":{"version":"8.10.0"}})"},
      {"version with a surrogate pair and escapes",
       R"({"info":{"version":"8\uD83D\uDE00\n\u00e9\"\\"}})"},
      {"version with invalid UTF-8", "{\"info\":{\"version\":\"8.\xff\"}}"},
      {"escaped keys", R"({"in\u0066o":{"version":"v"},"paths":{"\/adm\/x":{"g\u0065t":{}}}})"},
      {"last info wins", R"({"info":{"version":"1"},"info":{}})"},
      {"info replaced by a number", R"({"info":{"version":"1"},"info":5})"},
      {"last version wins", R"({"info":{"version":"1","version":2}})"},
      {"last version wins, a string", R"({"info":{"version":2,"version":"3"}})"},
      {"version an object or an array", R"({"info":{"version":{"a":"b"},"x":{"version":["y"]}}})"},
      {"path item not an object", R"({"paths":{"/a":"x","/b":{"get":{}},"/c":null}})"},
      {"only the five methods are operations",
       R"({"paths":{"/x":{"head":{},"options":{},"trace":{},"GET":{},"summary":"s","parameters":[],"get":{}}}})"},
      {"method member not an object", R"({"paths":{"/x":{"get":"no","put":[],"post":{}}}})"},
      {"sorted by path then method",
       R"({"paths":{"/adm/users/{id}":{"get":{},"delete":{},"patch":{}},
                     "/adm/users":{"post":{},"get":{}},"/a":{"put":{}},"/B":{"get":{}}}})"},
      {"last of a repeated path wins", R"({"paths":{"/x":{"get":{}},"/x":{"put":{}}}})"},
      {"repeated path replaced by a string", R"({"paths":{"/x":{"get":{}},"/x":"s"}})"},
      {"repeated method replaced", R"({"paths":{"/x":{"get":{},"get":"s","put":{},"put":{}}}})"},
      {"last paths wins", R"({"paths":{"/a":{"get":{}}},"paths":{"/b":{"put":{}}}})"},
      {"paths replaced by an array", R"({"paths":{"/a":{"get":{}}},"paths":[]})"},
      {"paths replaced by null", R"({"paths":{"/a":{"get":{}}},"paths":null})"},
      {"a replaced operation's id is gone",
       R"({"paths":{"/x":{"get":{"operationId":"a"},"get":{}},"/y":{"get":{"operationId":"a"}}}})"},
      {"an id replaced by a number is gone",
       R"({"paths":{"/x":{"get":{"operationId":"a","operationId":5}},"/y":{"get":{"operationId":"a"}}}})"},
      {"an id replaced by an object is gone",
       R"({"paths":{"/x":{"get":{"operationId":"a","operationId":{"b":1}}},"/y":{"get":{"operationId":"a"}}}})"},
      {"empty ids never clash",
       R"({"paths":{"/x":{"get":{"operationId":""}},"/y":{"get":{"operationId":""}}}})"},
      {"paths and versions nested elsewhere do not count",
       R"({"info":{"paths":{"/z":{"get":{}}}},"x":{"paths":{"/q":{"get":{}}},"info":{"version":"9"}},
          "paths":{"/p":{"get":{"responses":{"200":{"content":{"paths":{"/r":{"put":{}}}}}}}}}})"},
  };
  // Each case is checked whole against Parse and in every piece size against the whole.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectSame(c.input);
  }
}

TEST(Outline, ThePinnedDocument) {
  // The pinned document must pass the same agreement check as the table cases.
  expectSame(PinnedJSON());
  // The address is taken twice, so a second build would show up as a different object.
  const Outline* outline = &PinnedOutline();
  EXPECT_EQ(outline, &PinnedOutline()) << "made once";
  // The compiled-in outline is generated; it must be the document's own.
  auto read = ParseOutline(PinnedJSON());
  ASSERT_TRUE(read.has_value()) << read.error().Text();
  // The compiled-in outline must equal the one parsed from the pinned JSON at run time.
  EXPECT_TRUE(*outline == *read)
      << "src/spec/pinned_outline.inc is stale: cmake --build <build dir> --target regen_catalog";
  auto doc = Load();
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(outline->Version, (*doc)->Version);
  // One route per operation: equal sizes mean no method and path pair is lost or doubled.
  ASSERT_EQ(outline->Routes.size(), (*doc)->Operations().size());
  for (const Operation& op : (*doc)->Operations()) {
    EXPECT_TRUE(outline->Has(op.Method, op.Path)) << op.Method << " " << op.Path;
    // Has upper-cases the method before its binary search, so "get" must find a GET route; other
    // methods are passed as they stand.
    const std::string lower = op.Method == "GET" ? "get" : op.Method;
    EXPECT_TRUE(outline->Has(lower, op.Path));
  }
  // The search is exact, so a path with one more character after a template is not found.
  EXPECT_FALSE(outline->Has("GET", "/adm/users/{userId}x"));
  // HEAD is not one of the five methods the outline keeps, so it is never a route.
  EXPECT_FALSE(outline->Has("HEAD", (*doc)->Operations()[0].Path));
}

TEST(Outline, Planes) {
  // "/admx" begins with neither "/sa/" nor "/adm/", so its plane is empty.
  const Outline::Route sa{"/sa/x", "GET"}, adm{"/adm/x", "GET"}, none{"/admx", "GET"};
  EXPECT_EQ(sa.Plane(), "sa");
  EXPECT_EQ(adm.Plane(), "adm");
  EXPECT_EQ(none.Plane(), "");
}

}  // namespace
}  // namespace spec
