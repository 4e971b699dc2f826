/*
 * Tests CheckDrift against a fake transport whose /openapi.json answer each test sets. The answers
 * are the pinned description, edited copies of it, or bodies that are not a description. The tests
 * check which rows are kept and in what order, what Missing and Unknown hold, and that the request
 * is sent without a token. Any failure to fetch or parse must look like "not published" and leave
 * every row in place.
 */
#include "tools/drift.h"

#include <gtest/gtest.h>

#include <mutex>

#include "spec/spec.h"
#include "testsupport/fake_transport.h"
#include "tools/def.h"
#include "utilz/json.h"

namespace tools {
namespace {

using namespace std::chrono_literals;
namespace json = boost::json;

// A console whose /openapi.json answers what the test sets, recording whether the request
// carried a token.
struct Console {
  Console() {
    fake->SetScript([this](const testsupport::Sent& s) {
      std::lock_guard lock(mu);
      // Other routes answer 404 and are not counted, so `requests` counts only description
      // fetches.
      if (s.route != "/openapi.json") return testsupport::Answer{404, {}, "{}"};
      ++requests;
      // This is overwritten on each request, so it reflects the latest one.
      sawAuthorization = !s.noAuth;
      testsupport::Answer a{status, {}, body};
      // The Location header gives the 302 case a real target, so that case shows a redirect answer
      // still counts as not published.
      if (status == 302) a.headers = {{"Location", "https://elsewhere.example/"}};
      return a;
    });
  }
  void answer(int s, std::string b) {
    std::lock_guard lock(mu);
    status = s;
    body = std::move(b);
  }
  std::pair<Drift, std::vector<tooldef::ToolDef>> check(std::vector<tooldef::ToolDef> rows) {
    return CheckDrift(utilz::Context::Background(), *fake, std::move(rows));
  }

  std::shared_ptr<testsupport::FakeTransport> fake = std::make_shared<testsupport::FakeTransport>();
  // Guards status, body, requests and sawAuthorization, which the script reads and answer()
  // writes.
  std::mutex mu;
  int status = 200;
  std::string body;
  int requests = 0;
  bool sawAuthorization = false;
};

std::vector<std::string> names(const std::vector<tooldef::ToolDef>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.Name);
  return out;
}

// The pinned description changed by `edit`, as a server of another release may serve it.
std::string pinnedWith(const std::function<void(json::object& paths)>& edit) {
  // value() throws if the pinned text fails to parse, and that fails the test.
  json::value doc = utilz::ParseJSON(spec::PinnedJSON()).value();
  edit(doc.as_object()["paths"].as_object());
  return json::serialize(doc);
}

json::object operation(std::string_view id) {
  // The smallest operation entry the edits add: an operationId and an empty responses object.
  return json::object{{"operationId", id}, {"responses", json::object{}}};
}

// Each case sets one answer and must leave the drift at its defaults with every row kept, a
// duplicated operationId included.
TEST(CheckDrift, AnythingButADescriptionCountsAsNotPublished) {
  const struct {
    const char* name;
    int status;
    std::string body;
  } cases[] = {
      {"serveOpenApi off", 404, R"({"message":"not found"})"},
      {"server error", 500, "{}"},
      {"not JSON", 200, "<html>hello</html>"},
      {"empty body", 200, ""},
      {"a redirect elsewhere", 302, ""},
      {"an array", 200, "[]"},
      {"operationId used twice", 200,
       R"({"paths":{"/adm/a":{"get":{"operationId":"x"}},"/adm/b":{"get":{"operationId":"x"}}}})"},
  };
  Console console;
  const auto rows = ForPlane("adm");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    console.answer(c.status, c.body);
    // check takes the rows by value, so the same rows are copied into each case.
    auto [drift, kept] = console.check(rows);
    EXPECT_FALSE(drift.Published);
    EXPECT_EQ(drift.ServerVersion, "");
    EXPECT_TRUE(drift.Missing.empty());
    EXPECT_EQ(drift.Unknown, 0);
    EXPECT_EQ(names(kept), names(rows));
  }
}

TEST(CheckDrift, NoAnswerCountsAsNotPublished) {
  testsupport::FakeTransport unreachable([](const testsupport::Sent&) {
    // Every request fails at the transport, so no response exists.
    return testsupport::Answer{.transportError = "connection refused"};
  });
  const auto rows = ForPlane("sa");
  auto [drift, kept] = CheckDrift(utilz::Context::Background(), unreachable, rows);
  EXPECT_FALSE(drift.Published);
  EXPECT_EQ(names(kept), names(rows));

  // The deadline passing before an answer: the same.
  Console console;
  console.answer(200, std::string(spec::PinnedJSON()));
  // A zero timeout has passed before the request is made, even though the console would serve a
  // valid description.
  auto expired = utilz::Context::WithTimeout(utilz::Context::Background(), 0ms);
  auto [late, lateKept] = CheckDrift(expired.ctx, *console.fake, rows);
  expired.cancel();
  EXPECT_FALSE(late.Published);
  EXPECT_EQ(names(lateKept), names(rows));
}

