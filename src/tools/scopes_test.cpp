/*
 * Tests the token scope in three parts: decoding server bodies, fetching from a local test server,
 * and the Allows rule table. The decode test checks a full body, a sparse one with nulls, and a
 * table of malformed bodies with their exact messages. The fetch fixture serves whatever answer()
 * last set and records each request path under mu_, so a case can check both the route and the
 * result. The rule table copies one admin scope and changes a single field per copy, so each case
 * isolates one condition.
 */
#include "tools/scopes.h"

#include <gtest/gtest.h>

#include <mutex>

#include "testsupport/tls.h"

namespace tools {
namespace {

using tooldef::ToolDef;

TEST(DecodeScope, AsTheServerWritesIt) {
  auto full = decodeScope(R"({"tokenId":"t1","name":"ci","plane":"admin","vsite":"main",
      "owner":"alice","readOnly":false,"view":["Users","VFS"],"edit":["Users"],
      "serviceActions":true,"expiresAt":"2027-01-31T23:59:59.25+01:00","extra":{"x":1}})");
  ASSERT_TRUE(full.has_value()) << full.error().Text();
  EXPECT_EQ(full->TokenID, "t1");
  EXPECT_EQ(full->Name, "ci");
  EXPECT_EQ(full->Plane, "admin");
  EXPECT_EQ(full->PlanePath(), "adm");
  EXPECT_EQ(full->VSite, "main");
  EXPECT_EQ(full->Owner, "alice");
  EXPECT_EQ(full->View, (std::vector<std::string>{"Users", "VFS"}));
  EXPECT_EQ(full->Edit, (std::vector<std::string>{"Users"}));
  EXPECT_TRUE(full->ServiceActions);
  // FormatRFC3339 prints no fraction, so the quarter second of the input does not appear in the
  // expected text.
  EXPECT_EQ(full->ExpiresAt.FormatRFC3339(), "2027-01-31T23:59:59+01:00");

  // Upper-case PLANE still fills Plane, and the null members leave View, ExpiresAt and ReadOnly at
  // their defaults.
  auto sparse = decodeScope(R"({"PLANE":"sa","view":null,"expiresAt":null,"readOnly":null})");
  ASSERT_TRUE(sparse.has_value());
  EXPECT_EQ(sparse->Plane, "sa");
  EXPECT_TRUE(sparse->View.empty());
  // edit and serviceActions are absent from this body, so they stay at their defaults as well.
  EXPECT_TRUE(sparse->Edit.empty());
  EXPECT_FALSE(sparse->ServiceActions);
  EXPECT_FALSE(sparse->ReadOnly);
  EXPECT_TRUE(sparse->ExpiresAt.IsZero());

  struct Case {
    std::string body, want;
  };
  // Each body fails on one member; the messages name the JSON kind found and the type wanted, and
  // the last body fails because the top level is not an object.
  const Case failures[] = {
      {R"({"readOnly":"yes"})",
       R"(json: cannot unmarshal string into field "readOnly" of type bool)"},
      {R"({"view":"Users"})",
       R"(json: cannot unmarshal string into field "view" of type []string)"},
      {R"({"edit":[1]})", R"(json: cannot unmarshal number into field "edit" of type string)"},
      {R"({"plane":7})", R"(json: cannot unmarshal number into field "plane" of type string)"},
      {R"({"expiresAt":"next week"})", R"(parsing time "next week": not an RFC 3339 date-time)"},
      {R"({"expiresAt":1700000000})",
       R"(json: cannot unmarshal number into field "expiresAt" of type time)"},
      {R"(["sa"])", "json: cannot unmarshal array into a token scope"},
  };
  // SCOPED_TRACE adds the body to any failure report, so the failing case is identifiable.
  for (const auto& c : failures) {
    SCOPED_TRACE(c.body);
    auto got = decodeScope(c.body);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), c.want);
  }
}

