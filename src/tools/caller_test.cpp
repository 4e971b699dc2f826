// The road of a call through the Caller, against a console scripted in memory: what
// is sent for reads, one-step writes, previews and confirmed writes, and what comes back.
#include "tools/caller.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>

#include "mcp/outbound.h"
#include "testsupport/fake_peer.h"
#include "testsupport/fake_transport.h"
#include "tools/result.h"
#include "utilz/format.h"
#include "utilz/json.h"
#include "utilz/times.h"

namespace tools {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using tooldef::ToolDef;

// Parses a literal argument text into an object. The parse result is dereferenced and as_object is
// taken with no check, so every text passed here must be a well-formed JSON object.
json::object args(std::string_view text) {
  return utilz::ParseJSON(text)->as_object();
}

// What the console received.
struct Seen {
  // Mirrors the fields of testsupport::Sent, with its route stored as path. The tests compare
  // these fields one by one, with empty strings standing for "not sent".
  std::string method, path, query, body, ifMatch, idempotencyKey;
};

using testsupport::Answer;

// A scripted console behind the transport seam, and the caller that talks to it.
struct Console {
  // Every request the fake transport receives goes through the current script under mu. When no
  // script has been set yet, a default-constructed Answer comes back.
  Console() {
    fake->SetScript([this](const testsupport::Sent& s) {
      std::lock_guard lock(mu);
      return script ? script(Seen{s.method, s.route, s.query, s.body, s.ifMatch, s.idempotencyKey})
                    : Answer{};
    });
  }
  // Replaces the script under the same lock the transport takes. A test can therefore change how
  // the console answers between calls, as the audit test does when it makes the console
  // unreachable.
  void answer(std::function<Answer(const Seen&)> f) {
    std::lock_guard lock(mu);
    script = std::move(f);
  }
  // Copies what the fake transport recorded into Seen rows. The tests call this between phases and
  // expect only the requests made since the previous call.
  std::vector<Seen> take() {
    std::vector<Seen> out;
    for (const auto& s : fake->Take()) {
      out.push_back({s.method, s.route, s.query, s.body, s.ifMatch, s.idempotencyKey});
    }
    return out;
  }
  // Runs one call the way the token flow does. It uses a background context, the default
  // ConfirmBy::Token and no host peer, so a person is never asked.
  mcp::CallToolResult run(const ToolDef& row, std::string_view argsText) {
    const json::object a = args(argsText);
    return caller.Call(utilz::Context::Background(), &a, row);
  }

