/*
 * Exercises Confirmer with a fixed key and a clock the test moves. The tests check the exact token
 * shape and round trip, and which argument changes break the binding. They also check the
 * one-second expiry boundary and that malformed tokens fail with kNotAToken while altered ones
 * fail with kNoMatch. Binding to the key and to the caller is checked across separately built
 * Confirmers. argsDigest is checked for absent arguments and for a NaN it cannot canonicalize.
 */
#include "tools/confirm.h"

#include <gtest/gtest.h>

#include "utilz/json.h"

namespace tools {
namespace {

using namespace std::chrono;
namespace json = boost::json;

json::object args(std::string_view text) {
  return utilz::ParseJSON(text).value().as_object();
}

// A clock the test moves.
struct FakeClock {
  // The quarter second makes issue time fall inside a second, so the floored expiry and the
  // full-precision expiresAt differ.
  SystemTime t = SystemTime(seconds(1797408000)) + milliseconds(250);
};

// The lambda holds the clock by reference: moving clock.t later moves this Confirmer's now, and
// the clock must outlive it.
Confirmer make(FakeClock& clock) {
  return Confirmer(
      std::string(32, 'k'), [&clock] { return clock.t; }, minutes(10));
}

TEST(Confirmer, TokenShapeAndRoundTrip) {
  FakeClock clock;
  const Confirmer c = make(clock);
  const auto a = args(R"({"id":"7","body":{"email":"a@example.com"}})");
  auto issued = c.Issue("update_user", &a, "\"v7\"");
  ASSERT_TRUE(issued.has_value());
  EXPECT_EQ(issued->expiresAt, clock.t + minutes(10));
  const std::string& token = issued->token;
  // 1797408000 plus 600 seconds gives the expiry 1797408600; the .250 is dropped.
  EXPECT_TRUE(token.starts_with("v1.1797408600.InY3Ig.")) << token;
  // After the third dot comes only the hex MAC of 64 characters.
  EXPECT_EQ(token.size(), std::string("v1.1797408600.InY3Ig.").size() + 64);
  auto etag = c.Verify(token, "update_user", &a);
  ASSERT_TRUE(etag.has_value()) << etag.error().Text();
  EXPECT_EQ(*etag, "\"v7\"");

  // No entity tag: an empty third part, and an empty tag back.
  auto bare = c.Issue("create_user", nullptr, "");
  ASSERT_TRUE(bare.has_value());
  // An empty tag makes the third part empty, hence two dots in a row.
  EXPECT_NE(bare->token.find(".."), std::string::npos);
  const json::object empty;
  // The token was issued with nullptr but is checked with an empty object, and both digest alike.
  EXPECT_EQ(c.Verify(bare->token, "create_user", &empty).value(), "");  // absent == {}
}

TEST(Confirmer, BindsToolAndArguments) {
  FakeClock clock;
  const Confirmer c = make(clock);
  const auto a = args(R"({"id":"7","limit":5,"body":{"b":1,"a":[1,2]}})");
  const std::string token = c.Issue("update_user", &a, "e1").value().token;
  struct Case {
    std::string name, tool, args;
    bool ok;
  };
  // Canonical JSON ignores member order and number spelling, 2.0 against 2; a number written as
  // text, an added or removed member, or reordered array elements all change the digest.
  const Case cases[] = {
      {"same", "update_user", R"({"id":"7","limit":5,"body":{"b":1,"a":[1,2]}})", true},
      {"member order and number notation", "update_user",
       R"({"body":{"a":[1,2.0],"b":1.0},"limit":5.0,"id":"7"})", true},
      {"other tool", "update_group", R"({"id":"7","limit":5,"body":{"b":1,"a":[1,2]}})", false},
      {"changed value", "update_user", R"({"id":"8","limit":5,"body":{"b":1,"a":[1,2]}})", false},
      {"number as text", "update_user", R"({"id":"7","limit":"5","body":{"b":1,"a":[1,2]}})",
       false},
      {"added argument", "update_user", R"({"id":"7","limit":5,"x":1,"body":{"b":1,"a":[1,2]}})",
       false},
      {"removed argument", "update_user", R"({"id":"7","body":{"b":1,"a":[1,2]}})", false},
      {"array order", "update_user", R"({"id":"7","limit":5,"body":{"b":1,"a":[2,1]}})", false},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.name);
    const auto got = args(cs.args);
    auto r = c.Verify(token, cs.tool, &got);
    EXPECT_EQ(r.has_value(), cs.ok);
    if (!cs.ok) {
      EXPECT_EQ(r.error().Text(), kNoMatch);
    }
  }
}

TEST(Confirmer, ExpiresAfterTheSecondOfItsExpiry) {
  FakeClock clock;
  const Confirmer c = make(clock);
  const std::string token = c.Issue("delete_user", nullptr, "").value().token;
  const SystemTime expiry = SystemTime(seconds(1797408600));
  clock.t = expiry + milliseconds(999);
  EXPECT_TRUE(c.Verify(token, "delete_user", nullptr).has_value());
  clock.t = expiry + seconds(1);
  auto late = c.Verify(token, "delete_user", nullptr);
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().Text(), kNoMatch);
}