class FetchScopeTest : public testing::Test {
 protected:
  void SetUp() override {
    // The handler runs on the server's thread, so it reads status_ and body_ and writes path_
    // under mu_, the same lock that answer() and the test body take.
    server_.Http().Get(".*", [this](const httplib::Request& r, httplib::Response& w) {
      std::lock_guard lock(mu_);
      path_ = r.path;
      w.status = status_;
      w.set_content(body_, "application/json");
    });
    server_.Start();
    // The setup assumes the client builds against the test server's URL and calls .value()
    // directly.
    client_ =
        client::New(server_.URL(), "bvat_t", "ua", "", false, std::chrono::seconds(5)).value();
  }
  void answer(int status, std::string body) {
    std::lock_guard lock(mu_);
    status_ = status;
    body_ = std::move(body);
  }

  std::shared_ptr<client::Client> client_;
  std::mutex mu_;
  int status_ = 200;
  std::string body_;
  std::string path_;
  // Members are destroyed in reverse order of declaration, which is why this one comes last.
  testsupport::TestServer server_{nullptr};  // destroyed first: no handler outlives the above
};

TEST_F(FetchScopeTest, PlanesAndFailures) {
  struct Case {
    std::string name, adapterPlane;
    int status;
    std::string body, wantErr;
  };
  // Cases with an empty wantErr must succeed. "adm" from the server passes because PlanePath
  // leaves it unchanged, and the 401 case shows the client's own error text coming through with no
  // prefix.
  const Case cases[] = {
      {"admin token, adm adapter", "adm", 200, R"({"plane":"admin","owner":"alice"})", ""},
      {"adm spelled as the path", "adm", 200, R"({"plane":"adm"})", ""},
      {"sa token, sa adapter", "sa", 200, R"({"plane":"sa"})", ""},
      {"sa token, adm adapter", "adm", 200, R"({"plane":"sa"})",
       R"(the server says the token belongs to plane "sa", the adapter was started for "adm")"},
      {"admin token, sa adapter", "sa", 200, R"({"plane":"admin"})",
       R"(the server says the token belongs to plane "admin", the adapter was started for "sa")"},
      {"no plane", "sa", 200, R"({"owner":"x"})",
       R"(the server says the token belongs to plane "", the adapter was started for "sa")"},
      {"not JSON", "sa", 200, "hello",
       "reading the token scope: invalid JSON at byte 0: syntax error"},
      {"unknown token", "adm", 401,
       R"({"messageCode":"webrest.auth.tokenUnknown","message":"unknown token"})",
       "HTTP 401 webrest.auth.tokenUnknown: unknown token"},
  };
  // Every case, failing or not, must have requested the route of the adapter's plane; the client
  // adds the /api/v1 prefix seen in path_.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answer(c.status, c.body);
    auto got = FetchScope(utilz::Context::Background(), *client_, c.adapterPlane);
    {
      std::lock_guard lock(mu_);
      EXPECT_EQ(path_, "/api/v1/" + c.adapterPlane + "/automation-tokens/self");
    }
    if (c.wantErr.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().Text();
      EXPECT_EQ(got->PlanePath(), c.adapterPlane);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Text(), c.wantErr);
      // Only the plane mismatches, including the body with no plane, may carry ErrOtherPlane;
      // decode and HTTP failures must not.
      EXPECT_EQ(got.error().Is(ErrOtherPlane()), c.wantErr.starts_with("the server says"));
    }
  }
  // A second 401 checks the error's type as well as its text: AsAPIError must still find the
  // client's API error, which it would not if FetchScope wrapped it.
  answer(401, R"({"messageCode":"webrest.auth.tokenUnknown"})");
  auto refused = FetchScope(utilz::Context::Background(), *client_, "adm");
  ASSERT_FALSE(refused.has_value());
  ASSERT_TRUE(client::AsAPIError(refused.error()).has_value());  // unchanged, unwrapped
  EXPECT_EQ(client::AsAPIError(refused.error())->Status, 401);
}

// The row's Name is the kind's text, an underscore and the area, such as write_Users, so the
// Allowed results can be identified by name.
ToolDef row(std::string plane, tooldef::Kind kind, std::string perm) {
  ToolDef t;
  t.Name = std::string(kind.Text()) + "_" + perm;
  t.Plane = std::move(plane);
  t.Kind = kind;
  t.Perm = std::move(perm);
  return t;
}