  // Must stay declared before caller, because members are initialized in declaration order and
  // caller is built from fake.
  std::shared_ptr<testsupport::FakeTransport> fake = std::make_shared<testsupport::FakeTransport>();
  // Counts every onForbidden hook the caller fires. The tests read it to check that only a 403
  // wakes the refresh.
  std::atomic<int> forbidden{0};
  // Uses the three-argument constructor, so only onForbidden is wired. No audit or where hook is
  // set here.
  Caller caller{fake, Confirmer::NewConfirmer(), [this] { ++forbidden; }};
  // Also guards the state that UserConsole's script reads and changes, such as etag, version and
  // lastKey.
  std::mutex mu;  // guards script and what scripts keep
  std::function<Answer(const Seen&)> script;
};

// Expects the result to carry exactly one content item. When there is none, it returns "" instead
// of indexing an empty vector, so the test keeps running after the recorded failure.
std::string textOf(const mcp::CallToolResult& r) {
  EXPECT_EQ(r.content.size(), 1u);
  return r.content.empty() ? "" : r.content[0].text;
}

// A plain read with one path placeholder. The cases use it to show path encoding and the errors
// raised when a segment is missing or is a dot segment.
const ToolDef kGetUser{.Name = "get_user",
                       .Kind = tooldef::kRead,
                       .Plane = "adm",
                       .Method = "GET",
                       .Path = "/adm/users/{id}"};
// The only query arguments this row takes are limit and tag. Any other argument is neither put in
// the query nor reported.
const ToolDef kListUsers{.Name = "list_users",
                         .Kind = tooldef::kRead,
                         .Plane = "adm",
                         .Method = "GET",
                         .Path = "/adm/users",
                         .QueryParams = {"limit", "tag"}};
// A write with Confirm false runs at once. No preview, no dry run, no If-Match and no idempotency
// key go with it.
const ToolDef kAckNotification{.Name = "ack_notification",
                               .Kind = tooldef::kWrite,
                               .Plane = "adm",
                               .Method = "POST",
                               .Path = "/adm/notifications/{id}/ack",
                               .HasBody = true,
                               .Confirm = false};
// A POST read whose row has no body. A body argument given to it is dropped rather than sent.
const ToolDef kReadWithBody{.Name = "search_users",
                            .Kind = tooldef::kRead,
                            .Plane = "adm",
                            .Method = "POST",
                            .Path = "/adm/users/search",
                            .HasBody = false};

// All cases share one console whose answer never changes. That answer is 200 with an X-Total-Count
// of 3, so every successful case expects the same envelope.
TEST(Call, ReadsAndOneStepWritesRunAtOnce) {
  Console c;
  c.answer([](const Seen&) { return Answer{200, {{"X-Total-Count", "3"}}, R"({"ok":true})"}; });
  struct Case {
    std::string name;
    ToolDef row;
    std::string args;
    std::vector<Seen> want;  // method, path, query, body, If-Match, Idempotency-Key
    std::string wantText;
    bool wantError = false;
  };
  // Holds the answer's status, the parsed body and a total taken from the X-Total-Count header.
  const std::string okEnvelope = R"({"status":200,"body":{"ok":true},"total":3})";
  // Some expectations encode rules. A list query argument repeats its key once per element, with
  // numbers and booleans written as text. A segment's slash and space are percent-encoded. The
  // body's members are sorted, and "<x>" is not escaped.
  const std::vector<Case> cases = {
      {"read ignores confirm and unknown arguments",
       kGetUser,
       R"({"id":7,"confirm":"v1.1.x.00","extra":{"a":1}})",
       {{"GET", "/adm/users/7", "", "", "", ""}},
       okEnvelope},
      {"query list and scalar",
       kListUsers,
       R"({"limit":10,"tag":["x",2,true]})",
       {{"GET", "/adm/users", "limit=10&tag=x&tag=2&tag=true", "", "", ""}},
       okEnvelope},
      {"segment encoding reaches the server as it is",
       kGetUser,
       R"({"id":"a/b c"})",
       {{"GET", "/adm/users/a%2Fb%20c", "", "", "", ""}},
       okEnvelope},
      {"one-step write sends its body, no dry run, no conditions",
       kAckNotification,
       R"({"id":"n1","body":{"b":2,"a":"<x>"}})",
       {{"POST", "/adm/notifications/n1/ack", "", R"({"a":"<x>","b":2})", "", ""}},
       okEnvelope},
      {"a null body is no body",
       kAckNotification,
       R"({"id":"n1","body":null})",
       {{"POST", "/adm/notifications/n1/ack", "", "", "", ""}},
       okEnvelope},
      {"body ignored on a row without one",
       kReadWithBody,
       R"({"body":{"a":1}})",
       {{"POST", "/adm/users/search", "", "", "", ""}},
       okEnvelope},
      {"missing placeholder sends nothing",
       kGetUser,
       R"({})",
       {},
       "the argument id is required",
       true},
      {"dot segment sends nothing",
       kGetUser,
       R"({"id":".."})",
       {},
       "the argument id must not be . or ..",
       true},
      {"object query argument sends nothing",
       kListUsers,
       R"({"limit":{"n":1}})",
       {},
       "the argument limit must be a scalar or a list",
       true},
  };
  // The console is shared across cases, so each iteration must call take to drain what it sent
  // before the next case runs.
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    const auto r = c.run(tc.row, tc.args);
    EXPECT_EQ(r.isError, tc.wantError);
    EXPECT_EQ(textOf(r), tc.wantText);
    const auto seen = c.take();
    // The error cases expect an empty list. A planning failure, such as a missing placeholder, a
    // dot segment or an object query value, ends the call before anything is sent.
    ASSERT_EQ(seen.size(), tc.want.size());
    for (size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i].method, tc.want[i].method);
      EXPECT_EQ(seen[i].path, tc.want[i].path);
      EXPECT_EQ(seen[i].query, tc.want[i].query);
      EXPECT_EQ(seen[i].body, tc.want[i].body);
      // Neither a read nor a one-step write ever carries an If-Match or an Idempotency-Key header.
      EXPECT_EQ(seen[i].ifMatch, "");
      EXPECT_EQ(seen[i].idempotencyKey, "");
    }
    // The counter accumulates over all cases on the shared console. It must still be zero at the
    // end, because every answer is 200.
    EXPECT_EQ(c.forbidden, 0);
  }
}

// Each status gets a fresh Console, so the forbidden count reflects that single call. Among these
// cases, only 403 should fire onForbidden, and it should fire exactly once.
TEST(Call, RefusalsWakeTheRefreshOnlyOn403) {
  struct Case {
    int status;
    bool wantWake;
  };
  const std::vector<Case> cases = {
      {403, true}, {401, false}, {404, false}, {412, false}, {500, false}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.status);
    Console c;
    c.answer([&](const Seen&) { return Answer{tc.status, {}, "{}"}; });
    const auto r = c.run(kGetUser, R"({"id":1})");
    EXPECT_TRUE(r.isError);
    auto parsed = utilz::ParseJSON(textOf(r));
    ASSERT_TRUE(parsed.has_value());
    // A refused request becomes an error result whose JSON carries the console's status under
    // error.status.
    EXPECT_EQ(parsed->at("error").at("status").as_int64(), tc.status);
    EXPECT_EQ(c.forbidden, tc.wantWake ? 1 : 0);
  }
}

// A transport failure gives no status at all. The error text is checked by prefix only, because
// the transport's own message follows it.
TEST(Call, UnreachableConsole) {
  Console c;
  c.answer([](const Seen&) { return Answer{.transportError = "connection refused"}; });
  const auto r = c.run(kListUsers, "{}");
  EXPECT_TRUE(r.isError);
  // rfind with position 0 is a starts-with check: it can only match at index 0.
  EXPECT_EQ(textOf(r).rfind("the server could not be reached: ", 0), 0u) << textOf(r);
  EXPECT_EQ(c.forbidden, 0);
}

}  // namespace
}  // namespace tools

