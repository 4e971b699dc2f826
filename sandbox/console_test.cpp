// The console as the program meets it: who may call what, the scope record, paging,
// the write contract (dry runs, entity tags, idempotency keys, validation), the openapi
// switch, the event catalog, and the refusals of malformed requests.
#include "sandbox/console.h"

#include <gtest/gtest.h>

#include <set>

#include "sandbox/embedded.h"
#include "sandbox/testing.h"
#include "sandbox/validate.h"
#include "spec/spec.h"

namespace sandbox {
namespace {

using testing::Answer;
using testing::ConsoleTest;
namespace json = boost::json;

// Wraps a string as a json::value so the EXPECT_EQ comparisons below compare like with like.
json::value str(const std::string& s) {
  return json::string(s);
}

// ---------------------------------------------------------------------------------------

class AccessTest : public ConsoleTest {};

// Each case names a token of the test fixture, the call it makes, and the status, message code and
// messageParams of the refusal; an empty wantParams stands both for no messageParams and for an
// empty object.
TEST_F(AccessTest, RefusalsFollowTheTokenAndTheRoute) {
  struct Case {
    std::string name, token, method, path;
    int want;
    std::string wantCode;
    json::object wantParams;
  };
  // The read-only cases show the read-only refusal comes before the others: a change to a route
  // with no area and a service action are both refused as readOnly, not as scope or service-action
  // refusals.
  const std::vector<Case> cases = {
      {"no token", "", "GET", "/adm/users", 401, "webrest.auth.required", {}},
      {"unknown token", "bvat_nobody", "GET", "/adm/users", 401, "webrest.auth.tokenInvalid", {}},
      {"revoked token", "revoked", "GET", "/adm/users", 401, "webrest.auth.tokenRevoked", {}},
      {"expired token",
       "expired",
       "GET",
       "/adm/users",
       401,
       "webrest.auth.tokenExpired",
       {{"expiresAt", "2001-02-03T04:05:06Z"}}},
      {"SuperAdmin token on the Admin API",
       "sa",
       "GET",
       "/adm/users",
       401,
       "webrest.auth.tokenWrongPlane",
       {{"plane", "sa"}}},
      {"Admin token on the SuperAdmin API",
       "admin",
       "GET",
       "/sa/vsites",
       401,
       "webrest.auth.tokenWrongPlane",
       {{"plane", "admin"}}},
      {"route closed to tokens",
       "admin",
       "GET",
       "/adm/automation-tokens",
       403,
       "webrest.token.routeForbidden",
       {}},
      {"area to view only, a change",
       "users-view",
       "DELETE",
       "/adm/users/u-none",
       403,
       "webrest.token.scopeDenied",
       {{"access", "edit"}, {"area", "Users"}}},
      {"area not held, a read",
       "users-view",
       "GET",
       "/adm/vfs",
       403,
       "webrest.token.scopeDenied",
       {{"access", "view"}, {"area", "VFS"}}},
      {"read-only token, a create",
       "readonly",
       "POST",
       "/adm/users",
       403,
       "webrest.token.readOnly",
       {}},
      {"read-only token, a change without area",
       "readonly",
       "PATCH",
       "/adm/notifications/ack",
       403,
       "webrest.token.readOnly",
       {}},
      {"read-only token, a service action",
       "readonly",
       "DELETE",
       "/adm/sessions",
       403,
       "webrest.token.readOnly",
       {}},
      {"without service actions",
       "no-service",
       "DELETE",
       "/adm/sessions",
       403,
       "webrest.token.serviceActionsDenied",
       {}},
      {"SuperAdmin without service actions",
       "sa-plain",
       "GET",
       "/sa/vsites/partners/start",
       403,
       "webrest.token.serviceActionsDenied",
       {}},
      {"service action needs the area's edit right",
       "users-edit",
       "DELETE",
       "/adm/sessions",
       403,
       "webrest.token.serviceActionsDenied",
       {}},
  };
  // SCOPED_TRACE names the failing case, since every case shares the same expectations.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Answer a = Call(c.method, c.path, c.token);
    EXPECT_EQ(a.status(), c.want);
    EXPECT_EQ(a.code(), c.wantCode);
    const json::value* params = a.obj().if_contains("messageParams");
    // An absent messageParams is compared as an empty object, so a refusal without parameters
    // passes only when wantParams is empty.
    EXPECT_EQ(params ? params->as_object() : json::object(), c.wantParams);
    // Every refusal body carries a message and the requestId, whatever its code.
    EXPECT_TRUE(a.obj().contains("message"));
    EXPECT_TRUE(a.obj().contains("requestId"));
  }
}

// Calls each token may make; a service action answers 202 on the SuperAdmin API and 200 on the
// Admin one.
TEST_F(AccessTest, AllowedCallsGoThrough) {
  struct Case {
    std::string name, token, method, path;
    int want;
  };
  const std::vector<Case> cases = {
      {"edit implies view", "users-edit", "GET", "/adm/users", 200},
      {"view of the area", "users-view", "GET", "/adm/users", 200},
      {"read-only token reads", "readonly", "GET", "/adm/vfs", 200},
      {"a route without area needs none", "users-view", "GET", "/adm/info", 200},
      {"the token's own scope", "users-view", "GET", "/adm/automation-tokens/self", 200},
      {"SuperAdmin service action", "sa", "GET", "/sa/vsites/partners/start", 202},
      {"Admin service action", "admin", "DELETE", "/adm/sessions", 200},
      {"public route without token", "", "GET", "/version", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Call(c.method, c.path, c.token).status(), c.want);
  }
}

TEST_F(AccessTest, TheScopeRouteAnswersTheTokenAsTheConsoleEnforcesIt) {
  // The scope record of a read-only token: it views every permission area and edits none.
  Answer a = Call("GET", "/adm/automation-tokens/self", "readonly");
  ASSERT_EQ(a.status(), 200);
  EXPECT_EQ(a.obj().at("tokenId"), "at_readonly");
  EXPECT_EQ(a.obj().at("plane"), "admin");
  EXPECT_EQ(a.obj().at("vsite"), "ftp-eu");
  EXPECT_EQ(a.obj().at("owner"), "alice");
  EXPECT_EQ(a.obj().at("readOnly"), true);
  EXPECT_EQ(a.obj().at("view").as_array().size(), PermissionAreas().size());
  EXPECT_EQ(a.obj().at("edit"), json::array()) << "a read-only token edits nothing";
  EXPECT_EQ(a.obj().at("expiresAt"), nullptr);

  // A SuperAdmin token has no virtual site (the empty string) and views no Admin areas.
  Answer sa = Call("GET", "/sa/automation-tokens/self", "sa");
  ASSERT_EQ(sa.status(), 200);
  EXPECT_EQ(sa.obj().at("plane"), "sa");
  EXPECT_EQ(sa.obj().at("vsite"), "");
  EXPECT_EQ(sa.obj().at("serviceActions"), true);
  EXPECT_EQ(sa.obj().at("view"), json::array());

  // An Admin token on the SuperAdmin scope route gets the wrong-plane 401 like any other route of
  // that plane.
  EXPECT_EQ(Call("GET", "/sa/automation-tokens/self", "admin").status(), 401);
}

// ---------------------------------------------------------------------------------------

class PagingTest : public ConsoleTest {};

// The fixture seeds 120 users. The default limit is 100; offset 115 with limit 10 leaves only 115
// to 119, five items; the total header stays 120 on every page.
TEST_F(PagingTest, ListsAnswerAPageAndTheTotal) {
  struct Case {
    std::string name, query;
    size_t wantItems;
  };
  const std::vector<Case> cases = {
      {"the default limit", "", 100},
      {"a page", "?limit=10&offset=20", 10},
      {"the last page is short", "?limit=10&offset=115", 5},
      {"an offset past the end", "?offset=500", 0},
      {"the largest limit", "?limit=1000", 120},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Answer a = Call("GET", "/adm/users" + c.query, "admin");
    ASSERT_EQ(a.status(), 200);
    EXPECT_EQ(a.body.as_array().size(), c.wantItems);
    EXPECT_EQ(a.header("X-Total-Count"), "120");
  }
}

// The default order is ascending by name, and desc is its exact reverse; with unique names, the
// reversed comparison cannot pass by ties.
TEST_F(PagingTest, OrderSortsByNameBothWays) {
  std::vector<std::string> asc, desc;
  const Answer list1 = Call("GET", "/adm/users?limit=1000", "admin");
  for (const auto& u : list1.body.as_array()) {
    asc.emplace_back(u.at("name").as_string());
  }
  const Answer list2 = Call("GET", "/adm/users?limit=1000&order=desc", "admin");
  for (const auto& u : list2.body.as_array()) {
    desc.emplace_back(u.at("name").as_string());
  }
  ASSERT_EQ(asc.size(), 120u);
  EXPECT_TRUE(std::is_sorted(asc.begin(), asc.end()));
  EXPECT_TRUE(std::equal(asc.begin(), asc.end(), desc.rbegin()));
  EXPECT_EQ(std::set<std::string>(asc.begin(), asc.end()).size(), 120u) << "names are unique";
}

// limit must be a whole number from 1 to 1000, offset at least 0, and order a known word; the
// refusal echoes the raw parameter text as name and value.
TEST_F(PagingTest, BadPagingParametersAreRefusedByName) {
  struct Case {
    std::string query, name, value;
  };
  const std::vector<Case> cases = {
      {"?limit=0", "limit", "0"},     {"?limit=1001", "limit", "1001"},
      {"?limit=ten", "limit", "ten"}, {"?offset=-1", "offset", "-1"},
      {"?order=up", "order", "up"},   {"?limit=1.5", "limit", "1.5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    Answer a = Call("GET", "/adm/users" + c.query, "admin");
    EXPECT_EQ(a.status(), 400);
    EXPECT_EQ(a.code(), "webrest.request.parameterInvalid");
    EXPECT_EQ(a.obj().at("messageParams"), (json::object{{"name", c.name}, {"value", c.value}}));
  }
}

// A list route without paging parameters answers every item, and the total header still counts
// them.
TEST_F(PagingTest, AListWithoutPagingAnswersEverything) {
  Answer a = Call("GET", "/sa/ha/nodes", "sa");
  ASSERT_EQ(a.status(), 200);
  EXPECT_EQ(a.body.as_array().size(), 3u);
  EXPECT_EQ(a.header("X-Total-Count"), "3");
}

// ---------------------------------------------------------------------------------------

class WriteContractTest : public ConsoleTest {
 protected:
  // Finds the seeded user named bob by listing every user; an empty id makes the test's ASSERT
  // fail instead of calling a wrong path.
  std::string bob() {
    const Answer list3 = Call("GET", "/adm/users?limit=1000", "admin");
    for (const auto& u : list3.body.as_array()) {
      if (u.at("name") == "bob") return std::string(u.at("id").as_string());
    }
    return "";
  }
};

// A dry run answers a report, not the object: valid, the action, the object's type and id, no
// errors, the merged result and the members it would change, as slash paths.
TEST_F(WriteContractTest, ADryRunTellsWhatTheWriteWouldDoAndStoresNothing) {
  const std::string id = bob();
  ASSERT_FALSE(id.empty());
  Answer before = Call("GET", "/adm/users/" + id, "admin");
  Answer dry = Call("PATCH", "/adm/users/" + id + "?dryRun=true", "admin",
                    R"({"displayName":"Robert Berg","enabled":false})");
  ASSERT_EQ(dry.status(), 200);
  EXPECT_EQ(dry.header("X-Dry-Run"), "true");
  EXPECT_EQ(dry.obj().at("valid"), true);
  EXPECT_EQ(dry.obj().at("dryRun"), true);
  EXPECT_EQ(dry.obj().at("action"), "update");
  EXPECT_EQ(dry.obj().at("objectType"), "user");
  EXPECT_EQ(dry.obj().at("objectId"), str(id));
  EXPECT_EQ(dry.obj().at("errors"), json::array());
  EXPECT_EQ(dry.obj().at("result").at("displayName"), "Robert Berg");
  std::set<std::string> changed;
  for (const auto& ch : dry.obj().at("changes").as_array())
    changed.insert(std::string(ch.at("path").as_string()));
  EXPECT_TRUE(changed.count("/displayName"));
  EXPECT_TRUE(changed.count("/enabled"));

  // Both body and entity tag are unchanged, so the dry run bumped no revision.
  Answer after = Call("GET", "/adm/users/" + id, "admin");
  EXPECT_EQ(after.body, before.body) << "a dry run persists nothing";
  EXPECT_EQ(after.header("ETag"), before.header("ETag"));
}

// An invalid write in a dry run is still a 200, with valid false and the errors; only the email is
// refused here, and the total staying 120 shows nothing was created.
TEST_F(WriteContractTest, ADryRunOfAnInvalidWriteIsAnsweredWith200AndTheErrors) {
  Answer dry =
      Call("POST", "/adm/users?dryRun=true", "admin", R"({"name":"bad name","email":"nope"})");
  ASSERT_EQ(dry.status(), 200);
  EXPECT_EQ(dry.header("X-Dry-Run"), "true");
  EXPECT_EQ(dry.obj().at("valid"), false);
  EXPECT_EQ(dry.obj().at("action"), "create");
  const auto& errors = dry.obj().at("errors").as_array();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].at("code"), "model.user.email.invalid");
  EXPECT_EQ(errors[0].at("data"), "email");
  EXPECT_EQ(errors[0].at("humanReadable"),
            "The email address nope is not valid; notifications and invitations go there");
  EXPECT_EQ(Call("GET", "/adm/users", "admin").header("X-Total-Count"), "120");
}