TEST(Allows, RuleTable) {
  using tooldef::kDestructive;
  using tooldef::kRead;
  using tooldef::kService;
  using tooldef::kWrite;
  // admin may read VFS, edit Users and run service actions; each copy below changes one of these.
  Scope admin;
  admin.Plane = "admin";
  admin.View = {"VFS"};
  admin.Edit = {"Users"};
  admin.ServiceActions = true;
  Scope readOnlyToken = admin;
  readOnlyToken.ReadOnly = true;
  Scope noService = admin;
  noService.ServiceActions = false;
  // lowerCase holds the area only in lower case and edits nothing, to show that area matching is
  // exact.
  Scope lowerCase = admin;
  lowerCase.View = {"users"};
  lowerCase.Edit = {};
  // sa holds no areas at all, so its rows pass only through the SuperAdmin rule in held.
  Scope sa;
  sa.Plane = "sa";
  sa.ServiceActions = true;
  Scope saNoService = sa;
  saNoService.ServiceActions = false;

  struct Case {
    std::string name;
    const Scope* scope;
    ToolDef row;
    bool adapterReadOnly, want;
  };
  // Rows without an area still need a writable adapter and token when they write, and the last
  // case uses a kind that no branch of Allows names.
  const Case cases[] = {
      {"read, area in view", &admin, row("adm", kRead, "VFS"), false, true},
      {"read, area only in edit", &admin, row("adm", kRead, "Users"), false, true},
      {"read, area held nowhere", &admin, row("adm", kRead, "LDAP"), false, false},
      {"read, no area needed", &admin, row("adm", kRead, ""), false, true},
      {"read ignores both read-only flags", &readOnlyToken, row("adm", kRead, "Users"), true, true},
      {"write, area in edit", &admin, row("adm", kWrite, "Users"), false, true},
      {"write, area only in view", &admin, row("adm", kWrite, "VFS"), false, false},
      {"write, adapter read-only", &admin, row("adm", kWrite, "Users"), true, false},
      {"destructive, token read-only", &readOnlyToken, row("adm", kDestructive, "Users"), false,
       false},
      {"write without area, token may write", &admin, row("adm", kWrite, ""), false, true},
      {"write without area, adapter read-only", &admin, row("adm", kWrite, ""), true, false},
      {"service with edit and service actions", &admin, row("adm", kService, "Users"), false, true},
      {"service without service actions", &noService, row("adm", kService, "Users"), false, false},
      {"areas are case-sensitive", &lowerCase, row("adm", kRead, "Users"), false, false},
      {"other plane", &admin, row("sa", kRead, ""), false, false},
      {"sa token, sa read", &sa, row("sa", kRead, ""), false, true},
      {"sa token holds every area", &sa, row("sa", kWrite, "Users"), false, true},
      {"sa service needs service actions", &saNoService, row("sa", kService, ""), false, false},
      {"sa token, adm row", &sa, row("adm", kRead, ""), false, false},
      {"unknown kind", &admin, row("adm", tooldef::Kind("other"), ""), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.scope->Allows(c.row, c.adapterReadOnly), c.want);
  }

  // admin allows write_Users through Edit and read_VFS through View. LDAP is held nowhere and the
  // sa row is on the other plane, so two rows remain, in their input order.
  const std::vector<ToolDef> rows = {row("adm", kWrite, "Users"), row("adm", kRead, "LDAP"),
                                     row("adm", kRead, "VFS"), row("sa", kRead, "")};
  const auto allowed = admin.Allowed(rows, false);
  ASSERT_EQ(allowed.size(), 2u);
  EXPECT_EQ(allowed[0].Name, "write_Users");
  EXPECT_EQ(allowed[1].Name, "read_VFS");
  // Allowed takes rows by const reference and must leave the input list as it was.
  EXPECT_EQ(rows.size(), 4u);
}

}  // namespace
}  // namespace tools