namespace tools {
namespace {

// A write that uses every option: a server dry run, an If-Match taken from the entity tag that
// GetPath reads, an idempotency key and a confirmation step.
const ToolDef kUpdateUser{.Name = "update_user",
                          .Kind = tooldef::kWrite,
                          .Plane = "adm",
                          .Method = "PATCH",
                          .Path = "/adm/users/{id}",
                          .QueryParams = {"notify"},
                          .HasBody = true,
                          .DryRun = true,
                          .IfMatch = true,
                          .Idempotency = true,
                          .Confirm = true,
                          .GetPath = "/adm/users/{id}"};
// A destructive two-step row with an entity tag but no dry run and no idempotency key. Its preview
// reads the tag with a GET and sends no dry run.
const ToolDef kDeleteUser{.Name = "delete_user",
                          .Kind = tooldef::kDestructive,
                          .Plane = "adm",
                          .Method = "DELETE",
                          .Path = "/adm/users/{id}",
                          .IfMatch = true,
                          .Confirm = true,
                          .GetPath = "/adm/users/{id}"};
// Neither a GetPath nor IfMatch is set on this row, so its preview is built locally and nothing is
// sent for it.
const ToolDef kStartSite{.Name = "start_vsite",
                         .Kind = tooldef::kService,
                         .Plane = "sa",
                         .Method = "POST",
                         .Path = "/sa/vsites/{site}/start",
                         .Confirm = true};

// A console that keeps one user whose entity tag changes with every real write.
struct UserConsole : Console {
  // The script answers three kinds of request. A GET returns the user, with an ETag header only
  // when etag is non-empty. A request whose query holds dryRun=true returns dryRunBody. Anything
  // else is a real write.
  UserConsole() {
    answer([this](const Seen& s) {
      if (s.method == "GET") {
        if (etag.empty()) return Answer{200, {}, R"({"id":"u1"})"};
        return Answer{200, {{"ETag", etag}}, R"({"id":"u1"})"};
      }
      // A dry run never checks the precondition and never moves the tag.
      if (s.query.find("dryRun=true") != std::string::npos) return Answer{200, {}, dryRunBody};
      // A stored outcome is replayed before the precondition is looked at again.
      const bool replay = !s.idempotencyKey.empty() && s.idempotencyKey == lastKey;
      if (!replay && !s.ifMatch.empty() && s.ifMatch != etag) {
        return Answer{412, {}, R"({"messageCode":"precondition.failed"})"};
      }
      // Only the latest key is remembered, so a replay is recognized only for the write
      // immediately before it.
      lastKey = s.idempotencyKey;
      // A user without a tag keeps no tag. Writes to it never produce an ETag header.
      if (!replay && !etag.empty()) etag = "\"v" + std::to_string(++version) + "\"";
      std::vector<std::pair<std::string, std::string>> h;
      if (!etag.empty()) h.emplace_back("ETag", etag);
      if (replay) h.emplace_back("Idempotency-Replayed", "true");
      return Answer{200, h, R"({"id":"u1","done":true})"};
    });
  }
  // Guarded by Console::mu, like the script that reads them.
  std::string etag = "\"v1\"";
  int version = 1;
  std::string lastKey;
  // The default dry run approves the write. Tests that need a refusal overwrite this under the
  // lock, or before any call is made.
  std::string dryRunBody = R"({"valid":true,"changes":{"email":"a@b"}})";
};

// Records a test failure when the text does not parse. It returns an empty object in that case, or
// when the value is not an object, so later lookups fail through EXPECTs rather than through a bad
// cast.
json::object parsedObject(const std::string& text) {
  auto v = utilz::ParseJSON(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v && v->is_object() ? v->as_object() : json::object{};
}

// Lists the member names in the object's own order. The preview test uses it to pin the exact
// order of the result's fields.
std::vector<std::string> keys(const json::object& o) {
  std::vector<std::string> k;
  for (const auto& kv : o) k.emplace_back(kv.key());
  return k;
}

// Adds or overwrites confirm and serializes the object back to text, leaving every other argument
// as it was.
std::string withConfirm(std::string_view argsText, std::string_view token) {
  json::object a = args(argsText);
  a["confirm"] = token;
  return utilz::WriteJSON(a);
}

// A complete token flow. The first call sends a GET for the tag and a dry run, then returns a
// token. The second call sends the write bound to that tag. A third, identical call is answered by
// the console as a replay.
TEST(TwoStep, PreviewThenConfirmedWrite) {
  UserConsole c;
  const std::string first = R"({"id":"u1","notify":5,"body":{"email":"a@b","n":5}})";
  const auto p = c.run(kUpdateUser, first);
  ASSERT_FALSE(p.isError) << textOf(p);
  const json::object pr = parsedObject(textOf(p));
  // The preview's fields come in this fixed order. Here etag is present because the row uses
  // If-Match and the user has a tag.
  EXPECT_EQ(keys(pr), (std::vector<std::string>{"status", "tool", "preview", "etag", "confirmToken",
                                                "expiresAt", "next"}));
  EXPECT_EQ(pr.at("status").as_string(), "confirmationRequired");
  EXPECT_EQ(pr.at("tool").as_string(), "update_user");
  // The preview shows the dry run's body with its members sorted: changes comes before valid,
  // although the console wrote valid first.
  EXPECT_EQ(utilz::WriteJSON(pr.at("preview")), R"({"changes":{"email":"a@b"},"valid":true})");
  EXPECT_EQ(pr.at("etag").as_string(), "\"v1\"");
  EXPECT_EQ(pr.at("next").as_string(),
            "Review the preview with the user, then call update_user again with the same "
            "arguments plus confirm set to confirmToken. The token is valid for ten minutes and "
            "only for these exact arguments.");
  const std::string token(pr.at("confirmToken").as_string());
  // The expiry instant is written with its offset and agrees with the token's seconds.
  const auto at = utilz::ParseRFC3339(std::string(pr.at("expiresAt").as_string()));
  ASSERT_TRUE(at.has_value());
  // Takes the characters from index 3 up to the next dot in the token. These must equal the
  // expiry's seconds, so the token and expiresAt name the same instant.
  EXPECT_EQ(token.substr(3, token.find('.', 3) - 3), std::to_string(at->seconds));

  // The two preview requests: a GET of GetPath with no query, then the PATCH dry run. The dry run
  // carries dryRun=true first, before notify, and has neither If-Match nor a key.
  auto seen = c.take();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].path, "/adm/users/u1");
  EXPECT_EQ(seen[0].query, "");
  EXPECT_EQ(seen[1].method, "PATCH");
  EXPECT_EQ(seen[1].query, "dryRun=true&notify=5");
  EXPECT_EQ(seen[1].body, R"({"email":"a@b","n":5})");
  EXPECT_EQ(seen[1].ifMatch, "");
  EXPECT_EQ(seen[1].idempotencyKey, "");