TEST(CheckDrift, ThePinnedDescriptionMatchesAndIsAskedForWithoutToken) {
  Console console;
  console.answer(200, std::string(spec::PinnedJSON()));
  for (const char* plane : {"adm", "sa"}) {
    SCOPED_TRACE(plane);
    const auto rows = ForPlane(plane);
    auto [drift, kept] = console.check(rows);
    EXPECT_TRUE(drift.Published);
    // The version comes from the served pinned description itself.
    EXPECT_EQ(drift.ServerVersion, "8.10.0");
    EXPECT_TRUE(drift.Missing.empty());
    EXPECT_TRUE(drift.MissingList().empty());
    EXPECT_EQ(drift.Unknown, 0);
    EXPECT_EQ(names(kept), names(rows));
  }
  // Two checks made two description requests, and the latest one carried no token.
  EXPECT_EQ(console.requests, 2);
  EXPECT_FALSE(console.sawAuthorization);
}

TEST(CheckDrift, AnEmptyDescriptionWithholdsEveryRow) {
  Console console;
  // Both bodies parse as a description with no routes and no version, so the check is published
  // but every adm row is withheld.
  for (const char* body : {"null", "{}"}) {
    SCOPED_TRACE(body);
    console.answer(200, body);
    const auto rows = ForPlane("adm");
    auto [drift, kept] = console.check(rows);
    EXPECT_TRUE(drift.Published);
    EXPECT_EQ(drift.ServerVersion, "");
    EXPECT_TRUE(kept.empty());
    EXPECT_EQ(drift.Missing.size(), rows.size());
    // For example, create_user is withheld with its catalog route as the value.
    EXPECT_EQ(drift.Missing.at("create_user"), "POST /adm/users");
    EXPECT_EQ(drift.Unknown, 0);
  }
}

TEST(CheckDrift, RoutesAreComparedOneByOne) {
  const struct {
    const char* name;
    std::function<void(json::object&)> edit;
    std::vector<std::string> missing;  // MissingList
    int64_t unknown;
  } cases[] = {
      {"one route gone",
       [](json::object& p) { p["/adm/users"].as_object().erase("post"); },
       {"create_user (POST /adm/users)"},
       0},
      {"two routes gone, listed in byte order",
       [](json::object& p) {
         // The patch route is erased first, yet MissingList still puts create_user first because
         // it sorts the texts.
         p["/adm/users/{id}"].as_object().erase("patch");
         p["/adm/users"].as_object().erase("post");
       },
       {"create_user (POST /adm/users)", "update_user (PATCH /adm/users/{id})"},
       0},
      {"an extra operation of the other plane",
       [](json::object& p) {
         // Only adm rows are checked here, yet an extra /sa operation counts, because Unknown
         // covers every planed route the server serves.
         p["/sa/frobnicate"] = json::object{{"get", operation("frob")}};
       },
       {},
       1},
      {"an extra operation of this plane",
       [](json::object& p) { p["/adm/users"].as_object()["put"] = operation("replaceAllUsers"); },
       {},
       1},
      {"an extra operation outside both planes",
       [](json::object& p) {
         // /health has no plane, so it adds nothing to Unknown.
         p["/health"] = json::object{{"get", operation("health")}};
       },
       {},
       0},
      {"a placeholder renamed",
       [](json::object& p) {
         // The item is copied before erase, because erase invalidates the reference p[] returned.
         // Routes are compared as text, so {userID} hides the row's {id} route and counts as one
         // unknown route.
         json::value item = p["/adm/users/{id}/stats"];
         p.erase("/adm/users/{id}/stats");
         p["/adm/users/{userID}/stats"] = item;
       },
       {"get_user_stats (GET /adm/users/{id}/stats)"},
       1},
  };
  Console console;
  const auto rows = ForPlane("adm");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    console.answer(200, pinnedWith(c.edit));
    auto [drift, kept] = console.check(rows);
    EXPECT_TRUE(drift.Published);
    EXPECT_EQ(drift.ServerVersion, "8.10.0");
    EXPECT_EQ(drift.MissingList(), c.missing);
    EXPECT_EQ(drift.Unknown, c.unknown);
    // Every row is either kept or withheld, never both and never dropped.
    EXPECT_EQ(kept.size() + c.missing.size(), rows.size());
    // The rows kept stay in catalog order.
    std::vector<std::string> expect;
    for (const auto& r : rows) {
      // The expected list is built by filtering the rows in catalog order, which checks that kept
      // rows keep their relative order.
      if (!drift.Missing.contains(r.Name)) expect.push_back(r.Name);
    }
    EXPECT_EQ(names(kept), expect);
  }
}

}  // namespace
}  // namespace tools