TEST(Confirmer, MalformedAndAlteredTokens) {
  FakeClock clock;
  const Confirmer c = make(clock);
  const std::string token = c.Issue("update_user", nullptr, "\"v7\"").value().token;
  // The search starts at 3 to skip the dot after "v1", so it finds the dot before the tag.
  const size_t etagAt = token.find('.', 3) + 1;
  const size_t macAt = token.rfind('.') + 1;
  auto replaced = [&](size_t at) {
    std::string t = token;
    // The replacement is a different character of both alphabets, so the token still decodes and
    // only the MAC check fails.
    t[at] = t[at] == 'A' ? 'B' : (t[at] == 'a' ? 'b' : 'a');
    return t;
  };
  const std::string notToken(kNotAToken), noMatch(kNoMatch);
  struct Case {
    std::string name, token, want;
  };
  const Case cases[] = {
      {"three parts", "v1.1797408600.InY3Ig", notToken},
      {"five parts", token + ".x", notToken},
      {"version v2", "v2" + token.substr(2), notToken},
      {"letters in the expiry", "v1.17974o8600" + token.substr(13), notToken},
      {"padded tag", token.substr(0, macAt - 1) + "==" + token.substr(macAt - 1), notToken},
      {"odd MAC", token.substr(0, token.size() - 1), notToken},
      {"empty", "", notToken},
      {"tag changed", replaced(etagAt), noMatch},
      {"last tag character changed", replaced(macAt - 2), noMatch},
      {"left-over bits of the tag changed",
       [&] {
         // The altered tag decodes, but Verify re-encodes it and compares the text, so it is still
         // refused.
         std::string t = token;
         t[macAt - 2] = 'h';  // "InY3Ig" and "InY3Ih" decode to the same bytes
         return t;
       }(),
       noMatch},
      {"MAC changed", replaced(macAt + 10), noMatch},
      {"MAC in upper case still decodes",
       [&] {
         std::string t = token;
         for (size_t i = macAt; i < t.size(); ++i) t[i] = static_cast<char>(std::toupper(t[i]));
         return t;
       }(),
       ""},
      {"signed expiry", "v1.+1797408600" + token.substr(13), ""},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.name);
    auto r = c.Verify(cs.token, "update_user", nullptr);
    // An empty expected text marks a case that must verify.
    if (cs.want.empty()) {
      EXPECT_TRUE(r.has_value()) << r.error().Text();
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().Text(), cs.want);
    }
  }
}

TEST(Confirmer, FreshKeysDoNotVerifyEachOther) {
  const Confirmer a = Confirmer::NewConfirmer(), b = Confirmer::NewConfirmer();
  const std::string token = a.Issue("t", nullptr, "").value().token;
  EXPECT_TRUE(a.Verify(token, "t", nullptr).has_value());
  // The second key cannot reproduce the first one's MAC.
  EXPECT_FALSE(b.Verify(token, "t", nullptr).has_value());
}

// Who may confirm a token: the caller it was issued to, under the key it was issued
// with, in this process or another that holds the same key.
TEST(Confirmer, BoundToTheKeyAndTheCaller) {
  const std::string key(40, 'q');
  const Confirmer issuer = Confirmer::WithKey(key).ForCaller("bvat_alice");
  const auto a = args(R"({"id":"7"})");
  auto issued = issuer.Issue("delete_user", &a, "\"e1\"");
  ASSERT_TRUE(issued.has_value());
  struct Case {
    std::string name;
    Confirmer verifier;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"the same caller in another process with the key",
       Confirmer::WithKey(key).ForCaller("bvat_alice"), true},
      {"another caller with the key", Confirmer::WithKey(key).ForCaller("bvat_bob"), false},
      {"the key without a caller", Confirmer::WithKey(key), false},
      {"the caller under another key",
       Confirmer::WithKey(std::string(40, 'r')).ForCaller("bvat_alice"), false},
      {"a fresh key", Confirmer::NewConfirmer().ForCaller("bvat_alice"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = c.verifier.Verify(issued->token, "delete_user", &a);
    EXPECT_EQ(got.has_value(), c.accepted);
    // On success the returned tag is compared, otherwise the error text, so each case checks the
    // value and the message together.
    EXPECT_EQ(got ? *got : got.error().Text(), c.accepted ? "\"e1\"" : std::string(kNoMatch));
  }
  // Binding changes the MAC only: the token looks as it always did.
  EXPECT_TRUE(issued->token.starts_with("v1.")) << issued->token;
  // Three dots mean the four parts of an unbound token.
  EXPECT_EQ(std::count(issued->token.begin(), issued->token.end(), '.'), 3);
}

TEST(ArgsDigest, AbsentIsEmptyAndBadNumbersFail) {
  const json::object empty;
  EXPECT_EQ(argsDigest(nullptr).value(), argsDigest(&empty).value());
  EXPECT_EQ(argsDigest(nullptr).value(),
            "44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a");  // SHA-256 of "{}"
  json::object nan{{"x", std::nan("")}};
  auto bad = argsDigest(&nan);
  ASSERT_FALSE(bad.has_value());
  // The canonicalizer's error keeps its text under the "canonical arguments" prefix added by
  // argsDigest.
  EXPECT_EQ(bad.error().Text(), "canonical arguments: json: unsupported value: NaN");
}

}  // namespace
}  // namespace tools