  // Member order and 5.0 for 5 do not matter; confirm goes neither into the query nor
  // into the body, and the repeat carries the same key and is answered as a replay.
  const std::string second =
      withConfirm(R"({"body":{"n":5.0,"email":"a@b"},"notify":5.0,"id":"u1"})", "  " + token);
  // The write moves the console's tag from "v1" to "v2", and the envelope reports the new tag.
  const std::string okText = R"({"status":200,"body":{"done":true,"id":"u1"},"etag":"\"v2\""})";
  const auto w1 = c.run(kUpdateUser, second);
  EXPECT_FALSE(w1.isError);
  EXPECT_EQ(textOf(w1), okText);
  // The repeat derives the same idempotency key from the same token. The console's
  // Idempotency-Replayed header then shows up as "replayed":true in the result.
  const auto w2 = c.run(kUpdateUser, second);
  EXPECT_EQ(textOf(w2),
            R"({"status":200,"body":{"done":true,"id":"u1"},"etag":"\"v2\"","replayed":true})");
  seen = c.take();
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& s : seen) {
    EXPECT_EQ(s.method, "PATCH");
    EXPECT_EQ(s.path, "/adm/users/u1");
    // The query written for 5.0 is notify=5, the same as for the preview call. The confirm
    // argument appears in neither the query nor the body.
    EXPECT_EQ(s.query, "notify=5");
    EXPECT_EQ(s.body, R"({"email":"a@b","n":5})");
    // Both writes carry the tag seen at preview time, not the console's current "v2". That is why
    // the second write succeeds only as a replay.
    EXPECT_EQ(s.ifMatch, "\"v1\"");
    EXPECT_EQ(s.idempotencyKey, IdempotencyKeyFor(token));
  }
}

