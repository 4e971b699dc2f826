// The route table over the pinned document: what the console does for each operation,
// and which template a request path meets.
#include "sandbox/routes.h"

#include <gtest/gtest.h>

#include "sandbox/testing.h"

namespace sandbox {
namespace {

// All tests share the one route table that testing::PinnedRoutes builds over the pinned document.
const Routes& routes() {
  return testing::PinnedRoutes();
}

TEST(Routes, EveryOperationHasOne) {
  // This is the exact operation count of the pinned document, so adding or removing an operation
  // there changes this number.
  EXPECT_EQ(routes().All().size(), 327u);
  size_t withArea = 0;
  for (const auto& r : routes().All()) {
    withArea += !r->area.empty();
    // The SuperAdmin plane has no permission areas, while more than 100 Admin routes do.
    EXPECT_TRUE(r->plane != "sa" || r->area.empty())
        << r->op->ID << ": the SuperAdmin API has no areas";
  }
  EXPECT_GT(withArea, 100u);
}

// Each case checks the shape, the success status and the target template. Items, documents and
// service actions on an object have a target, while lists, creates and clears have none.
TEST(Routes, ShapesFollowWhatTheDescriptionSays) {
  struct Case {
    std::string id;
    Shape shape;
    int status;
    std::string target;
  };
  const std::vector<Case> cases = {
      {"admListUsers", Shape::List, 200, ""},
      {"admCreateUser", Shape::Create, 201, ""},
      {"admGetUser", Shape::Read, 200, "/adm/users/{id}"},
      {"admReplaceUser", Shape::Replace, 200, "/adm/users/{id}"},
      {"admUpdateUser", Shape::Update, 200, "/adm/users/{id}"},
      {"admDeleteUser", Shape::Remove, 204, "/adm/users/{id}"},
      {"admTerminateAllSessions", Shape::Clear, 200, ""},
      {"admGetSiteConfig", Shape::Read, 200, "/adm/srvconfig"},
      {"admUpdateSiteConfig", Shape::Update, 200, "/adm/srvconfig"},
      {"admApplySiteConfigMode", Shape::Action, 200, "/adm/srvconfig"},
      {"saStartVsite", Shape::Action, 202, "/sa/vsites/{id}"},
      {"admCloneUser", Shape::Action, 201, "/adm/users/{id}"},
      {"saLeaveCluster", Shape::Action, 202, ""},
      {"admGetTokenScope", Shape::TokenScope, 200, ""},
      {"saGetEventCatalog", Shape::EventCatalog, 200, ""},
      {"getOpenAPISpec", Shape::OpenAPI, 200, ""},
      {"startSSOSignIn", Shape::Action, 302, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const Route* r = routes().ByID(c.id);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(ShapeName(r->shape), ShapeName(c.shape));
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->target, c.target);
  }
  // The PATCH of a user supports dry runs and If-Match but not Idempotency-Key, while the create
  // does honour that key.
  const Route* update = routes().ByID("admUpdateUser");
  EXPECT_TRUE(update->dryRun && update->ifMatch && !update->idempotency && update->changes);
  EXPECT_EQ(update->area, "Users");
  EXPECT_EQ(update->objectType, "user");
  EXPECT_EQ(update->collection->keyField, "id");
  EXPECT_EQ(update->collection->idPrefix, "u-");
  EXPECT_TRUE(routes().ByID("admCreateUser")->idempotency);
  // A GET can count as a change when it is a service action, such as starting a virtual site.
  EXPECT_TRUE(routes().ByID("saStartVsite")->changes) << "a GET that is a service action";
  EXPECT_FALSE(routes().ByID("admGetUser")->changes);
  EXPECT_TRUE(routes().ByID("getOpenAPISpec")->isPublic);
  EXPECT_EQ(routes().ByID("admExportUsers")->answerType, "text/csv");
  // The key field comes from the collection, so secrets are keyed by name rather than by id.
  EXPECT_EQ(routes().CollectionAt("/adm/secrets")->keyField, "name");
}

TEST(Routes, FindPrefersLiteralSegmentsAndReportsTheMethods) {
  struct Case {
    std::string method, path, wantID;
    std::map<std::string, std::string> wantParams;
  };
  // A literal segment beats a placeholder only when its template has the method. GET on
  // "/sa/ha/nodes/self" therefore falls back to the {id} template, and methods match regardless of
  // case.
  const std::vector<Case> cases = {
      {"DELETE", "/sa/ha/nodes/self", "saLeaveCluster", {}},
      {"DELETE", "/sa/ha/nodes/node-b", "saRemoveClusterNode", {{"id", "node-b"}}},
      {"GET", "/sa/ha/nodes/self", "saGetClusterNode", {{"id", "self"}}},
      {"GET", "/adm/users/export", "admExportUsers", {}},
      {"get",
       "/adm/users/u-1/pubkeys/k-2",
       "admGetUserPublicKey",
       {{"id", "u-1"}, {"keyID", "k-2"}}},
      {"GET",
       "/sa/vsites/a b/n/node-a/start",
       "saStartVsiteOnNode",
       {{"id", "a b"}, {"nodeid", "node-a"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    auto m = routes().Find(c.method, SplitPath(c.path));
    ASSERT_TRUE(m && m->route);
    EXPECT_EQ(m->route->op->ID, c.wantID);
    EXPECT_EQ(m->params, c.wantParams);
  }
  // A path that meets no template at all, including one with an extra segment, gives nullopt.
  EXPECT_FALSE(routes().Find("GET", SplitPath("/adm/nothing")));
  EXPECT_FALSE(routes().Find("GET", SplitPath("/adm/users/u-1/pubkeys/k-2/more")));
  std::vector<std::string> allowed;
  // When the template exists but lacks the method, the route is null and `allowed` lists the
  // template's methods in sorted order.
  auto m = routes().Find("PUT", SplitPath("/adm/users"), &allowed);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->route, nullptr);
  EXPECT_EQ(allowed, (std::vector<std::string>{"GET", "POST"}));
}

TEST(SplitPath, IgnoresRepeatedSlashes) {
  // Empty segments from doubled or trailing slashes are dropped, and JoinSegments rebuilds a
  // template from a prefix of the segments.
  EXPECT_EQ(SplitPath("//adm//users/"), (std::vector<std::string>{"adm", "users"}));
  EXPECT_EQ(JoinSegments({"adm", "users", "u-1"}, 2), "/adm/users");
  EXPECT_TRUE(IsPlaceholder("{id}"));
  EXPECT_FALSE(IsPlaceholder("id}"));
}

}  // namespace
}  // namespace sandbox
