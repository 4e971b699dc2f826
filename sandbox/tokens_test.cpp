// Tokens as the sandbox is given them, in JSON or on the command line, and the scope
// record it answers for them.
#include "sandbox/tokens.h"

#include <gtest/gtest.h>

#include "utilz/json.h"

namespace sandbox {
namespace {

namespace json = boost::json;

// One flag sets every setting; readOnly=false shows that the boolean settings take an explicit
// value as well as none.
TEST(TokenFromFlag, ReadsEverySetting) {
  auto t = TokenFromFlag(
      "bvat_demo,plane=admin,vsite=ftp-eu,view=Users:VFS,edit=Users,serviceActions,readOnly=false,"
      "id=at_1,name=demo,owner=bob,expiresAt=2030-01-02T03:04:05Z");
  ASSERT_TRUE(t) << t.error().Text();
  EXPECT_EQ(t->secret, "bvat_demo");
  EXPECT_EQ(t->plane, "admin");
  EXPECT_EQ(t->PlanePath(), "adm");
  EXPECT_EQ(t->vsite, "ftp-eu");
  EXPECT_EQ(t->view, (std::vector<std::string>{"Users", "VFS"}));
  EXPECT_EQ(t->edit, (std::vector<std::string>{"Users"}));
  EXPECT_TRUE(t->serviceActions);
  EXPECT_FALSE(t->readOnly);
  EXPECT_EQ(t->id, "at_1");
  EXPECT_EQ(t->owner, "bob");
  // expiresAt is read and written back in the same RFC 3339 form.
  EXPECT_EQ(t->expiresAt->FormatRFC3339(), "2030-01-02T03:04:05Z");

  // With only the secret and plane given, the id is derived from the secret, and the owner of this
  // SuperAdmin token comes out as "root".
  auto sa = TokenFromFlag("bvat_root,plane=sa");
  ASSERT_TRUE(sa);
  EXPECT_EQ(sa->id.substr(0, 3), "at_") << "an id derived from the secret";
  EXPECT_EQ(sa->owner, "root");
}

TEST(TokenFromFlag, ErrorsNameTheSetting) {
  struct Case {
    std::string spec, want;
  };
  // Every secret here is "s", so each error can name the same derived id.
  const std::vector<Case> cases = {
      {"", "a token needs a secret"},
      {"s,vsite=x", R"(token "at_043a718774c5" needs a plane)"},
      {"s,plane=root", R"(token plane "root" is neither "sa" nor "admin")"},
      {"s,plane=admin", R"(Admin token "at_043a718774c5" needs a virtual site (vsite))"},
      {"s,plane=sa,vsite=x",
       R"(SuperAdmin token "at_043a718774c5" cannot belong to a virtual site)"},
      {"s,plane=admin,vsite=x,view=Users:users",
       R"(token member "view": "users" is not a permission area)"},
      {"s,plane=sa,readOnly=maybe", R"(token setting "readOnly" takes no value, or true or false)"},
      {"s,plane=sa,owner", R"(token setting "owner" needs a value (owner=...))"},
      {"s,plane=sa,colour=red", R"(unknown token member "colour")"},
      {"s,plane=sa,expiresAt=tomorrow",
       R"(token expiresAt "tomorrow" is not an RFC 3339 date-time)"},
  };
  // The whole error text is compared, so a change of wording fails this test.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spec);
    auto t = TokenFromFlag(c.spec);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().Text(), c.want);
  }
}