TEST(TwoStep, Outcomes) {
  // A refused dry run is an error result with these fields sorted: hint, preview, status and tool.
  // The case texts append the preview and the rest to this prefix.
  const std::string refusedPrefix =
      R"({"hint":"the server would refuse this write; fix the arguments and call again without confirm","preview":)";
  struct Case {
    std::string name{};
    ToolDef row{};
    std::string etag{};        // the object's tag ("" for none)
    std::string dryRunBody{};  // the dry run's answer
    std::string first{};       // arguments of the first call
    // The second call's arguments made from the token; none: the token is tried on another
    // tool.
    std::function<std::string(const std::string& token)> second{};
    // Runs after the preview and before the confirmed call, for example to move the tag.
    std::function<void(UserConsole&)> between{};  // a change behind the program's back
    std::string wantFirst{};                      // exact text, or "" to expect a preview
    bool wantFirstError = false;
    std::string wantSecond{};  // exact text of the second call
    bool wantSecondError = false;
    std::vector<std::string> wantSecondRequests{};  // "METHOD path?query If-Match Key"
  };
  // Builds a second-call maker that adds the token to fixed arguments. The first call's confirm
  // value, such as "" or 7, is therefore not repeated.
  const auto same = [](std::string_view a) {
    return [a = std::string(a)](const std::string& t) { return withConfirm(a, t); };
  };
  const std::string okU1 = R"({"status":200,"body":{"done":true,"id":"u1"},"etag":"\"v2\""})";
  const std::vector<Case> cases = {
      {"dry run not valid is refused, no token", kUpdateUser, "\"v1\"",
       R"({"valid":false,"errors":["email"]})", R"({"id":"u1","body":{}})", nullptr, nullptr,
       refusedPrefix +
           R"({"errors":["email"],"valid":false},"status":"refused","tool":"update_user"})",
       true},
      {"dry run without valid is refused", kUpdateUser, "\"v1\"", R"({"changes":{}})",
       R"({"id":"u1"})", nullptr, nullptr,
       refusedPrefix + R"({"changes":{}},"status":"refused","tool":"update_user"})", true},
      {"dry run not JSON is refused", kUpdateUser, "\"v1\"", "oops", R"({"id":"u1"})", nullptr,
       nullptr, refusedPrefix + R"("oops","status":"refused","tool":"update_user"})", true},
      {"a changed value does not verify",
       kUpdateUser,
       "\"v1\"",
       R"({"valid":true})",
       R"({"id":"u1","body":{"n":5}})",
       [](const std::string& t) { return withConfirm(R"({"id":"u1","body":{"n":6}})", t); },
       nullptr,
       "",
       false,
       std::string(kNoMatch),
       true,
       {}},
      {"an added argument does not verify",
       kUpdateUser,
       "\"v1\"",
       R"({"valid":true})",
       R"({"id":"u1"})",
       [](const std::string& t) { return withConfirm(R"({"id":"u1","notify":true})", t); },
       nullptr,
       "",
       false,
       std::string(kNoMatch),
       true,
       {}},
      {"a token of another tool does not verify",
       kUpdateUser,
       "\"v1\"",
       R"({"valid":true})",
       R"({"id":"u1"})",
       nullptr,
       nullptr,
       "",
       false,
       "",
       false,
       {}},
      {"an altered token is not one of ours",
       kUpdateUser,
       "\"v1\"",
       R"({"valid":true})",
       R"({"id":"u1"})",
       [](const std::string& t) { return withConfirm(R"({"id":"u1"})", "v2" + t.substr(2)); },
       nullptr,
       "",
       false,
       std::string(kNotAToken),
       true,
       {}},
      {"the object changed between preview and write",
       kUpdateUser,
       "\"v1\"",
       R"({"valid":true})",
       R"({"id":"u1"})",
       same(R"({"id":"u1"})"),
       [](UserConsole& c) {
         // Takes the lock because the script reads etag under Console::mu from the transport's
         // side.
         std::lock_guard lock(c.mu);
         // The confirmed write still carries If-Match "v1". The console answers 412, and the
         // result gains the 412 hint.
         c.etag = "\"v9\"";
       },
       "",
       false,
       R"({"error":{"status":412,"code":"precondition.failed"},"hint":")" + std::string(kHint412) +
           "\"}",
       true,
       {"PATCH /adm/users/u1 \"v1\" " + std::string("key")}},
      {"no entity tag: no If-Match",
       kUpdateUser,
       "",
       R"({"valid":true})",
       R"({"id":"u1"})",
       same(R"({"id":"u1"})"),
       nullptr,
       "",
       false,
       R"({"status":200,"body":{"done":true,"id":"u1"}})",
       false,
       {"PATCH /adm/users/u1  key"}},
      {"a destructive row without dry run or idempotency",
       kDeleteUser,
       "\"v1\"",
       "",
       R"({"id":"u1","confirm":""})",
       same(R"({"id":"u1"})"),
       nullptr,
       "",
       false,
       okU1,
       false,
       {"DELETE /adm/users/u1 \"v1\" "}},
      {"a service row without entity tag route",
       kStartSite,
       "\"v1\"",
       "",
       R"({"site":"s1","confirm":7})",
       same(R"({"site":"s1"})"),
       nullptr,
       "",
       false,
       okU1,
       false,
       {"POST /sa/vsites/s1/start  "}},
  };
  // Each case gets a fresh console, so tags, keys and versions never carry over between cases.
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    UserConsole c;
    {
      // Sets the object's tag and the dry run's answer before the first call. An empty tag leaves
      // the user without one.
      std::lock_guard lock(c.mu);
      c.etag = tc.etag;
      c.dryRunBody = tc.dryRunBody;
    }
    const auto p = c.run(tc.row, tc.first);
    // A non-empty wantFirst means the first call ends the case, as it does for a refused dry run.
    // No token is issued, so no second call is made.
    if (!tc.wantFirst.empty()) {
      EXPECT_EQ(p.isError, tc.wantFirstError);
      EXPECT_EQ(textOf(p), tc.wantFirst);
      continue;
    }
    ASSERT_FALSE(p.isError) << textOf(p);
    const json::object pr = parsedObject(textOf(p));
    // The preview names a tag only when the row uses If-Match and the console gave one. Rows
    // without a tag route and users without a tag are left unbound.
    const bool bound = tc.row.IfMatch && !tc.etag.empty();
    EXPECT_EQ(pr.contains("etag"), bound);
    const std::string token(pr.at("confirmToken").as_string());
    if (!bound) {
      // An unbound token has an empty part, which shows up as two adjacent dots.
      EXPECT_NE(token.find(".."), std::string::npos) << token;
    }
    // Drains the preview's requests, so that only the second call's requests are compared below.
    c.take();
    // The token and its exact arguments are replayed against a copy of the row under another name.
    // The call must fail with kNoMatch and send nothing.
    if (!tc.second) {
      // The same token and arguments, presented to another tool.
      ToolDef other = tc.row;
      other.Name = "replace_user";
      const auto r = c.run(other, withConfirm(tc.first, token));
      EXPECT_TRUE(r.isError);
      EXPECT_EQ(textOf(r), kNoMatch);
      EXPECT_TRUE(c.take().empty());
      continue;
    }
    if (tc.between) tc.between(c);
    const auto r = c.run(tc.row, tc.second(token));
    EXPECT_EQ(r.isError, tc.wantSecondError);
    EXPECT_EQ(textOf(r), tc.wantSecond);
    std::vector<std::string> got;
    for (const auto& s : c.take()) {
      // Each request becomes "METHOD path?query If-Match key". The key is replaced by "key" when
      // it equals the one derived from the token. An empty field leaves its separating space, as
      // in "DELETE /adm/users/u1 \"v1\" ".
      got.push_back(s.method + " " + s.path + (s.query.empty() ? "" : "?" + s.query) + " " +
                    s.ifMatch + " " +
                    (s.idempotencyKey == IdempotencyKeyFor(token) ? "key" : s.idempotencyKey));
    }
    EXPECT_EQ(got, tc.wantSecondRequests);
  }
}

