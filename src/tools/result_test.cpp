/*
 * Checks result shaping by exact text: each test builds its own responses, envelopes or errors and
 * compares what resultFromResponse, marshal, cutList, jsonResult and errorResult return against
 * literal JSON or against a second path. The cut is held to a reference bisection that marshals
 * whole envelopes, and the streamed path for long answers is held to the text the whole tree
 * gives. The tests share no state.
 */
#include "tools/result.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "utilz/json.h"

namespace tools {
namespace {

namespace json = boost::json;

// Headers are added in the order given, so the cases can repeat a name or use any letter case.
client::Response response(int status, std::vector<std::pair<std::string, std::string>> headers,
                          std::string body) {
  client::Response r;
  r.Status = status;
  for (auto& [k, v] : headers) r.Header.Add(k, v);
  r.Body = std::move(body);
  return r;
}

std::string textOf(const mcp::CallToolResult& r) {
  // Exactly one content item is expected. On none, an empty string comes back so the test reports
  // the failure and goes on instead of indexing an empty vector.
  EXPECT_EQ(r.content.size(), 1u);
  return r.content.empty() ? "" : r.content[0].text;
}

// Body map keys come out sorted while envelope members keep their field order. A total of 0 is
// still written because Total is present. The replay and dry-run marks count only when the header
// is exactly "true", so "TRUE", "yes" and "false" leave them out.
TEST(ResultFromResponse, EnvelopeMembersOrderAndOmission) {
  struct Case {
    std::string name;
    client::Response in;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"created: location and object id, body keys sorted, html kept",
       response(201, {{"Location", "/adm/users/7"}, {"X-ObjectID", "7"}},
                R"({"name":"<a&b>","id":7})"),
       R"({"status":201,"body":{"id":7,"name":"<a&b>"},"location":"/adm/users/7","objectId":"7"})"},
      {"no content", response(204, {}, ""), R"({"status":204})"},
      {"blank body is no body", response(200, {}, " \n "), R"({"status":200})"},
      {"total of zero is written", response(200, {{"X-Total-Count", "0"}}, "[]"),
       R"({"status":200,"body":[],"total":0})"},
      {"total not a number", response(200, {{"X-Total-Count", "many"}}, "[]"),
       R"({"status":200,"body":[]})"},
      {"all headers, names in any case",
       response(200,
                {{"etag", "\"v3\""},
                 {"x-total-count", "12"},
                 {"LOCATION", "/x"},
                 {"x-objectid", "9"},
                 {"idempotency-replayed", "true"},
                 {"X-DRY-RUN", "true"}},
                "{}"),
       R"({"status":200,"body":{},"etag":"\"v3\"","total":12,"location":"/x","objectId":"9","replayed":true,"dryRun":true})"},
      {"replay mark compared with case", response(200, {{"Idempotency-Replayed", "TRUE"}}, ""),
       R"({"status":200})"},
      {"replay mark yes", response(200, {{"Idempotency-Replayed", "yes"}}, ""),
       R"({"status":200})"},
      {"dry run mark false", response(200, {{"X-Dry-Run", "false"}}, ""), R"({"status":200})"},
      {"plain text body becomes a string", response(200, {}, "all good"),
       R"({"status":200,"body":"all good"})"},
      {"numbers as ECMAScript writes them", response(200, {}, "[1e21,0.0000001,2.50,1e20]"),
       R"({"status":200,"body":[1e+21,1e-7,2.5,100000000000000000000]})"},
      {"nested maps sorted too", response(200, {}, R"({"b":{"z":1,"a":2},"a":[{"y":1,"x":2}]})"),
       R"({"status":200,"body":{"a":[{"x":2,"y":1}],"b":{"a":2,"z":1}}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = resultFromResponse(c.in);
    EXPECT_FALSE(got.isError);
    EXPECT_EQ(textOf(got), c.want);
  }
}

// The bad double sits inside an array inside an object, so the check has to recurse through both
// kinds before it finds it.
TEST(Marshal, ValuesJSONCannotCarryFail) {
  struct Case {
    std::string name;
    double d;
  };
  const std::vector<Case> cases = {
      {"NaN", std::numeric_limits<double>::quiet_NaN()},
      {"infinity", std::numeric_limits<double>::infinity()},
      {"minus infinity", -std::numeric_limits<double>::infinity()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const json::value nested = json::object{{"a", json::array{1, c.d}}};
    EXPECT_FALSE(marshal(nested).has_value());
    envelope e{.Status = 200, .Body = nested};
    EXPECT_FALSE(marshal(e).has_value());
    const auto r = jsonResult(e);
    EXPECT_TRUE(r.isError);
    // rfind with position 0 matches only at the start, so this checks that the text begins with
    // the prefix.
    EXPECT_EQ(textOf(r).rfind("encoding the result: ", 0), 0u) << textOf(r);
  }
  // "<", ">" and "&" stay as they are; only the line feed is escaped.
  auto text = marshal(json::value(json::object{{"k", "a<b>&c\n"}}));
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, "{\"k\":\"a<b>&c\\n\"}");  // compact, no final line feed
}

// The bisection over whole encodings, as the cut is defined: the reference that the
// single-pass cut must agree with.
std::string bisect(const json::array& items, const envelope& e) {
  // lo is the largest count known to fit, starting at 0, and hi is the largest still possible.
  const int64_t n = static_cast<int64_t>(items.size());
  int64_t lo = 0, hi = n;
  std::optional<std::string> remembered;
  while (lo < hi) {
    // Rounding mid up makes lo = mid always move, so the loop ends. For n = 5: mid 3 fits, so lo =
    // 3; then mid 4 is over, so hi = 3 and the loop stops at 3.
    const int64_t mid = (lo + hi + 1) / 2;
    envelope t = e;
    t.Body = json::array(items.begin(), items.begin() + mid);
    t.Truncated = truncation{mid, n, std::string(kCutHint)};
    auto text = marshal(t);
    // A failure to encode counts as too large, which matches listText stopping at the first
    // unencodable item.
    if (!text || text->size() > kAnswerLimit) {
      hi = mid - 1;
    } else {
      lo = mid;
      remembered = std::move(*text);
    }
  }
  // lo only grows on a fit, so the text remembered last is the one for the final lo.
  if (remembered) return *remembered;
  // No count fitted, so the envelope goes out without a body and with the item-too-large hint.
  envelope t = e;
  t.Body.reset();
  t.Truncated = truncation{0, n, std::string(kItemTooLargeHint)};
  return *marshal(t);
}

json::array objects(size_t n, size_t pad) {
  json::array a;
  for (size_t i = 0; i < n; ++i) {
    // The pad length varies with i % 37, so items differ in size and the cut does not land on an
    // even stride.
    a.push_back(json::object{
        {"id", i}, {"name", "user" + std::to_string(i)}, {"pad", std::string(pad + i % 37, 'x')}});
  }
  return a;
}

TEST(CutList, AgreesWithTheBisection) {
  struct Case {
    std::string name;
    json::array items;
    envelope e;
    int64_t wantReturned;  // -1: at least one and fewer than all
  };
  // 3000 small objects would all fit, so the NaN at index 1500 alone decides the cut, giving 1500.
  json::array withNaN = objects(3000, 100);
  withNaN[1500].as_object()["bad"] = std::numeric_limits<double>::quiet_NaN();
  json::array hugeFirst = objects(5, 10);
  // A pad of kAnswerLimit bytes makes that item alone overflow the limit.
  hugeFirst[0].as_object()["pad"] = std::string(kAnswerLimit, 'y');
  json::array hugeLater = objects(5, 10);
  hugeLater[2].as_object()["pad"] = std::string(kAnswerLimit, 'y');
  // A first item whose cut envelope is exactly the limit long, and one byte longer.
  envelope probe{
      .Status = 200, .Body = json::array{""}, .Truncated = truncation{1, 2, std::string(kCutHint)}};
  // The probe text with an empty string plus room bytes is exactly kAnswerLimit long. A 'z' needs
  // no escape, so each one adds exactly one byte, and "of" is 2 to match the two-item arrays
  // below.
  const size_t room = kAnswerLimit - marshal(probe)->size();
  const json::array atLimit{json::value(std::string(room, 'z')), "tail"};
  const json::array overLimit{json::value(std::string(room + 1, 'z')), "tail"};
  // Every optional member is set, so the cut must carry the whole tail through unchanged.
  const envelope headers{.Status = 200,
                         .ETag = "\"e1\"",
                         .Total = 99999,
                         .Location = "/adm/users",
                         .ObjectID = "42",
                         .Replayed = true,
                         .DryRun = true};
  const std::vector<Case> cases = {
      {"10,000 objects of about 2 MB", objects(10000, 160), {.Status = 200, .Total = 10000}, -1},
      {"other members kept", objects(8000, 100), headers, -1},
      {"an item that cannot be encoded ends the prefix", withNaN, {.Status = 200}, 1500},
      {"first item alone too large", hugeFirst, headers, 0},
      {"a later item too large", hugeLater, {.Status = 200}, 2},
      {"a first item that fills the limit exactly", atLimit, {.Status = 200}, 1},
      {"a first item one byte over", overLimit, {.Status = 200}, 0},
      {"everything fits", objects(10, 5), {.Status = 200}, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string got = cutList(c.items, c.e);
    // The text must match the reference exactly, not just in its count.
    EXPECT_EQ(got, bisect(c.items, c.e));
    EXPECT_LE(got.size(), kAnswerLimit);
    auto parsed = utilz::ParseJSON(got);
    ASSERT_TRUE(parsed.has_value());
    const auto& t = parsed->at("truncated").as_object();
    EXPECT_EQ(t.at("of").as_int64(), static_cast<int64_t>(c.items.size()));
    const int64_t returned = t.at("returned").as_int64();
    if (c.wantReturned >= 0) {
      EXPECT_EQ(returned, c.wantReturned);
    } else {
      EXPECT_GT(returned, 0);
      EXPECT_LT(returned, static_cast<int64_t>(c.items.size()));
    }
    // With nothing returned there must be no body, and the hint changes to the one for an
    // oversized item.
    if (returned == 0) {
      EXPECT_FALSE(parsed->as_object().contains("body"));
      EXPECT_EQ(t.at("hint").as_string(), kItemTooLargeHint);
    } else {
      EXPECT_EQ(parsed->at("body").as_array().size(), static_cast<size_t>(returned));
      EXPECT_EQ(t.at("hint").as_string(), kCutHint);
    }
  }
}

TEST(JSONResult, OnlyListBodiesAreCut) {
  json::object big;
  // 1000 keys of 1 KiB each give a body of about 1 MB that is not a list, so it must go out whole,
  // over the limit.
  for (int i = 0; i < 1000; ++i) big["k" + std::to_string(i)] = std::string(1024, 'o');
  const json::array list = objects(4000, 200);
  struct Case {
    std::string name;
    envelope e;
    bool wantCut;
  };
  const std::vector<Case> cases = {
      {"object body of 1 MB goes out whole", {.Status = 200, .Body = big}, false},
      {"string body of 1 MB goes out whole",
       {.Status = 200, .Body = json::value(std::string(1 << 20, 's'))},
       false},
      {"list body over the limit is cut", {.Status = 200, .Body = list}, true},
      {"small list stays", {.Status = 200, .Body = objects(3, 1)}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = jsonResult(c.e);
    EXPECT_FALSE(r.isError);
    const std::string text = textOf(r);
    if (c.wantCut) {
      EXPECT_EQ(text, cutList(c.e.Body->as_array(), c.e));
    } else {
      EXPECT_EQ(text, *marshal(c.e));
    }
  }
  // A generic value is never cut.
  const json::value plain = list;
  EXPECT_EQ(textOf(jsonResult(plain)), *marshal(plain));
  EXPECT_GT(textOf(jsonResult(plain)).size(), kAnswerLimit);
}

// Long answers take a road of their own (the list read item by item, cut while it is
// read); whatever the body, the text must be the one the whole tree gives.
TEST(ResultFromResponse, LongAnswersGiveTheTextOfTheWholeTree) {
  auto items = [](int n, int pad) {
    std::string out = "[";
    for (int i = 0; i < n; ++i) {
      if (i > 0) out += ",";
      // Each n is written as i.50, which exercises exact decimal reading and a trailing zero that
      // compact output drops.
      out += R"({"id":"u-)" + std::to_string(i) + R"(","n":)" + std::to_string(i) +
             R"(.50,"pad":")" + std::string(static_cast<size_t>(pad), 'p') + R"("})";
    }
    return out + "]";
  };
  // 300 spaces per item puts the raw body over the limit while the compact text fits, so the
  // streamed path must give the whole list.
  std::string pretty = "[\n";
  for (int i = 0; i < 2000; ++i)
    pretty += std::string(300, ' ') + "{\"i\": " + std::to_string(i) + "},\n";
  // The final {} follows the last comma, keeping the array valid.
  pretty += "  {}\n]";
  // 1500 nested arrays go past the parser depth of 1000. Padding with spaces pushes the body over
  // the limit so the streamed path is tried and must give way.
  std::string deep(1500, '[');
  deep += std::string(1500, ']');
  const std::string big = items(5000, 200);
  const struct {
    const char* name;
    std::string body;
  } cases[] = {
      {"a list cut", big},
      {"a list cut, with a header total", big},
      {"a pretty printed list that fits once compact", pretty},
      {"a list whose first item is over the limit",
       "[{\"pad\":\"" + std::string(600 << 10, 'x') + "\"}, 1]"},
      {"a long string", "\"" + std::string(600 << 10, 's') + "\""},
      {"an object holding a long list", "{\"items\":" + big + "}"},
      {"a list of lists", "[" + big + "," + big + "]"},
      {"repeated keys keep the last", items(4000, 150).insert(1, R"({"a":1,"a":2},)")},
      {"numbers with exponents and fractions",
       "[" + std::string("1e2,0.1,-0,12345678901234567890,1.0000000000000001,") +
           items(4000, 150).substr(1)},
      {"a number out of range", "[1e999," + items(4000, 150).substr(1)},
      {"not JSON after the list", big + " x"},
      {"a list cut short", big.substr(0, big.size() - 10)},
      {"nested deeper than the parser takes", deep + std::string(600 << 10, ' ')},
      {"invalid UTF-8 in an item", "[\"\xff\xfe\"," + items(4000, 150).substr(1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only a body over the limit takes the streamed path. A shorter one would compare the
    // whole-tree path with itself.
    ASSERT_GT(c.body.size(), kAnswerLimit);
    std::vector<std::pair<std::string, std::string>> headers = {
        {"Content-Type", "application/json"}};
    if (std::string_view(c.name).ends_with("header total"))
      headers.emplace_back("X-Total-Count", "9000");
    const client::Response r = response(200, headers, c.body);
    const auto streamed = resultFromResponse(r);
    const auto whole = jsonResult(envelopeOf(r));
    EXPECT_EQ(streamed.isError, whole.isError);
    const std::string got = textOf(streamed), want = textOf(whole);
    // Sizes are compared first, and only 200 bytes of each text are printed, so a mismatch does
    // not dump half a megabyte.
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want) << got.substr(0, 200) << "\n" << want.substr(0, 200);
  }
}

utilz::Error apiError(int status) {
  client::APIError e;
  e.Status = status;
  e.Code = "some.code";
  e.Message = "refused <here>";
  // The params keys are given as z then a, so the expected text shows them sorted. The message and
  // field error carry "<" and "&" to check they are left unescaped.
  e.Params = json::object{{"z", 1}, {"a", "x"}};
  e.Errors = {client::FieldError{"email", "invalid", "bad & wrong", json::object{{"max", 3}}}};
  return client::MakeError(std::move(e));
}

TEST(ErrorResult, Texts) {
  const std::string apiJSON =
      R"({"status":%d,"code":"some.code","message":"refused <here>","params":{"a":"x","z":1},"errors":[{"field":"email","code":"invalid","message":"bad & wrong","params":{"max":3}}]})";
  auto withStatus = [&](int s) {
    std::string t = apiJSON;
    // The %d placeholder is swapped for the status so one template serves every case.
    t.replace(t.find("%d"), 2, std::to_string(s));
    return t;
  };
  struct Case {
    std::string name;
    utilz::Error err;
    std::string want;
  };
  // The 412 case is wrapped, so the refusal must be found through the wrapping. The transport case
  // must show only the cause, without the method or the URL.
  const std::vector<Case> cases = {
      {"404 has no hint", apiError(404), "{\"error\":" + withStatus(404) + "}"},
      {"401 hint", apiError(401),
       "{\"error\":" + withStatus(401) + ",\"hint\":\"" + std::string(kHint401) + "\"}"},
      {"403 hint", apiError(403),
       "{\"error\":" + withStatus(403) + ",\"hint\":\"" + std::string(kHint403) + "\"}"},
      {"412 hint, found through a wrapping error",
       utilz::Error::Wrap("updating the user", apiError(412)),
       "{\"error\":" + withStatus(412) + ",\"hint\":\"" + std::string(kHint412) + "\"}"},
      {"bare refusal", client::MakeError(client::APIError{.Status = 500}),
       R"({"error":{"status":500}})"},
      {"transport error shows only its cause",
       utilz::Error::Wrap("calling", client::MakeError(client::TransportError{
                                         "GET", "https://h:6443/api/v1/adm/users",
                                         utilz::Error("context deadline exceeded")})),
       "the server could not be reached: context deadline exceeded"},
      {"other errors as they are", utilz::Error("the argument id is required"),
       "the argument id is required"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = errorResult(c.err);
    EXPECT_TRUE(r.isError);
    EXPECT_EQ(textOf(r), c.want);
  }
}

}  // namespace
}  // namespace tools
