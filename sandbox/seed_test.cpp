// The seeded data: credible, and valid against the schemas the console answers with, so
// that what the program reads it could write back.
#include "sandbox/seed.h"

#include <gtest/gtest.h>

#include <set>

#include "sandbox/testing.h"
#include "sandbox/validate.h"

namespace sandbox {
namespace {

using testing::Answer;

class SeedTest : public testing::ConsoleTest {};

// For each collection, checks the item count a fresh console answers with, that every item
// validates against the collection's item schema, and that the key fields are distinct; the 120
// users match the SeedSettings default for the first site.
TEST_F(SeedTest, SeededItemsAreValidObjectsWithUniqueKeys) {
  struct Case {
    std::string path, token;
    size_t want;
  };
  const std::vector<Case> cases = {
      {"/adm/users?limit=1000", "admin", 120},
      {"/adm/vfs", "admin", 6},
      {"/adm/script", "admin", 5},
      {"/adm/webhooks", "admin", 3},
      {"/adm/sessions", "admin", 12},
      {"/adm/notifications", "admin", 5},
      {"/adm/certs", "admin", 3},
      {"/sa/vsites", "sa", 3},
      {"/sa/ha/nodes", "sa", 3},
      {"/sa/webhooks", "sa", 3},
  };
  const Schemas& schemas = testing::PinnedRoutes().schemas();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Answer a = Call("GET", c.path, c.token);
    ASSERT_EQ(a.status(), 200);
    ASSERT_EQ(a.body.as_array().size(), c.want);
    // The query is dropped before matching the route, so "/adm/users?limit=1000" is looked up as
    // "/adm/users".
    const std::string bare = c.path.substr(0, c.path.find('?'));
    auto m = testing::PinnedRoutes().Find("GET", SplitPath(bare));
    const Collection& col = *m->route->collection;
    // Duplicate keys collapse in the set, so the size check below passes only when every key is
    // distinct.
    std::set<std::string> keys;
    for (const auto& item : a.body.as_array()) {
      keys.insert(std::string(item.at(col.keyField).as_string()));
      auto violations = Validate(schemas, *col.itemSchema, item);
      // gtest streams the message only on failure, so violations[0] is read only when the list is
      // non-empty.
      EXPECT_TRUE(violations.empty()) << violations[0].path << " in " << utilz::WriteJSON(item);
    }
    EXPECT_EQ(keys.size(), c.want);
  }
}

// Every collection and document that no path placeholder leads to, as a fresh console
// answers it, validates against the schema its route answers with.
TEST_F(SeedTest, EveryTopLevelListAndDocumentIsValid) {
  const Schemas& schemas = testing::PinnedRoutes().schemas();
  size_t checked = 0;
  for (const auto& r : testing::PinnedRoutes().All()) {
    // Only parameter-free GET routes are called, because a placeholder path would need a concrete
    // value to answer.
    if (r->op->Method != "GET" || r->op->Path.find('{') != std::string::npos) continue;
    if (r->shape != Shape::List && r->shape != Shape::Read) continue;
    if (r->tokenAccess == "forbidden" || !r->answerSchema) continue;
    SCOPED_TRACE(r->op->Path);
    // The plane picks the token: "adm" routes use "admin", every other plane uses "sa".
    Answer a = Call("GET", r->op->Path, r->plane == "adm" ? "admin" : "sa");
    ASSERT_EQ(a.status(), 200) << a.wire.body;
    auto violations = Validate(schemas, *r->answerSchema, a.body);
    EXPECT_TRUE(violations.empty()) << violations[0].path << " in " << a.wire.body.substr(0, 300);
    ++checked;
  }
  // The lower bound catches filters that would quietly skip most routes and leave the loop proving
  // little.
  EXPECT_GT(checked, 80u);
}

TEST_F(SeedTest, TheDemoTokensSiteAndItsUsersHangTogether) {
  Answer sites = Call("GET", "/sa/vsites", "sa");
  std::vector<std::string> ids;
  for (const auto& s : sites.body.as_array()) ids.emplace_back(s.at("id").as_string());
  EXPECT_EQ(ids, SeedVsites());
  // seed.h promises the demo tokens use the first seeded site; here it is checked against
  // DemoTokens()[1].
  EXPECT_EQ(ids[0], DemoTokens()[1].vsite);
  std::set<std::string> vfs;
  const Answer vfsList = Call("GET", "/adm/vfs", "admin");
  for (const auto& v : vfsList.body.as_array()) vfs.insert(std::string(v.at("id").as_string()));
  const Answer users = Call("GET", "/adm/users?limit=1000", "admin");
  for (const auto& u : users.body.as_array()) {
    // Every user's home must name the id of a seeded virtual file system.
    EXPECT_TRUE(vfs.count(std::string(u.at("home").as_string()))) << "a user's home exists";
  }
}

// Builds two consoles directly, outside the fixture, and calls Handle with the full "/api/v1"
// target and a Bearer header; equal seeds must yield the same first five user ids, and different
// seeds different ones.
TEST(Seed, TheSameSeedMakesTheSameData) {
  auto users = [](uint64_t seed) {
    ConsoleOptions o = testing::DefaultOptions();
    o.seed = seed;
    Console c(testing::PinnedRoutes(), o);
    WireRequest req;
    req.method = "GET";
    req.target = "/api/v1/adm/users?limit=5";
    req.headers.emplace("Authorization", "Bearer admin");
    auto body = *utilz::ParseJSON(c.Handle(req).body);
    std::string ids;
    for (const auto& u : body.as_array()) ids += std::string(u.at("id").as_string()) + " ";
    return ids;
  };
  EXPECT_EQ(users(1), users(1));
  EXPECT_NE(users(1), users(2));
}

}  // namespace
}  // namespace sandbox