TEST(TwoStep, LocalPreview) {
  struct Case {
    std::string name;
    ToolDef row;
    std::string args;
    std::string wantPreview;
  };
  // A copy of the service row with a body and two query arguments. It is still without a tag route
  // or a dry run, so its preview stays local.
  ToolDef withBodyAndQuery = kStartSite;
  withBodyAndQuery.HasBody = true;
  withBodyAndQuery.QueryParams = {"mode", "force"};
  // In the local preview, every query value becomes a list of strings, so force true becomes
  // ["true"]. The path is shown encoded and the body's members are sorted. A blank confirm, like "
  // ", counts as no confirm and leads to a preview.
  const std::vector<Case> cases = {
      {"no query, no body", kStartSite, R"({"site":"s 1","confirm":"   "})",
       R"({"note":"this operation has no server side dry run; review the request before confirming","request":{"body":null,"method":"POST","path":"/sa/vsites/s%201/start","query":{}}})"},
      {"query and body", withBodyAndQuery,
       R"({"site":"s1","mode":["a","b"],"force":true,"body":{"z":1,"a":"<&>"}})",
       R"({"note":"this operation has no server side dry run; review the request before confirming","request":{"body":{"a":"<&>","z":1},"method":"POST","path":"/sa/vsites/s1/start","query":{"force":["true"],"mode":["a","b"]}}})"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    UserConsole c;
    const auto p = c.run(tc.row, tc.args);
    ASSERT_FALSE(p.isError) << textOf(p);
    const json::object pr = parsedObject(textOf(p));
    EXPECT_FALSE(pr.contains("etag"));
    EXPECT_EQ(utilz::WriteJSON(pr.at("preview")), tc.wantPreview);
    // A local preview sends nothing. The token it returns carries no tag, so no etag field appears
    // in the preview.
    EXPECT_TRUE(c.take().empty());  // nothing is sent for a local preview
  }
}

TEST(TwoStep, PreviewFailures) {
  struct Case {
    std::string name;
    ToolDef row;
    Answer get, dryRun;
    std::string args;
    std::string want;
    bool wantWake = false;
  };
  // The tag route needs an owner argument that the call never gives. Filling it fails with the
  // same message a missing path placeholder gives.
  ToolDef badGetPath = kUpdateUser;
  badGetPath.GetPath = "/adm/users/{id}/{owner}";
  const std::vector<Case> cases = {
      {"the object cannot be read",
       kUpdateUser,
       {404, {}, R"({"messageCode":"user.missing"})"},
       {},
       R"({"id":"u1"})",
       R"({"error":{"status":404,"code":"user.missing"}})"},
      {"the dry run refused by status",
       kUpdateUser,
       {200, {}, "{}"},
       {403, {}, R"({"messageCode":"denied"})"},
       R"({"id":"u1"})",
       R"({"error":{"status":403,"code":"denied"},"hint":")" + std::string(kHint403) + "\"}",
       true},
      {"the entity tag route cannot be filled",
       badGetPath,
       {},
       {},
       R"({"id":"u1"})",
       "the argument owner is required"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Console c;
    // The GET for the tag and the dry run get separate scripted answers. The lambda captures tc by
    // reference, which stays valid only for this iteration.
    c.answer([&](const Seen& s) { return s.method == "GET" ? tc.get : tc.dryRun; });
    const auto r = c.run(tc.row, tc.args);
    EXPECT_TRUE(r.isError);
    EXPECT_EQ(textOf(r), tc.want);
    // A 403 on the dry run fires onForbidden just as a 403 on any other request does. The failed
    // GET answers 404, so it does not.
    EXPECT_EQ(c.forbidden, tc.wantWake ? 1 : 0);
  }
}

}  // namespace
}  // namespace tools