// The tag is a quoted string. A PATCH with the current tag succeeds and answers a new one, which a
// later GET repeats.
TEST_F(WriteContractTest, TheEntityTagGuardsChanges) {
  const std::string id = bob();
  Answer read = Call("GET", "/adm/users/" + id, "admin");
  const std::string tag = read.header("ETag");
  ASSERT_TRUE(tag.size() > 2 && tag.front() == '"' && tag.back() == '"') << tag;

  Answer changed = Call("PATCH", "/adm/users/" + id, "admin", R"({"displayName":"Bob B."})",
                        {{"If-Match", tag}});
  ASSERT_EQ(changed.status(), 200);
  EXPECT_EQ(changed.obj().at("displayName"), "Bob B.");
  const std::string newTag = changed.header("ETag");
  EXPECT_NE(newTag, tag) << "every change makes a new tag";
  EXPECT_EQ(Call("GET", "/adm/users/" + id, "admin").header("ETag"), newTag);

  // The first tag is now stale: the change is refused with 412 and the stored name stays as the
  // first PATCH left it.
  Answer stale =
      Call("PATCH", "/adm/users/" + id, "admin", R"({"displayName":"Again"})", {{"If-Match", tag}});
  EXPECT_EQ(stale.status(), 412);
  EXPECT_EQ(stale.code(), "webrest.request.preconditionFailed");
  EXPECT_EQ(stale.obj().at("message"), "The resource changed since it was read");
  EXPECT_EQ(Call("GET", "/adm/users/" + id, "admin").obj().at("displayName"), "Bob B.");

  // "*" matches any current tag; an unquoted value is malformed (400), not merely stale (412).
  EXPECT_EQ(Call("PATCH", "/adm/users/" + id, "admin", R"({"enabled":true})", {{"If-Match", "*"}})
                .status(),
            200);
  Answer bad =
      Call("PATCH", "/adm/users/" + id, "admin", R"({"enabled":true})", {{"If-Match", "abc"}});
  EXPECT_EQ(bad.status(), 400);
  EXPECT_EQ(bad.code(), "webrest.request.etagInvalid");
  // DELETE is guarded the same way; the first tag is two changes old.
  EXPECT_EQ(Call("DELETE", "/adm/users/" + id, "admin", "", {{"If-Match", tag}}).status(), 412);
}

