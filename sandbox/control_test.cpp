// The control channel: what tests and demos change behind the program's back, and the
// refusals of control requests that make no sense.
#include "sandbox/control.h"

#include <gtest/gtest.h>

#include "sandbox/testing.h"

namespace sandbox {
namespace {

using testing::Answer;
namespace json = boost::json;

// Control() sends a request straight to HandleControl with kControlPrefix put before the target,
// so tests change the console directly and never go through the API's token checks.
class ControlTest : public testing::ConsoleTest {
 protected:
  Answer Control(const std::string& method, const std::string& target,
                 const std::string& body = "") {
    WireRequest req;
    req.method = method;
    req.target = std::string(kControlPrefix) + target;
    req.body = body;
    // The body starts as null and is replaced only when the wire body parses as JSON, so an answer
    // that is not JSON leaves is_object() false; the refusal table relies on that, while wire.body
    // still holds the raw text.
    Answer a{HandleControl(console_, req), nullptr};
    if (auto parsed = utilz::ParseJSON(a.wire.body)) a.body = std::move(*parsed);
    return a;
  }
};

// A PATCH of the view must reach live requests and not only the stored record: the same /adm/vfs
// call goes from 403 to 200, and the token's self-description shows the new view. Revoking the
// token afterwards turns its next call into the tokenRevoked refusal.
TEST_F(ControlTest, ATokenCanChangeItsScopeAndBeRevoked) {
  EXPECT_EQ(Call("GET", "/adm/vfs", "users-view").status(), 403);
  Answer changed = Control("PATCH", "tokens/at_users-view", R"({"view":["Users","VFS"]})");
  ASSERT_EQ(changed.status(), 200);
  EXPECT_EQ(changed.obj().at("view"), (json::array{"Users", "VFS"}));
  EXPECT_EQ(Call("GET", "/adm/vfs", "users-view").status(), 200);
  EXPECT_EQ(Call("GET", "/adm/automation-tokens/self", "users-view").obj().at("view"),
            (json::array{"Users", "VFS"}));

  Answer revoked = Control("DELETE", "tokens/at_users-view");
  ASSERT_EQ(revoked.status(), 200);
  EXPECT_EQ(revoked.obj().at("revoked"), true);
  EXPECT_EQ(Call("GET", "/adm/users", "users-view").code(), "webrest.auth.tokenRevoked");
}

// The PUT sends plane "adm", yet the answer reads "admin", so the control route rewrites the plane
// name. The new secret works on the very next call. The user count of 24 differs from the 120 the
// admin token sees after a reset, so the token's vsite decides which users it reads.
TEST_F(ControlTest, ANewTokenWorksAtOnce) {
  Answer put = Control("PUT", "tokens/at_new",
                       R"({"secret":"bvat_new","plane":"adm","vsite":"ftp-us","view":["Users"]})");
  ASSERT_EQ(put.status(), 200);
  EXPECT_EQ(put.obj().at("plane"), "admin");
  Answer scope = Call("GET", "/adm/automation-tokens/self", "bvat_new");
  ASSERT_EQ(scope.status(), 200);
  EXPECT_EQ(scope.obj().at("tokenId"), "at_new");
  // Another virtual site holds other users.
  EXPECT_EQ(Call("GET", "/adm/users", "bvat_new").header("X-Total-Count"), "24");
}

// Each case pairs one control request with the exact status and error text it must produce,
// including the text that names a missing JSON body.
TEST_F(ControlTest, BadControlRequestsSayWhatIsWrong) {
  struct Case {
    std::string method, target, body;
    int want;
    std::string wantError;
  };
  // The PUT with secret "admin" clashes with the secret at_admin already holds, so the 409 names
  // that token. A body of only whitespace and a line break counts as no body at all.
  const std::vector<Case> cases = {
      {"PATCH", "tokens/at_admin", R"({"view":["users"]})", 400,
       R"(token member "view": "users" is not a permission area)"},
      {"PATCH", "tokens/at_admin", R"({"secret":"x"})", 400, "the secret of a token cannot change"},
      {"PATCH", "tokens/at_nobody", R"({"readOnly":true})", 404, R"(no token "at_nobody")"},
      {"PUT", "tokens/at_x", R"({"secret":"admin","plane":"sa"})", 409,
       R"(token "at_admin" already has that secret)"},
      {"PUT", "tokens/at_x", R"({"secret":"s","plane":"admin"})", 400,
       R"(Admin token "at_x" needs a virtual site (vsite))"},
      {"PUT", "openapi", R"({"serve":"yes"})", 400, "serve must be true or false"},
      {"PATCH", "objects/adm/users", R"({"a":1})", 404,
       R"("adm/users" is not the path of an object)"},
      {"PATCH", "objects/adm/users/u-none", R"({"a":1})", 404,
       R"(there is no object at "adm/users/u-none")"},
      {"PUT", "collections/adm/users?count=lots", "", 400,
       "count must be a whole number from 0 to 1000000"},
      {"POST", "faults", R"({"path":"/adm/users","mode":"explode"})", 400,
       R"(fault mode "explode" is none of slow, cut, reset, garbage, redirect, status)"},
      {"POST", "faults", R"({"mode":"slow"})", 400,
       R"(a fault needs a path below /api/v1, such as "/adm/users*")"},
      {"POST", "faults", R"({"path":"/x","mode":"status","status":42})", 400,
       "fault status 42 is not an HTTP status"},
      {"POST", "faults", "{", 400, "the body is not JSON: "},
      {"GET", "nothing", "", 404, "no control route GET /_sandbox/nothing"},
      // A route that acts on its body says so when none comes.
      {"PUT", "openapi", "", 400,
       "PUT /_sandbox/openapi needs a JSON body, and the request has none"},
      {"PUT", "tokens/at_x", " \r\n", 400,
       "PUT /_sandbox/tokens/at_x needs a JSON body, and the request has none"},
      {"PATCH", "tokens/at_admin", "", 400,
       "PATCH /_sandbox/tokens/at_admin needs a JSON body, and the request has none"},
      {"PATCH", "objects/adm/users/u-none", "", 400,
       "PATCH /_sandbox/objects/adm/users/u-none needs a JSON body, and the request has none"},
      {"POST", "faults", "", 400,
       "POST /_sandbox/faults needs a JSON body, and the request has none"},
  };
  for (const auto& c : cases) {
    // The loop runs many requests, so each failure is labelled with the method and target that
    // caused it.
    SCOPED_TRACE(c.method + " " + c.target);
    Answer a = Control(c.method, c.target, c.body);
    EXPECT_EQ(a.status(), c.want);
    // This stops the whole test at the first answer that is not a JSON object, because obj() below
    // needs one. The raw wire body is printed to show what came instead.
    ASSERT_TRUE(a.body.is_object()) << a.wire.body;
    const std::string error(a.obj().at("error").as_string());
    // A wanted text ending in ": " is only compared as a prefix, because the JSON parser's own
    // message follows it. For example, the body "{" must give an error that starts with "the body
    // is not JSON: ".
    if (c.wantError.ends_with(": ")) {
      EXPECT_TRUE(error.starts_with(c.wantError)) << error;
    } else {
      EXPECT_EQ(error, c.wantError);
    }
  }
}

// The control GET reports the same etag that the API's ETag header carries. After a change made
// through the control channel, the tag differs, so an If-Match with the old tag is refused with
// 412 instead of overwriting the change.
TEST_F(ControlTest, AnObjectChangedBehindTheProgramsBackGetsANewTag) {
  const std::string id = FirstKey("/adm/users", "admin");
  const std::string tag = Call("GET", "/adm/users/" + id, "admin").header("ETag");
  Answer peek = Control("GET", "objects/adm/users/" + id);
  ASSERT_EQ(peek.status(), 200);
  EXPECT_EQ(peek.obj().at("etag"), json::string(tag));
  Answer changed =
      Control("PATCH", "objects/adm/users/" + id + "?vsite=ftp-eu", R"({"displayName":"Changed"})");
  ASSERT_EQ(changed.status(), 200);
  EXPECT_NE(changed.obj().at("etag"), json::string(tag));
  EXPECT_EQ(Call("GET", "/adm/users/" + id, "admin").obj().at("displayName"), "Changed");
  EXPECT_EQ(Call("PATCH", "/adm/users/" + id, "admin", R"({"enabled":false})", {{"If-Match", tag}})
                .status(),
            412);

  // A control DELETE removes the object for the API as well, which then answers 404.
  EXPECT_EQ(Control("DELETE", "objects/adm/users/" + id).status(), 200);
  EXPECT_EQ(Call("GET", "/adm/users/" + id, "admin").status(), 404);
}

// count=5000 fills the webhooks collection. The list route declares no offset or limit, so list()
// uses the whole total as its limit and answers all 5000 items in one page. Setting count=2 shows
// that count also shrinks a collection.
TEST_F(ControlTest, ACollectionCanBeMadeAnyLength) {
  Answer filled = Control("PUT", "collections/adm/webhooks?count=5000");
  ASSERT_EQ(filled.status(), 200);
  EXPECT_EQ(filled.obj().at("count"), 5000);
  Answer list = Call("GET", "/adm/webhooks", "admin");
  EXPECT_EQ(list.header("X-Total-Count"), "5000");
  EXPECT_EQ(list.body.as_array().size(), 5000u) << "a list without paging answers every item";
  EXPECT_EQ(Control("PUT", "collections/adm/webhooks?count=2").obj().at("count"), 2);
  EXPECT_EQ(Call("GET", "/adm/webhooks", "admin").header("X-Total-Count"), "2");
}

// serve:false makes /openapi.json answer 404. A document given in the body is served byte for
// byte. document:null goes back to the pinned spec. The last PUT leaves out serve, so the earlier
// serve:true stays in force.
TEST_F(ControlTest, TheOpenApiSwitchAndDocument) {
  EXPECT_EQ(Control("PUT", "openapi", R"({"serve":false})").obj().at("serve"), false);
  EXPECT_EQ(Call("GET", "/openapi.json", "").status(), 404);
  Control("PUT", "openapi", R"({"serve":true,"document":{"openapi":"3.0.3","paths":{}}})");
  EXPECT_EQ(Call("GET", "/openapi.json", "").wire.body, R"({"openapi":"3.0.3","paths":{}})");
  Control("PUT", "openapi", R"({"document":null})");
  EXPECT_EQ(Call("GET", "/openapi.json", "").wire.body, spec::PinnedJSON());
}

// The first fault matches only GET, given in lower case. The trailing star lets it match
// /adm/users and the paths below it, and it is used up after two takes. The second fault has no
// star and no times, so it matches its exact path on every take.
TEST_F(ControlTest, FaultsApplyByMethodAndPathAndCountDown) {
  ASSERT_EQ(
      Control("POST", "faults", R"({"method":"get","path":"/adm/users*","mode":"slow","times":2})")
          .status(),
      201);
  ASSERT_EQ(Control("POST", "faults", R"({"path":"/openapi.json","mode":"redirect"})").status(),
            201);
  // Neither call matches the first fault: one has the wrong method, the other the wrong path.
  EXPECT_FALSE(console_.TakeFault("POST", "/adm/users"));
  EXPECT_FALSE(console_.TakeFault("GET", "/adm/vfs"));
  EXPECT_TRUE(console_.TakeFault("GET", "/adm/users/u-1"));
  EXPECT_TRUE(console_.TakeFault("GET", "/adm/users"));
  EXPECT_FALSE(console_.TakeFault("GET", "/adm/users")) << "used up";
  EXPECT_FALSE(console_.TakeFault("GET", "/openapi.json/x")) << "no star: the exact path";
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(console_.TakeFault("GET", "/openapi.json")) << "no count: always";
  // The used-up fault has left the list, so only the redirect fault remains.
  EXPECT_EQ(Control("GET", "faults").body.as_array().size(), 1u);
  Control("DELETE", "faults");
  EXPECT_FALSE(console_.TakeFault("GET", "/openapi.json"));
}

// One change of every kind, plus an ordinary create, is undone by reset. The request log and the
// fault list come back empty, the deleted admin token works again, the OpenAPI document is served
// again, and the user count returns to 120 despite the extra user.
TEST_F(ControlTest, ResetBringsBackTheStartingState) {
  ASSERT_EQ(Call("POST", "/adm/users", "admin", R"({"name":"extra"})").status(), 201);
  Control("DELETE", "tokens/at_admin");
  Control("PUT", "openapi", R"({"serve":false})");
  Control("POST", "faults", R"({"path":"/adm/*","mode":"garbage"})");
  EXPECT_FALSE(Control("GET", "requests").body.as_array().empty());
  ASSERT_EQ(Control("POST", "reset").status(), 200);
  EXPECT_TRUE(Control("GET", "requests").body.as_array().empty());
  EXPECT_TRUE(Control("GET", "faults").body.as_array().empty());
  EXPECT_EQ(Call("GET", "/adm/automation-tokens/self", "admin").status(), 200);
  EXPECT_EQ(Call("GET", "/openapi.json", "").status(), 200);
  EXPECT_EQ(Call("GET", "/adm/users", "admin").header("X-Total-Count"), "120");
}

}  // namespace
}  // namespace sandbox