namespace tools {
namespace {

using testsupport::FakePeer;

// Dereferences the parse result without a check, so only literal, well-formed answers are passed
// here.
json::value parsedValue(std::string_view text) {
  return *utilz::ParseJSON(text);
}

// The person's side: what they answer, and what the console then got. The console holds
// user u1 at tag "v1" and approves every dry run.
TEST(Person, WhatThePersonAnswersAndWhatIsSent) {
  const std::string ok = R"({"status":200,"body":{"done":true,"id":"u1"},"etag":"\"v2\""})";
  // The two requests of an update_user preview: the GET for the tag, then the dry run.
  const std::string preview[] = {"GET /adm/users/u1", "PATCH /adm/users/u1?dryRun=true"};
  struct Case {
    std::string name;
    ToolDef row;
    std::string args;
    // The answer; "error" for a JSON-RPC error from the host, "silence" for no answer.
    std::string answer;
    std::vector<std::string> wantSent;  // "METHOD path[?query] [If-Match] [key]"
    std::string wantText;               // "" when the write went out and answered ok
    bool wantError = false;
  };
  const std::string patch = R"({"id":"u1","body":{"email":"a@b"}})";
  // Every refusal by the person has the shape status "declined", with the reason and the tool
  // filled in by Format.
  const std::string declined = R"({"reason":"%s","status":"declined","tool":"%s"})";
  auto decl = [&](std::string_view reason, std::string_view tool) {
    return utilz::Format(declined, reason, tool);
  };
  const std::vector<Case> cases = {
      {"approved: the write carries the preview's tag and a fresh key",
       kUpdateUser,
       patch,
       R"({"action":"accept","content":{"approve":true}})",
       {preview[0], preview[1], "PATCH /adm/users/u1 \"v1\" key"},
       ok},
      {"a confirm argument changes nothing",
       kUpdateUser,
       withConfirm(patch, "v1.1.x.00"),
       R"({"action":"accept","content":{"approve":true}})",
       {preview[0], preview[1], "PATCH /adm/users/u1 \"v1\" key"},
       ok},
      {"declined",
       kUpdateUser,
       patch,
       R"({"action":"decline"})",
       {preview[0], preview[1]},
       decl("the person declined the change", "update_user")},
      {"dismissed",
       kUpdateUser,
       patch,
       R"({"action":"cancel"})",
       {preview[0], preview[1]},
       decl("the person dismissed the question without deciding", "update_user")},
      {"not approved",
       kUpdateUser,
       patch,
       R"({"action":"accept","content":{"approve":false}})",
       {preview[0], preview[1]},
       decl("the person did not approve the change", "update_user")},
      {"an answer beside the form",
       kUpdateUser,
       patch,
       R"({"action":"accept","content":{"approve":"yes"}})",
       {preview[0], preview[1]},
       decl("the person's answer did not match the form (approve must be true or false)",
            "update_user")},
      {"an answer without an action",
       kUpdateUser,
       patch,
       R"({"content":{"approve":true}})",
       {preview[0], preview[1]},
       decl("the host's answer did not say whether the person accepted", "update_user")},
      {"a deletion typed out",
       kDeleteUser,
       R"({"id":"u1"})",
       R"({"action":"accept","content":{"approve":true,"confirmId":" u1 "}})",
       {preview[0], "DELETE /adm/users/u1 \"v1\""},
       R"({"status":200,"body":{"done":true,"id":"u1"},"etag":"\"v2\""})"},
      {"a deletion typed wrong",
       kDeleteUser,
       R"({"id":"u1"})",
       R"({"action":"accept","content":{"approve":true,"confirmId":"u2"}})",
       {preview[0]},
       decl("the person did not type u1 to confirm the deletion", "delete_user")},
      {"a deletion not typed at all",
       kDeleteUser,
       R"({"id":"u1"})",
       R"({"action":"accept","content":{"approve":true}})",
       {preview[0]},
       decl("the person did not type u1 to confirm the deletion", "delete_user")},
      {"the host refuses to ask",
       kUpdateUser,
       patch,
       "error",
       {preview[0], preview[1]},
       std::string(kNotAsked) +
           ": the client answered elicitation/create with error -32601: Method not found",
       true},
      {"nobody answers",
       kUpdateUser,
       patch,
       "silence",
       {preview[0], preview[1]},
       std::string(kNotAsked) + ": the client gave no answer in time",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UserConsole console;
    std::vector<std::string> audited;
    // Builds its own Caller over the console's transport so that audit and where can be wired. The
    // onForbidden hook is left empty.
    Caller caller{console.fake, Confirmer::NewConfirmer(),
                  CallerHooks{.audit =
                                  [&](const WriteSent& w) {
                                    audited.push_back(utilz::Format("%s %s %s %d %s %s", w.tool,
                                                                    w.method, w.path, w.status,
                                                                    w.confirmedBy, w.ifMatch));
                                  },
                              .where = [] { return std::string("virtual site vs1"); }}};
    // "error" makes the host answer with a JSON-RPC error carried as the error's payload.
    // "silence" returns ErrNoAnswer. Any other text is parsed and handed back as the host's
    // answer.
    FakePeer peer([&](const utilz::Context&, const FakePeer::Asked&) -> utilz::Result<json::value> {
      if (c.answer == "error") {
        return utilz::Fail(utilz::Error::WithPayload(
            "the client answered elicitation/create with error -32601: Method not found",
            mcp::jsonrpc::RPCError{-32601, "Method not found", {}}));
      }
      if (c.answer == "silence") return utilz::Fail(mcp::ErrNoAnswer());
      return parsedValue(c.answer);
    });
    const json::object a = args(c.args);
    // ConfirmBy::Person with a peer makes the Caller ask through the host. A confirm argument is
    // then ignored, as the second case checks.
    const auto r = caller.Call(utilz::Context::Background(), &a, c.row, ConfirmBy::Person, &peer);
    EXPECT_EQ(r.isError, c.wantError) << textOf(r);
    EXPECT_EQ(textOf(r), c.wantText);
    std::vector<std::string> sent;
    std::string key;
    for (const auto& s : console.take()) {
      std::string line = s.method + " " + s.path + (s.query.empty() ? "" : "?" + s.query);
      if (!s.ifMatch.empty()) line += " " + s.ifMatch;
      // Keeps the last idempotency key seen, so its shape can be checked once the loop ends.
      if (!s.idempotencyKey.empty()) {
        line += " key";
        key = s.idempotencyKey;
      }
      sent.push_back(line);
    }
    EXPECT_EQ(sent, c.wantSent);
    if (!key.empty()) {
      // A fresh key is the prefix "bvmcp-" (6 characters) followed by exactly 32 lowercase hex
      // digits.
      EXPECT_EQ(key.size(), 6u + 32u);
      EXPECT_TRUE(key.starts_with("bvmcp-")) << key;
      EXPECT_EQ(key.find_first_not_of("0123456789abcdef", 6), std::string::npos) << key;
    }
    // One audit line for the one write sent, if any.
    const bool wrote = c.wantText.starts_with(R"({"status":200)");
    EXPECT_EQ(audited.size(), wrote ? 1u : 0u);
    if (wrote) {
      // The audit line for the person flow records "person" as confirmedBy and the preview's tag
      // as If-Match.
      EXPECT_EQ(audited[0],
                utilz::Format("%s %s /adm/users/u1 200 person \"v1\"", c.row.Name, c.row.Method));
    }
    // The person was asked once, with the form of the row.
    const auto asked = peer.Take();
    // Even when the person declines or the host fails, the person is asked exactly once. The wait
    // is Caller::kAskLife, because this Caller never had setAskLife called.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].method, "elicitation/create");
    EXPECT_EQ(asked[0].timeout, Caller::kAskLife);
    const auto& schema = asked[0].params.at("requestedSchema");
    // A destructive row also requires confirmId, which the person must type to match the object's
    // id. Surrounding spaces, as in " u1 ", are accepted.
    EXPECT_EQ(utilz::WriteJSON(schema.at("required")), c.row.Kind == tooldef::kDestructive
                                                           ? R"(["approve","confirmId"])"
                                                           : R"(["approve"])");
    const std::string message(asked[0].params.at("message").as_string());
    // The message carries the where hook's text and the request line, so the person sees both the
    // scope and the exact request.
    EXPECT_NE(message.find("virtual site vs1"), std::string::npos) << message;
    EXPECT_NE(message.find("Request: " + c.row.Method + " /adm/users/u1"), std::string::npos)
        << message;
  }
}