TEST_F(WriteContractTest, AStaleTagShowsInTheDryRunAsAnError) {
  const std::string id = bob();
  const std::string tag = Call("GET", "/adm/users/" + id, "admin").header("ETag");
  // The change through the control channel bumps the revision behind the program's back, making
  // the tag read above stale.
  ASSERT_TRUE(
      console_.ChangeObject("ftp-eu", "/adm/users/" + id, {{"description", "changed elsewhere"}}));
  Answer dry = Call("PATCH", "/adm/users/" + id + "?dryRun=true", "admin", R"({"enabled":false})",
                    {{"If-Match", tag}});
  // The dry run reports the stale tag as its first error, with 200, instead of the 412 a real
  // write gets.
  ASSERT_EQ(dry.status(), 200);
  EXPECT_EQ(dry.obj().at("valid"), false);
  EXPECT_EQ(dry.obj().at("errors").as_array()[0].at("code"), "webrest.request.preconditionFailed");
}

// The first create answers 201 with the new key in X-ObjectID and Location, the schema's defaults
// and the server's own members, and no replay header.
TEST_F(WriteContractTest, AnIdempotencyKeyReplaysTheStoredAnswer) {
  const std::string body = R"({"name":"zed","email":"zed@example.com"})";
  Answer first = Call("POST", "/adm/users", "admin", body, {{"Idempotency-Key", "k-1"}});
  ASSERT_EQ(first.status(), 201);
  const std::string id = first.header("X-ObjectID");
  EXPECT_EQ(first.header("Location"), "/api/v1/adm/users/" + id);
  EXPECT_EQ(first.obj().at("id"), str(id));
  EXPECT_EQ(first.obj().at("name"), "zed");
  EXPECT_EQ(first.obj().at("enabled"), true) << "the schema's default";
  EXPECT_EQ(first.obj().at("source"), "local");
  EXPECT_TRUE(first.obj().contains("createdAt"));
  EXPECT_EQ(first.header("Idempotency-Replayed"), "");

  // The same key with the same members in another order replays: the body is compared as JSON, not
  // as bytes. The replay has the first id and body, and the total shows one user created.
  Answer again = Call("POST", "/adm/users", "admin", R"({"email":"zed@example.com", "name":"zed"})",
                      {{"Idempotency-Key", "k-1"}});
  EXPECT_EQ(again.status(), 201);
  EXPECT_EQ(again.header("Idempotency-Replayed"), "true");
  EXPECT_EQ(again.header("X-ObjectID"), id);
  EXPECT_EQ(again.body, first.body);
  EXPECT_EQ(Call("GET", "/adm/users", "admin").header("X-Total-Count"), "121") << "created once";

  // The same key with another body is a conflict, not a second create.
  Answer reused =
      Call("POST", "/adm/users", "admin", R"({"name":"other"})", {{"Idempotency-Key", "k-1"}});
  EXPECT_EQ(reused.status(), 409);
  EXPECT_EQ(reused.code(), "webrest.request.idempotencyKeyReused");

  // A key of 256 characters is too long and refused before anything is stored.
  Answer invalid =
      Call("POST", "/adm/users", "admin", body, {{"Idempotency-Key", std::string(256, 'k')}});
  EXPECT_EQ(invalid.status(), 400);
  EXPECT_EQ(invalid.code(), "webrest.request.idempotencyKeyInvalid");

  Answer fresh =
      Call("POST", "/adm/users", "admin", R"({"name":"zed2"})", {{"Idempotency-Key", "k-2"}});
  EXPECT_EQ(fresh.status(), 201);
  EXPECT_NE(fresh.header("X-ObjectID"), id);
}