TEST(TokensFromJSONText, ReadsAListOrAnObjectWithOne) {
  const std::string list =
      R"([{"secret":"a","plane":"sa"},{"secret":"b","plane":"adm","vsite":"v","edit":["Users"],"readOnly":true}])";
  // The same list is read bare and wrapped in {"tokens": ...}; each time "adm" becomes "admin" and
  // readOnly empties the token's edit list.
  for (const std::string& text : {list, R"({"tokens":)" + list + "}"}) {
    auto tokens = TokensFromJSONText(text);
    ASSERT_TRUE(tokens) << tokens.error().Text();
    ASSERT_EQ(tokens->size(), 2u);
    EXPECT_EQ((*tokens)[1].plane, "admin");
    EXPECT_TRUE((*tokens)[1].EffectiveEdit().empty()) << "a read-only token edits nothing";
  }
  struct Case {
    std::string text, want;
  };
  // The 1-based token index leads each per-token error.
  const std::vector<Case> cases = {
      {"{", "tokens: "},
      {R"({"list":[]})", R"(tokens: the object has no member "tokens")"},
      {R"("x")", "tokens: expected a list of tokens"},
      {R"([{"secret":"a","plane":"sa"}, 5])", "token 2: a token must be a JSON object"},
      {R"([{"secret":"a","plane":"sa","readOnly":"yes"}])",
       R"(token 1: token member "readOnly" must be true or false)"},
      {R"([{"secret":1,"plane":"sa"}])", R"(token 1: token member "secret" must be a string)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto t = TokensFromJSONText(c.text);
    ASSERT_FALSE(t);
    // A want ending in ": " is a parse error whose remainder comes from the JSON parser, so only
    // that prefix is compared.
    if (c.want.ends_with(": ")) {
      EXPECT_TRUE(t.error().Text().starts_with(c.want)) << t.error().Text();
    } else {
      EXPECT_EQ(t.error().Text(), c.want);
    }
  }
}

TEST(PatchToken, ChangesOnlyWhatItIsGivenAndNothingOnError) {
  Token t = *TokenFromFlag("s,plane=admin,vsite=v,view=Users");
  // The members not in the patch, such as view, keep their values.
  ASSERT_TRUE(PatchToken(t, {{"edit", json::array{"Users"}}, {"serviceActions", true}}));
  EXPECT_EQ(t.edit, (std::vector<std::string>{"Users"}));
  EXPECT_TRUE(t.serviceActions);
  EXPECT_EQ(t.view, (std::vector<std::string>{"Users"}));
  // readOnly alone would be valid; the empty vsite of an Admin token fails the patch, and neither
  // change is applied.
  auto bad = PatchToken(t, {{"readOnly", true}, {"vsite", ""}});
  ASSERT_FALSE(bad);
  EXPECT_FALSE(t.readOnly) << "a failed change leaves the token as it was";
  EXPECT_EQ(t.vsite, "v");
}

TEST(ScopeJSON, AnswersAsTheConsoleDoes) {
  Token admin = *TokenFromFlag(
      "s,plane=admin,vsite=ftp-eu,view=VFS,edit=Users,readOnly,id=at_9,name=n,owner=o");
  // sortKeys is off, so the member order ScopeJSON builds is checked too; edit is empty because
  // the token is read-only.
  EXPECT_EQ(
      utilz::WriteJSON(ScopeJSON(admin), {.sortKeys = false}),
      R"({"tokenId":"at_9","name":"n","plane":"admin","vsite":"ftp-eu","owner":"o","readOnly":true,)"
      R"("view":["VFS"],"edit":[],"serviceActions":false,"expiresAt":null,"allowedNetworks":[]})");
  Token sa =
      *TokenFromFlag("s,plane=sa,expiresAt=2030-01-02T03:04:05+01:00,id=at_1,name=n,owner=root");
  // expiresAt keeps the +01:00 offset it was given rather than converting to UTC.
  EXPECT_EQ(
      utilz::WriteJSON(ScopeJSON(sa), {.sortKeys = false}),
      R"({"tokenId":"at_1","name":"n","plane":"sa","vsite":"","owner":"root","readOnly":false,)"
      R"("view":[],"edit":[],"serviceActions":false,"expiresAt":"2030-01-02T03:04:05+01:00",)"
      R"("allowedNetworks":[]})");
}

// A token counts as expired at the very instant of expiresAt, and one without expiresAt never
// does.
TEST(Token, ExpiresAtTheInstant) {
  Token t = *TokenFromFlag("s,plane=sa,expiresAt=2030-01-01T00:00:00Z");
  const auto at = std::chrono::system_clock::from_time_t(1893456000);  // 2030-01-01T00:00:00Z
  EXPECT_FALSE(t.Expired(at - std::chrono::seconds(1)));
  EXPECT_TRUE(t.Expired(at));
  t.expiresAt.reset();
  EXPECT_FALSE(t.Expired(at));
}

}  // namespace
}  // namespace sandbox