// Both cases end before the person is asked. A refused dry run ends the call, and a host that
// cannot ask stops the call before any GET is sent.
TEST(Person, NobodyIsAskedWhenNothingCouldBeApproved) {
  struct Case {
    std::string name;
    std::string dryRun;  // the console's dry-run answer
    bool canElicit;
    std::vector<std::string> wantSent;
    std::string wantStart;
  };
  const std::vector<Case> cases = {
      {"a refused dry run ends the call as the token flow does",
       R"({"valid":false})",
       true,
       {"GET", "PATCH"},
       R"({"hint":"the server would refuse this write)"},
      {"a host that cannot ask: nothing is read or sent",
       R"({"valid":true})",
       false,
       {},
       std::string(kNotAsked) + ": the host cannot ask the person"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UserConsole console;
    // Set before the first call, while no request is running yet.
    console.dryRunBody = c.dryRun;
    FakePeer peer(
        [](const utilz::Context&, const FakePeer::Asked&) -> utilz::Result<json::value> {
          return parsedValue(R"({"action":"accept","content":{"approve":true}})");
        },
        c.canElicit);
    const json::object a = args(R"({"id":"u1","body":{"email":"a@b"}})");
    const auto r = console.caller.Call(utilz::Context::Background(), &a, kUpdateUser,
                                       ConfirmBy::Person, &peer);
    EXPECT_TRUE(r.isError);
    EXPECT_TRUE(textOf(r).starts_with(c.wantStart)) << textOf(r);
    std::vector<std::string> sent;
    for (const auto& s : console.take()) sent.push_back(s.method);
    EXPECT_EQ(sent, c.wantSent);
    // In neither case did the peer record a question.
    EXPECT_TRUE(peer.Take().empty());
  }
}

// The tag moves inside the peer's callback, that is, after the preview and before the write. The
// approved write still carries If-Match "v1", so it must come back as a 412 carrying kHint412.
TEST(Person, TheObjectChangesWhileThePersonThinks) {
  UserConsole console;
  FakePeer peer([&](const utilz::Context&, const FakePeer::Asked&) -> utilz::Result<json::value> {
    // The callback changes the console's state, so it takes the same lock the script uses.
    std::lock_guard lock(console.mu);
    console.etag = "\"v9\"";  // someone else wrote meanwhile
    return parsedValue(R"({"action":"accept","content":{"approve":true}})");
  });
  const json::object a = args(R"({"id":"u1","body":{"email":"a@b"}})");
  const auto r =
      console.caller.Call(utilz::Context::Background(), &a, kUpdateUser, ConfirmBy::Person, &peer);
  EXPECT_TRUE(r.isError);
  EXPECT_NE(textOf(r).find(kHint412), std::string::npos) << textOf(r);
}

// Only writes that were actually sent are audited. Reads, previews and dry runs never add a line,
// while a write that got no answer does.
TEST(Audit, EveryWriteSentAndNothingElse) {
  UserConsole console;
  std::vector<std::string> audited;
  Caller caller{console.fake, Confirmer::NewConfirmer(),
                CallerHooks{.audit = [&](const WriteSent& w) {
                  audited.push_back(utilz::Format("%s %d by=%s ifMatch=%s key=%v error=%v", w.tool,
                                                  w.status, w.confirmedBy, w.ifMatch,
                                                  !w.idempotencyKey.empty(), w.error != nullptr));
                }}};
  auto call = [&](const ToolDef& row, std::string_view a) {
    const json::object o = args(a);
    return caller.Call(utilz::Context::Background(), &o, row);
  };
  // A read, so no audit line is expected for it.
  call(kGetUser, R"({"id":"u1"})");
  // A one-step write to UserConsole. It carries no If-Match, and the user has a tag, so it moves
  // the tag from "v1" to "v2".
  call(kAckNotification, R"({"id":"n1"})");
  const auto p = call(kUpdateUser, R"({"id":"u1","body":{"email":"a@b"}})");
  const std::string token(parsedObject(textOf(p)).at("confirmToken").as_string());
  // After the read, the one-step write and the preview, the only line is the write, with by=none
  // and no key.
  EXPECT_EQ(audited, std::vector<std::string>{"ack_notification 200 by=none ifMatch= key=false "
                                              "error=false"});
  // The confirmed write is bound to "v2", the tag the preview read after the one-step write moved
  // it.
  call(kUpdateUser, withConfirm(R"({"id":"u1","body":{"email":"a@b"}})", token));
  // From here on, every request fails in the transport. The next audited write has status 0, and
  // its error is set.
  console.answer([](const Seen&) { return Answer{.transportError = "connection refused"}; });
  call(kAckNotification, R"({"id":"n1"})");
  EXPECT_EQ(audited, (std::vector<std::string>{
                         "ack_notification 200 by=none ifMatch= key=false error=false",
                         // the one-step write before the preview moved the tag to v2
                         "update_user 200 by=token ifMatch=\"v2\" key=true error=false",
                         "ack_notification 0 by=none ifMatch= key=false error=true"}));
}

}  // namespace
}  // namespace tools