// Each case lists the expected errors in order as code, data path and params. Codes follow the
// model's field and rule, and a rule without a code of its own falls back to parameterInvalid; the
// data path is dotted, with [i] for an array index.
TEST_F(WriteContractTest, ABodyThatBreaksTheSchemaIsRefusedFieldByField) {
  struct Case {
    std::string name, body;
    std::vector<std::tuple<std::string, std::string, json::object>> want;  // code, data, params
  };
  const std::vector<Case> cases = {
      {"missing required name",
       R"({"email":"x@example.com"})",
       {{"model.user.name.required", "name", {}}}},
      {"name too long",
       R"({"name":")" + std::string(129, 'n') + R"("})",
       {{"model.user.name.tooLong", "name", {{"max", 128}}}}},
      {"wrong type and bad email",
       R"({"name":5,"email":"x"})",
       {{"model.user.name.invalid", "name", {{"name", "5"}}},
        {"model.user.email.invalid", "email", {{"value", "x"}}}}},
      {"unknown member",
       R"({"name":"ok","colour":"red"})",
       {{"webrest.request.fieldUnknown", "colour", {{"field", "colour"}}}}},
      {"nested member out of range",
       R"({"name":"ok","limits":{"maxSessions":5000}})",
       {{"model.user.limits.maxSessions.outOfRange",
         "limits.maxSessions",
         {{"min", 0}, {"max", 1000}}}}},
      {"nested member of the wrong type, no code of its own",
       R"({"name":"ok","limits":{"maxSessions":"many"}})",
       {{"webrest.request.parameterInvalid",
         "limits.maxSessions",
         {{"name", "limits.maxSessions"}, {"value", "many"}}}}},
      {"a value outside the enum, no code of its own",
       R"({"name":"ok","auth":{"methods":["telepathy"]}})",
       {{"webrest.request.parameterInvalid",
         "auth.methods[0]",
         {{"name", "auth.methods[0]"}, {"value", "telepathy"}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Answer a = Call("POST", "/adm/users", "admin", c.body);
    EXPECT_EQ(a.status(), 400);
    EXPECT_EQ(a.code(), "webrest.request.validationFailed");
    // messageParams holds the number of errors, which equals the number of entries in the errors
    // array.
    EXPECT_EQ(a.obj().at("messageParams"), (json::object{{"count", c.want.size()}}));
    const auto& errors = a.obj().at("errors").as_array();
    ASSERT_EQ(errors.size(), c.want.size());
    for (size_t i = 0; i < errors.size(); ++i) {
      const auto& [code, data, params] = c.want[i];
      EXPECT_EQ(errors[i].at("code"), str(code));
      EXPECT_EQ(errors[i].at("data"), str(data));
      // An empty params in a case leaves the error's params unchecked.
      if (!params.empty()) {
        EXPECT_EQ(errors[i].at("params"), params);
      }
      EXPECT_TRUE(errors[i].at("humanReadable").is_string());
    }
  }
  // No refused body created a user.
  EXPECT_EQ(Call("GET", "/adm/users", "admin").header("X-Total-Count"), "120");
}

// Malformed JSON, a missing body, another media type, JSON that is no object, a dry run where the
// route has none and a dryRun that is not a boolean each get their own status and code.
TEST_F(WriteContractTest, BodiesThatAreNotJSONOrMissingAreRefused) {
  struct Case {
    std::string name, method, path, body;
    std::map<std::string, std::string> headers;
    int want;
    std::string wantCode;
  };
  const std::vector<Case> cases = {
      {"not JSON", "POST", "/adm/users", "{name:", {}, 400, "webrest.request.bodyInvalid"},
      {"no body where one is required",
       "POST",
       "/adm/users",
       "",
       {},
       400,
       "webrest.request.bodyRequired"},
      {"another media type",
       "POST",
       "/adm/users",
       "name=x",
       {{"Content-Type", "text/plain"}},
       415,
       "webrest.request.unsupportedMediaType"},
      {"JSON that is not an object",
       "POST",
       "/adm/users",
       "[1,2]",
       {},
       400,
       "webrest.request.validationFailed"},
      {"a dry run where the route has none",
       "POST",
       "/adm/users/u-x/unlock?dryRun=true",
       "",
       {},
       400,
       "webrest.request.dryRunUnsupported"},
      {"dryRun that is not a boolean",
       "POST",
       "/adm/users?dryRun=yes",
       "{}",
       {},
       400,
       "webrest.request.parameterInvalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Answer a = Call(c.method, c.path, "admin", c.body, c.headers);
    EXPECT_EQ(a.status(), c.want);
    EXPECT_EQ(a.code(), c.wantCode);
  }
}

TEST_F(WriteContractTest, AnUpdateIsCheckedWithTheObjectItLeaves) {
  // Each member is fine on its own; together the local storage lacks its root path.
  Answer a = Call("PATCH", "/adm/vfs/vfs-archive", "admin",
                  R"({"kind":"local","config":{"kind":"local"}})");
  // Each member is valid alone; the merged object fails, so validation sees the object the update
  // would leave, and the refused update stores nothing.
  EXPECT_EQ(a.status(), 400);
  EXPECT_EQ(a.code(), "webrest.request.validationFailed");
  EXPECT_EQ(Call("GET", "/adm/vfs/vfs-archive", "admin").obj().at("kind"), "s3");
  // A merge into a nested member keeps the rest of config, so the merged storage stays valid.
  EXPECT_EQ(
      Call("PATCH", "/adm/vfs/vfs-home", "admin", R"({"config":{"rootPath":"/srv/new"}})").status(),
      200);
}

// PUT replaces the object: the body's id is ignored, createdAt is kept from the stored object, and
// a member the body leaves out is gone.
TEST_F(WriteContractTest, ReplaceKeepsWhatOnlyTheServerWrites) {
  const std::string id = bob();
  Answer before = Call("GET", "/adm/users/" + id, "admin");
  Answer put = Call("PUT", "/adm/users/" + id, "admin",
                    R"({"name":"bob","id":"u-forged","displayName":"B"})");
  ASSERT_EQ(put.status(), 200);
  EXPECT_EQ(put.obj().at("id"), str(id)) << "a readOnly member of the body is ignored";
  EXPECT_EQ(put.obj().at("createdAt"), before.obj().at("createdAt"));
  EXPECT_EQ(put.obj().at("displayName"), "B");
  EXPECT_FALSE(put.obj().contains("email")) << "a replacement drops what it leaves out";
}

// A taken name is a 409 on create and the first error of a dry run; a PATCH is refused only when
// another object holds the name, since the object's own key is left out of the check.
TEST_F(WriteContractTest, NamesAreUniqueWhereTheOperationSaysSo) {
  Answer taken = Call("POST", "/adm/users", "admin", R"({"name":"bob"})");
  EXPECT_EQ(taken.status(), 409);
  EXPECT_EQ(taken.code(), "webrest.user.nameTaken");
  Answer dry = Call("POST", "/adm/users?dryRun=true", "admin", R"({"name":"bob"})");
  EXPECT_EQ(dry.obj().at("valid"), false);
  EXPECT_EQ(dry.obj().at("errors").as_array()[0].at("code"), "webrest.user.nameTaken");
  const std::string carol = [&] {
    const Answer list4 = Call("GET", "/adm/users?limit=1000", "admin");
    for (const auto& u : list4.body.as_array()) {
      if (u.at("name") == "carol") return std::string(u.at("id").as_string());
    }
    return std::string();
  }();
  EXPECT_EQ(Call("PATCH", "/adm/users/" + carol, "admin", R"({"name":"bob"})").status(), 409);
  EXPECT_EQ(Call("PATCH", "/adm/users/" + carol, "admin", R"({"name":"carol"})").status(), 200)
      << "an object keeps its own name";
}

// The dry run of a delete has a null result and removes nothing, not even what hangs below.
TEST_F(WriteContractTest, DeleteHasADryRunThenRemovesTheObjectAndWhatHangsBelowIt) {
  const std::string id = bob();
  Answer dry = Call("DELETE", "/adm/users/" + id + "?dryRun=true", "admin");
  ASSERT_EQ(dry.status(), 200);
  EXPECT_EQ(dry.obj().at("action"), "delete");
  EXPECT_EQ(dry.obj().at("result"), nullptr);
  EXPECT_EQ(Call("GET", "/adm/users/" + id, "admin").status(), 200);
  EXPECT_EQ(Call("GET", "/adm/users/" + id + "/pubkeys", "admin").status(), 200);

  // The real delete answers 204 with an empty body, and the item's nested collection answers the
  // parent's not-found code.
  Answer gone = Call("DELETE", "/adm/users/" + id, "admin");
  EXPECT_EQ(gone.status(), 204);
  EXPECT_EQ(gone.wire.body, "");
  Answer missing = Call("GET", "/adm/users/" + id, "admin");
  EXPECT_EQ(missing.status(), 404);
  EXPECT_EQ(missing.code(), "webrest.user.notFound");
  EXPECT_EQ(missing.obj().at("messageParams"), (json::object{{"id", id}}));
  Answer below = Call("GET", "/adm/users/" + id + "/pubkeys", "admin");
  EXPECT_EQ(below.status(), 404);
  EXPECT_EQ(below.code(), "webrest.user.notFound");
}

// The virtual site's configuration is a single document: a PATCH merges, so the name stays.
TEST_F(WriteContractTest, ADocumentHasATagAndMerges) {
  Answer read = Call("GET", "/adm/srvconfig", "admin");
  ASSERT_EQ(read.status(), 200);
  EXPECT_EQ(read.obj().at("name"), "ftp-eu");
  Answer changed = Call("PATCH", "/adm/srvconfig", "admin", R"({"timezone":"UTC"})",
                        {{"If-Match", read.header("ETag")}});
  ASSERT_EQ(changed.status(), 200);
  EXPECT_EQ(changed.obj().at("timezone"), "UTC");
  EXPECT_EQ(changed.obj().at("name"), "ftp-eu");
  // The mode route takes no body and checks If-Match against the configuration's tag; the tag read
  // before the timezone change is stale, so it fails with 412.
  Answer mode =
      Call("PATCH", "/adm/srvconfig/hisec", "admin", "", {{"If-Match", read.header("ETag")}});
  EXPECT_EQ(mode.status(), 412) << "the mode applies to the configuration read before";
  Answer applied =
      Call("PATCH", "/adm/srvconfig/hisec", "admin", "", {{"If-Match", changed.header("ETag")}});
  ASSERT_EQ(applied.status(), 200);
  EXPECT_EQ(applied.obj().at("mode"), "hisec");
  // An unknown mode is a 404 of its own, and both the timezone and the applied mode persist.
  Answer unknown = Call("PATCH", "/adm/srvconfig/lax", "admin");
  EXPECT_EQ(unknown.status(), 404);
  EXPECT_EQ(unknown.code(), "webrest.srvconfig.modeUnknown");
  EXPECT_EQ(Call("GET", "/adm/srvconfig", "admin").obj().at("mode"), "hisec");
  EXPECT_EQ(Call("GET", "/adm/srvconfig", "admin").obj().at("timezone"), "UTC");
}

// ---------------------------------------------------------------------------------------

class ActionTest : public ConsoleTest {};

// The start action runs on GET and answers 202; starting a running site is a 409, stop puts it
// back to stopped, and an unknown site is a 404.
TEST_F(ActionTest, AStartedSiteIsRunning) {
  Answer start = Call("GET", "/sa/vsites/partners/start", "sa");
  ASSERT_EQ(start.status(), 202);
  EXPECT_EQ(start.obj().at("vsiteId"), "partners");
  EXPECT_EQ(start.obj().at("action"), "start");
  EXPECT_EQ(Call("GET", "/sa/vsites/partners", "sa").obj().at("state"), "running");
  Answer again = Call("GET", "/sa/vsites/partners/start", "sa");
  EXPECT_EQ(again.status(), 409);
  EXPECT_EQ(again.code(), "webrest.vsite.alreadyRunning");
  EXPECT_EQ(Call("GET", "/sa/vsites/partners/stop", "sa").status(), 202);
  EXPECT_EQ(Call("GET", "/sa/vsites/partners", "sa").obj().at("state"), "stopped");
  Answer none = Call("GET", "/sa/vsites/nowhere/start", "sa");
  EXPECT_EQ(none.status(), 404);
  EXPECT_EQ(none.code(), "webrest.vsite.notFound");
}

// A clone answers 201 with a new key and Location, takes its name from the body, and keeps the
// source's other members, such as home.
TEST_F(ActionTest, ACopyIsANewItemOfTheCollection) {
  const std::string source = FirstKey("/adm/users", "admin");
  Answer clone =
      Call("POST", "/adm/users/" + source + "/clone", "admin", R"({"name":"copy.of.first"})");
  ASSERT_EQ(clone.status(), 201);
  const std::string id = clone.header("X-ObjectID");
  EXPECT_NE(id, source);
  EXPECT_EQ(clone.header("Location"), "/api/v1/adm/users/" + id);
  Answer read = Call("GET", "/adm/users/" + id, "admin");
  ASSERT_EQ(read.status(), 200);
  EXPECT_EQ(read.obj().at("name"), "copy.of.first");
  EXPECT_EQ(read.obj().at("home"), Call("GET", "/adm/users/" + source, "admin").obj().at("home"));
}

// The seeded notifications are four unacknowledged and one already acknowledged; a second ack
// finds nothing left to change.
TEST_F(ActionTest, AcknowledgingCountsWhatChanged) {
  Answer all = Call("PATCH", "/adm/notifications/ack", "admin");
  ASSERT_EQ(all.status(), 200);
  EXPECT_EQ(all.obj().at("acknowledged"), 4);
  EXPECT_EQ(all.obj().at("alreadyAcknowledged"), 1);
  const Answer list5 = Call("GET", "/adm/notifications", "admin");
  for (const auto& n : list5.body.as_array()) {
    EXPECT_EQ(n.at("acknowledged"), true);
  }
  Answer again = Call("PATCH", "/adm/notifications/ack", "admin");
  EXPECT_EQ(again.obj().at("acknowledged"), 0);
}

// ---------------------------------------------------------------------------------------

class OpenApiTest : public ConsoleTest {};

TEST_F(OpenApiTest, TheSwitchServesThePinnedDocumentOrRefuses) {
  // The document is public and by default served byte for byte as the pinned JSON.
  Answer on = Call("GET", "/openapi.json", "");
  ASSERT_EQ(on.status(), 200);
  EXPECT_EQ(on.wire.body, spec::PinnedJSON());

  // Turning the switch off makes /openapi.json a 404 with its own code.
  console_.SetServeOpenApi(false);
  EXPECT_FALSE(console_.ServeOpenApi());
  Answer off = Call("GET", "/openapi.json", "");
  EXPECT_EQ(off.status(), 404);
  EXPECT_EQ(off.code(), "webrest.openapi.disabled");

  // The switch is the global configuration's policy setting, so a SuperAdmin turns it on.
  Answer policy =
      Call("PATCH", "/sa/globalconfig", "sa", R"({"automationTokens":{"serveOpenApi":true}})");
  ASSERT_EQ(policy.status(), 200);
  EXPECT_EQ(policy.obj().at("automationTokens").at("enabled"), true) << "a merge keeps the rest";
  EXPECT_EQ(Call("GET", "/openapi.json", "admin").status(), 200);

  // Replacement bytes are served verbatim.
  console_.SetOpenApiDocument(R"({"openapi":"3.0.3","info":{"version":"9.0.0"},"paths":{}})");
  EXPECT_EQ(Call("GET", "/openapi.json", "").wire.body,
            R"({"openapi":"3.0.3","info":{"version":"9.0.0"},"paths":{}})");
}

// Starts the console with the option off, from the fixture's default options.
class OpenApiOffTest : public ConsoleTest {
 protected:
  OpenApiOffTest()
      : ConsoleTest([] {
          ConsoleOptions o = testing::DefaultOptions();
          o.serveOpenApi = false;
          return o;
        }()) {}
};

TEST_F(OpenApiOffTest, TheConsoleCanStartWithTheSwitchOff) {
  EXPECT_EQ(Call("GET", "/openapi.json", "").code(), "webrest.openapi.disabled");
  // The option at start-up is also written into the seeded global configuration.
  EXPECT_EQ(Call("GET", "/sa/globalconfig", "sa").obj().at("automationTokens").at("serveOpenApi"),
            false);
}

// The catalog is the same bytes on both planes, and a token is required for it.
TEST_F(ConsoleTest, TheEventCatalogIsServedWithTheToken) {
  for (const auto& [token, path] :
       {std::pair{"admin", "/adm/events/catalog"}, {"sa", "/sa/events/catalog"}}) {
    Answer a = Call("GET", path, token);
    ASSERT_EQ(a.status(), 200);
    EXPECT_EQ(a.wire.body, EventCatalogJSON());
  }
  EXPECT_EQ(Call("GET", "/adm/events/catalog", "").status(), 401);
}

// ---------------------------------------------------------------------------------------

TEST_F(ConsoleTest, MalformedRequestsGetClearRefusals) {
  // These calls go to Handle directly with raw targets, so the /api/v1 prefix and percent-decoding
  // are tested too. A slash encoded in a segment or a broken escape matches no route; an over-long
  // id or an encoded blank is an unknown object, not a malformed request.
  struct Case {
    std::string name, method, target;
    std::map<std::string, std::string> headers;
    int want;
    std::string wantCode;
  };
  const std::vector<Case> cases = {
      {"outside /api/v1", "GET", "/adm/users", {}, 404, "webrest.request.routeNotFound"},
      {"no such route", "GET", "/api/v1/adm/nothing", {}, 404, "webrest.request.routeNotFound"},
      {"a route of no plane", "GET", "/api/v1/xyz/users", {}, 404, "webrest.request.routeNotFound"},
      {"a slash encoded in a segment",
       "GET",
       "/api/v1/adm/users/a%2Fb",
       {},
       404,
       "webrest.request.routeNotFound"},
      {"a broken escape", "GET", "/api/v1/adm/users/%zz", {}, 404, "webrest.request.routeNotFound"},
      {"a method the route lacks",
       "PUT",
       "/api/v1/adm/users",
       {},
       405,
       "webrest.request.methodNotAllowed"},
      {"an answer the client will not take",
       "GET",
       "/api/v1/adm/users",
       {{"Accept", "text/html"}},
       406,
       "webrest.request.notAcceptable"},
      {"an unknown id", "GET", "/api/v1/adm/users/u-nobody", {}, 404, "webrest.user.notFound"},
      {"an id longer than its schema allows",
       "GET",
       "/api/v1/adm/users/" + std::string(200, 'x'),
       {},
       404,
       "webrest.user.notFound"},
      {"an encoded blank in an id",
       "GET",
       "/api/v1/adm/users/my%20user",
       {},
       404,
       "webrest.user.notFound"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WireRequest req;
    req.method = c.method;
    req.target = c.target;
    req.headers.emplace("Authorization", "Bearer admin");
    for (const auto& [k, v] : c.headers) req.headers.emplace(k, v);
    WireResponse r = console_.Handle(req);
    EXPECT_EQ(r.status, c.want);
    auto body = utilz::ParseJSON(r.body);
    ASSERT_TRUE(body) << r.body;
    EXPECT_EQ(body->at("messageCode"), str(c.wantCode));
    // Every refusal carries a request id header.
    EXPECT_FALSE(r.Header("X-Request-Id").empty());
  }
  WireRequest put;
  put.method = "PUT";
  put.target = "/api/v1/adm/users";
  put.headers.emplace("Authorization", "Bearer admin");
  // The 405 lists the methods the route has.
  EXPECT_EQ(console_.Handle(put).Header("Allow"), "GET, POST");
}

// Each call is logged in order, whatever its outcome: the path without the query, the query
// without "?", the headers as sent, and whether an Authorization header was present.
TEST_F(ConsoleTest, TheLogKeepsWhatTheProgramSent) {
  Call("GET", "/adm/users?limit=5", "admin", "", {{"User-Agent", "bv-mcp/1.0.0"}});
  Call("PATCH", "/adm/users/u-x", "admin", "{}", {{"If-Match", "\"r1\""}});
  Call("POST", "/adm/users", "admin", "{}", {{"Idempotency-Key", "k"}});
  Call("GET", "/openapi.json", "");
  const auto log = console_.Requests();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].path, "/api/v1/adm/users");
  EXPECT_EQ(log[0].query, "limit=5");
  EXPECT_EQ(log[0].userAgent, "bv-mcp/1.0.0");
  EXPECT_EQ(log[0].status, 200);
  EXPECT_EQ(log[1].ifMatch, "\"r1\"");
  EXPECT_EQ(log[2].idempotencyKey, "k");
  EXPECT_TRUE(log[2].authorization);
  EXPECT_FALSE(log[3].authorization);
}

// ---------------------------------------------------------------------------------------

// Every operation of the pinned document is served: with a token that may call it and
// the keys of existing objects in its path, the answer has a status the operation
// documents, never a failure of the console, and a JSON answer is JSON.
TEST(EveryOperation, IsAnsweredWithAStatusItDocuments) {
  const Routes& routes = testing::PinnedRoutes();
  size_t served = 0;
  for (const auto& r : routes.All()) {
    const spec::Operation& op = *r->op;
    SCOPED_TRACE(op.Method + " " + op.Path);
    // A fresh console for each operation, so a delete or a change made by one operation cannot
    // affect the next; ten users keep the set-up small.
    ConsoleOptions opts;
    opts.tokens = testing::TestTokens();
    opts.users = 10;
    Console console(routes, opts);
    // Public routes get no token; routes of no plane use the SuperAdmin token.
    const std::string token = r->isPublic ? "" : r->plane == "sa" ? "sa" : "admin";
    auto call = [&](const std::string& method, const std::string& path, const std::string& body) {
      WireRequest req;
      req.method = method;
      req.target = "/api/v1" + path;
      if (!token.empty())
        req.headers.emplace("Authorization", "Bearer " + (r->plane.empty() ? "sa" : token));
      if (!body.empty()) req.headers.emplace("Content-Type", "application/json");
      req.body = body;
      return console.Handle(req);
    };
    // Fill each placeholder with the key of an existing item, or a value its schema allows.
    std::vector<std::string> templ = SplitPath(op.Path), concrete;
    for (size_t i = 0; i < templ.size(); ++i) {
      if (!IsPlaceholder(templ[i])) {
        concrete.push_back(templ[i]);
        continue;
      }
      // The value for a placeholder that is neither an item key nor an enum.
      std::string value = "node-a";
      const Collection* col = routes.CollectionOfItem(JoinSegments(templ, i + 1));
      // An item placeholder takes the key of the first item of the collection listed at the path
      // built so far; routes closed to tokens skip the listing, since it would be refused.
      if (col && r->tokenAccess != "forbidden") {
        WireResponse list = call("GET", JoinSegments(concrete, concrete.size()), "");
        auto items = utilz::ParseJSON(list.body);
        ASSERT_TRUE(items && items->is_array() && !items->get_array().empty()) << list.body;
        value = std::string(items->get_array()[0].at(col->keyField).as_string());
      } else if (const spec::Parameter* p = op.Param(templ[i].substr(1, templ[i].size() - 2))) {
        if (const auto* e = p->Schema->if_contains("enum"))
          value = std::string(e->as_array()[0].as_string());
      }
      concrete.push_back(value);
    }
    std::string body;
    if (r->bodySchema) {
      // A sample body from a fixed seed, so every run sends the same body.
      Sampler s(routes.schemas(), 7, std::chrono::system_clock::now());
      body = utilz::WriteJSON(s.Make(*r->bodySchema), {.sortKeys = false});
    }
    WireResponse a = call(op.Method, JoinSegments(concrete, concrete.size()), body);
    const json::value* responses = nullptr;
    const json::object& paths = routes.document().Raw().at("paths").as_object();
    std::string method = op.Method;
    for (char& ch : method) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // The document's path items are keyed by the lower-case method.
    responses = &paths.at(op.Path).at(method).at("responses");
    EXPECT_TRUE(responses->as_object().contains(std::to_string(a.status)))
        << "status " << a.status << " is not documented: " << a.body.substr(0, 400);
    EXPECT_LT(a.status, 500) << a.body.substr(0, 400);
    if (a.contentType == "application/json" && !a.body.empty()) {
      auto parsed = utilz::ParseJSON(a.body);
      ASSERT_TRUE(parsed) << a.body.substr(0, 200);
      // A success answers what the operation's schema describes.
      if (a.status == r->status && r->answerSchema && a.Header("X-Dry-Run").empty()) {
        auto violations = Validate(routes.schemas(), *r->answerSchema, *parsed);
        EXPECT_TRUE(violations.empty()) << violations[0].path << " in " << a.body.substr(0, 300);
      }
    }
    // Successes are counted to prove most operations are actually served, not only refused with
    // documented statuses.
    if (a.status < 300) ++served;
  }
  // Only the routes closed to tokens are refused (and a few that need what a sample
  // body cannot give).
  EXPECT_GE(served, 250u);
}

}  // namespace
}  // namespace sandbox
