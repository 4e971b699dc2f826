/*
 * Tests Callers against a fake console scripted per token, on a clock the test moves by hand. Each
 * test builds a Fixture whose transport factory makes one FakeTransport per token; the fake
 * answers scope reads from the `scopes` script, counts them and records writes. Tests then drive
 * Judge, Known, RefreshDue or Run and inspect the servers' tool lists, instructions, tool results
 * and log lines. The Fixture's mutex and condition variable also let a test hold a scope read in
 * flight, so concurrent judgements can be observed. When a Fixture is destroyed, it checks every
 * log line for the word that all test credentials contain.
 */
#include "main/callers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <set>
#include <thread>

#include "loglib/test_fakes.h"
#include "mcp/testing.h"
#include "testsupport/fake_transport.h"
#include "tools/def.h"
#include "utilz/format.h"
#include "utilz/hash.h"
#include "utilz/json.h"

namespace bvmain {
namespace {

using namespace std::chrono_literals;
using testsupport::Answer;
using Names = std::vector<std::string>;
using Clock = Callers::Clock;

// The scope read's route: the fake counts a read only on this route, so `readsOf` tells whether
// Judge or a refresh asked the console.
constexpr std::string_view kSelf = "/adm/automation-tokens/self";
// The body of the 401 the fake gives to a token with no scripted answer; tests also script it on
// purpose to stand for a revoked token.
constexpr std::string_view kUnknown =
    R"({"messageCode":"webrest.auth.tokenUnknown","message":"unknown token"})";
// Every credential of these tests holds this word, and no text of the console does, so
// finding it anywhere in a log line or a refusal means a credential leaked.
constexpr std::string_view kSecret = "secret";

// The view and edit arguments are pasted unquoted between brackets, so a caller passes
// already-quoted JSON names, or an empty string for an empty list.
std::string scopeBody(std::string_view id, std::string_view owner, std::string_view view,
                      std::string_view edit) {
  return utilz::Format(
      R"({"tokenId":"%s","plane":"admin","vsite":"vs1","owner":"%s","view":[%s],"edit":[%s]})", id,
      owner, view, edit);
}
// The three scopes the tests use: reading Users gives get_user and list_users; editing VFS gives
// delete_share and list_vfs; editing both gives all five kept rows.
const std::string kUsersReader = scopeBody("t-users", "ann", R"("Users")", "");
const std::string kVfsEditor = scopeBody("t-vfs", "bob", "", R"("VFS")");
const std::string kEditor = scopeBody("t-all", "cy", "", R"("Users","VFS")");

// Real catalog rows, with their compiled schemas: two areas, reads, a two-step write with
// the server's dry run and a two-step deletion with a local preview.
std::vector<tooldef::ToolDef> catalogRows() {
  // Only these five rows are kept, so the tests can compare tool lists with short literal names.
  const std::set<std::string> keep = {"list_users", "get_user", "update_user", "list_vfs",
                                      "delete_share"};
  std::vector<tooldef::ToolDef> rows;
  // The rows are moved out of the range the loop walks; that range is kept alive for the whole
  // loop.
  for (auto& r : tools::ForPlane("adm")) {
    if (keep.contains(r.Name)) rows.push_back(std::move(r));
  }
  return rows;
}

// The console of every test, answering each token's scope read from a script, 403 on the
// routes forbidden, 200 with {} otherwise; one FakeTransport per token, as the program
// makes one client per token.
struct Fixture {
  explicit Fixture(std::string confirm = "token") {
    log = loglib::New("bv-mcp", {loglib::OptLineWriter(lines)}).value();
    CallerSettings s{.plane = "adm",
                     .rows = catalogRows(),
                     .confirm = std::move(confirm),
                     .name = "bv-mcp",
                     .version = "1",
                     .transport = [this](std::string_view token) {
                       // Counts the clients made, so tests can check that there is one per token
                       // and none for a token that is judged again.
                       ++made;
                       return utilz::Result<std::shared_ptr<const client::Transport>>(
                           std::make_shared<testsupport::FakeTransport>(
                               [this, token = std::string(token)](const testsupport::Sent& sent) {
                                 return console(token, sent);
                               }));
                     }};
    callers = std::make_unique<Callers>(std::move(s), tools::Confirmer::NewConfirmer(), *log);
    // All of Callers' time limits follow `now`, so a test steps past a limit exactly with
    // `advance`.
    callers->setClock([this] { return now.load(); });
  }
  ~Fixture() {
    // Callers is destroyed first, so any lines it logs while being torn down are part of the leak
    // check, and the log is still open for them.
    callers.reset();
    for (const auto& l : logged()) EXPECT_EQ(l.find(kSecret), std::string::npos) << l;
    log->Close();
  }

  Answer console(const std::string& token, const testsupport::Sent& sent) {
    std::unique_lock lock(mu);
    // A scope read counts itself and wakes waiters, then blocks, with `mu` released, for as long
    // as `holdReads` is set. A token with no script gets the 401 refusal.
    if (sent.route == kSelf) {
      ++reads[token];
      cv.notify_all();
      cv.wait(lock, [&] { return !holdReads; });
      const auto it = scopes.find(token);
      return it != scopes.end() ? it->second : Answer{401, {}, std::string(kUnknown)};
    }
    // Other routes get 403 when forbidden; otherwise non-GET requests are recorded as writes and
    // everything else gets 200 with {}.
    if (forbidden.contains(sent.route)) return Answer{403, {}, R"({"message":"forbidden"})"};
    if (sent.method != "GET") writes.push_back(token + " " + sent.method + " " + sent.route);
    return Answer{200, {}, "{}"};
  }
  void answer(const std::string& token, Answer a) {
    std::lock_guard lock(mu);
    scopes[token] = std::move(a);
  }
  void accept(const std::string& token, std::string body) { answer(token, Answer{200, {}, body}); }
  int readsOf(const std::string& token) {
    std::lock_guard lock(mu);
    return reads[token];
  }
  // Moves the clock forward; tests never move it back.
  void advance(Clock::duration d) { now = now.load() + d; }
  // Every log line so far, kept for the check at the end.
  std::vector<std::string> logged() {
    (void)log->Flush();
    // Only the lines not seen before are appended to `all`, so repeated calls never duplicate a
    // line, and the destructor's check covers every line ever written.
    std::vector<std::string> got = lines->written();
    all.insert(all.end(), got.begin() + static_cast<std::ptrdiff_t>(seen), got.end());
    seen = got.size();
    return all;
  }

  std::shared_ptr<loglib::testing::captureLines> lines =
      std::make_shared<loglib::testing::captureLines>();
  std::unique_ptr<loglib::Logger> log;
  std::unique_ptr<Callers> callers;
  // The clock starts at a fixed point and moves only through `advance`.
  std::atomic<Clock::time_point> now{Clock::time_point(1000s)};
  std::atomic<int> made{0};

  std::mutex mu;
  std::condition_variable cv;
  bool holdReads = false;
  std::map<std::string, Answer> scopes;  // by token; none: the console does not know it
  std::map<std::string, int> reads;
  std::set<std::string> forbidden;
  std::vector<std::string> writes;
  std::vector<std::string> all;
  size_t seen = 0;
};

// 0 for a caller, the refusal's status otherwise.
int status(const mcp::HttpJudgement& j) {
  // Maps a judgement to 0 for a caller, or to the refusal's HTTP status otherwise.
  return j ? 0 : j.error().status;
}
int status(const std::optional<mcp::HttpJudgement>& j) {
  // -1 stands for Known's "nothing": only Judge can tell, so the console would have to be asked.
  return j ? status(*j) : -1;
}

// A host as it describes itself at initialize.
mcp::ClientInfo client(bool elicits) {
  // formElicitation is what lets the "human" and "auto" modes choose the Person variant.
  return mcp::ClientInfo{.protocolVersion = "2025-11-25", .formElicitation = elicits};
}

const utilz::Context& bg() {
  // A function-local static, so the reference stays valid for the whole test run.
  static const utilz::Context ctx = utilz::Context::Background();
  return ctx;
}

// Waits (bounded) until `cond` holds.
template <class F>
bool eventually(F cond) {
  // Polls up to 1000 times at 5 ms intervals, about five seconds, and then returns the condition's
  // last value.
  for (int i = 0; i < 1000 && !cond(); ++i) std::this_thread::sleep_for(5ms);
  return cond();
}

// The answer to request `id` on `host`, the lines of other requests and notifications
// skipped.
boost::json::object answerTo(mcp::testing::Conn& host, std::string_view id) {
  // Matches the id as a substring of the raw line; notifications and other requests' lines are
  // skipped.
  const std::string want = utilz::Format(R"("id":%s)", id);
  while (auto line = host.ReadLine()) {
    if (line->find(want) == std::string::npos) continue;
    return utilz::ParseJSON(*line)->as_object();
  }
  // Reached when the connection runs dry before an answer with that id arrives.
  ADD_FAILURE() << "no answer to " << id;
  return {};
}

struct Called {
  bool isError = false;
  std::string text;
};
// Opens a fresh connection for each call. A JSON-RPC error (no result) is reported as isError with
// the text "no result"; otherwise the text is that of the first content item.
Called callTool(mcp::Server& srv, std::string_view tool, std::string_view args) {
  mcp::testing::Conn host(srv);
  host.Initialize();
  host.Send(utilz::Format(
      R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"%s","arguments":%s}})",
      tool, args));
  const auto a = answerTo(host, "7");
  const auto* result = a.if_contains("result");
  if (!result) return {true, "no result"};
  const auto* err = result->as_object().if_contains("isError");
  return {err && err->as_bool(),
          std::string(result->at("content").as_array().at(0).at("text").as_string())};
}

// The tools a session lists, each with whether its schema has a confirm argument.
std::map<std::string, bool> listed(mcp::Server& srv) {
  mcp::testing::Conn host(srv);
  host.Initialize();
  host.Send(R"({"jsonrpc":"2.0","id":3,"method":"tools/list"})");
  const boost::json::object answer = answerTo(host, "3");
  std::map<std::string, bool> out;
  for (const auto& t : answer.at("result").at("tools").as_array()) {
    out[std::string(t.at("name").as_string())] =
        t.at("inputSchema").at("properties").as_object().contains("confirm");
  }
  return out;
}

// A table of bearers. `console` says whether a scope read should happen at all, and `known` checks
// what is remembered: refusals are remembered (401), failures of the console are not (-1), so the
// next Judge asks again.
TEST(Callers, JudgesCredentials) {
  struct Case {
    std::string name, bearer;
    std::optional<Answer> console;  // the scope read's answer; none: never asked
    int status;                     // 0: a caller
    std::string_view message;
    int known;  // what Known says afterwards, as status() gives it
  };
  const Case cases[] = {
      {"no credential", "", std::nullopt, 401, kNoCredential, 401},
      {"no prefix", "abc_secret", std::nullopt, 401, kNotAToken, 401},
      {"the prefix alone", "bvat_", std::nullopt, 401, kNotAToken, 401},
      {"a control character", "bvat_sec\x01ret", std::nullopt, 401, kNotAToken, 401},
      {"the console does not know it", "bvat_secret-1", Answer{401, {}, std::string(kUnknown)}, 401,
       kRefusedToken, 401},
      {"the console forbids the read", "bvat_secret-2", Answer{403, {}, "{}"}, 401, kRefusedToken,
       401},
      {"a token of the other plane", "bvat_secret-3", Answer{200, {}, R"({"plane":"sa"})"}, 401,
       kRefusedToken, 401},
      {"the console unreachable", "bvat_secret-4", Answer{.transportError = "connection refused"},
       503, kCannotJudge, -1},
      {"the console failing", "bvat_secret-5", Answer{500, {}, "{}"}, 503, kCannotJudge, -1},
      {"an answer that is no scope", "bvat_secret-6", Answer{200, {}, "[]"}, 503, kCannotJudge, -1},
      {"a good token", "bvat_secret-7", Answer{200, {}, kUsersReader}, 0, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    // Only cases that expect a read get a script; the others are checked to make no read at all.
    if (c.console) f.answer(c.bearer, *c.console);
    const auto got = f.callers->Judge(bg(), c.bearer);
    EXPECT_EQ(f.readsOf(c.bearer), c.console ? 1 : 0);
    ASSERT_EQ(status(got), c.status);
    const auto known = f.callers->Known(c.bearer);
    EXPECT_EQ(status(known), c.known);
    if (got) {
      // A caller's key is the SHA-256 hex digest of its bearer, never the bearer itself.
      EXPECT_EQ(got->key, utilz::SHA256Hex(c.bearer));
      EXPECT_EQ((*known)->key, got->key);
      EXPECT_EQ(f.callers->Size(), 1u);
    } else {
      EXPECT_EQ(got.error().message, c.message);
      // No refusal text may contain the credential.
      EXPECT_EQ(got.error().message.find(kSecret), std::string::npos);
      EXPECT_EQ(f.callers->Size(), 0u);
    }
  }
}

TEST(Callers, RemembersARefusalForThirtySeconds) {
  Fixture f;
  const std::string t = "bvat_secret-revoked";
  f.answer(t, Answer{401, {}, std::string(kUnknown)});
  EXPECT_EQ(status(f.callers->Judge(bg(), t)), 401);
  EXPECT_EQ(status(f.callers->Judge(bg(), t)), 401);
  // At kRefusedFor minus one second the refusal still holds, for Judge and for Known alike, with
  // no second read.
  f.advance(Callers::kRefusedFor - 1s);
  EXPECT_EQ(status(f.callers->Judge(bg(), t)), 401);
  EXPECT_EQ(status(f.callers->Known(t)), 401);
  EXPECT_EQ(f.readsOf(t), 1);

  // Once the refusal ends the console is asked again, and its word counts.
  f.advance(1s);
  EXPECT_EQ(status(f.callers->Known(t)), -1);
  f.accept(t, kUsersReader);
  EXPECT_EQ(status(f.callers->Judge(bg(), t)), 0);
  EXPECT_EQ(f.readsOf(t), 2);
}

TEST(Callers, ServesEachTokenItsOwnTools) {
  Fixture f;
  const std::string a = "bvat_secret-a", b = "bvat_secret-b";
  f.accept(a, kUsersReader);
  f.accept(b, kVfsEditor);
  const auto ca = f.callers->Judge(bg(), a);
  const auto cb = f.callers->Judge(bg(), b);
  ASSERT_TRUE(ca && cb);
  EXPECT_NE(ca->key, cb->key);
  // An empty ClientInfo does not elicit, so in "token" mode this is the Token variant.
  const auto sa = ca->serverFor({});
  const auto sb = cb->serverFor({});
  EXPECT_EQ(sa->ToolNames(), (Names{"get_user", "list_users"}));
  EXPECT_EQ(sb->ToolNames(), (Names{"delete_share", "list_vfs"}));
  // Each server's instructions name the owner taken from its own token's scope.
  EXPECT_NE(sa->Config().instructions.find("owner ann"), std::string::npos);
  EXPECT_NE(sb->Config().instructions.find("owner bob"), std::string::npos);

  // The same token again: its state as it was, without asking the console.
  const auto again = f.callers->Judge(bg(), a);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->key, ca->key);
  EXPECT_EQ(again->serverFor({}), sa);
  EXPECT_EQ(f.readsOf(a), 1);
  // One transport per token: the repeated judgement of `a` made none.
  EXPECT_EQ(f.made, 2);
}

TEST(Callers, JudgementsOfOneNewTokenShareOneRead) {
  Fixture f;
  const std::string t = "bvat_secret-herd";
  f.accept(t, kUsersReader);
  {
    std::lock_guard lock(f.mu);
    f.holdReads = true;
  }
  mcp::HttpJudgement first, second;
  std::thread one([&] { first = f.callers->Judge(bg(), t); });
  {
    std::unique_lock lock(f.mu);
    f.cv.wait(lock, [&] { return f.reads[t] == 1; });
  }
  std::thread two([&] { second = f.callers->Judge(bg(), t); });
  std::this_thread::sleep_for(50ms);  // the second finds the first's read in progress
  {
    std::lock_guard lock(f.mu);
    f.holdReads = false;
  }
  f.cv.notify_all();
  one.join();
  two.join();
  // Both judgements share the single read and the single client made for it.
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->key, second->key);
  EXPECT_EQ(f.readsOf(t), 1);
  EXPECT_EQ(f.made, 1);
}

TEST(Callers, NewCredentialsDrawOnOneBucket) {
  Fixture f;
  auto token = [](size_t i) { return "bvat_secret-" + std::to_string(i); };
  // One more token than the burst is scripted, so that the last one finds the bucket empty.
  for (size_t i = 0; i <= Callers::kScopeBurst; ++i) f.accept(token(i), kUsersReader);
  for (size_t i = 0; i < Callers::kScopeBurst; ++i) {
    EXPECT_EQ(status(f.callers->Judge(bg(), token(i))), 0) << i;
  }
  // Over the burst: refused for now, without a read, and not remembered.
  const std::string late = token(Callers::kScopeBurst);
  const auto over = f.callers->Judge(bg(), late);
  ASSERT_EQ(status(over), 503);
  EXPECT_EQ(over.error().message, kTooManyNew);
  EXPECT_EQ(f.readsOf(late), 0);
  EXPECT_EQ(status(f.callers->Known(late)), -1);
  // A token known already needs no read.
  EXPECT_EQ(status(f.callers->Judge(bg(), token(0))), 0);

  // 1000 / 4 = 250 ms restores exactly one read at kScopeReadsPerSecond, which is enough for the
  // late token.
  f.advance(std::chrono::milliseconds(static_cast<int>(1000 / Callers::kScopeReadsPerSecond)));
  EXPECT_EQ(status(f.callers->Judge(bg(), late)), 0);
  EXPECT_EQ(f.readsOf(late), 1);
}

TEST(Callers, ChoosesTheServerByModeAndHost) {
  using tools::Confirmation;
  // "token" always gives Token; "human" gives Person with elicitation and Withheld without; "auto"
  // gives Person with elicitation and Token without.
  struct Case {
    std::string mode;
    bool elicits;
    Confirmation want;
  };
  const Case cases[] = {
      {"token", false, Confirmation::Token}, {"token", true, Confirmation::Token},
      {"human", true, Confirmation::Person}, {"human", false, Confirmation::Withheld},
      {"auto", true, Confirmation::Person},  {"auto", false, Confirmation::Token},
  };
  const std::string t = "bvat_secret-modes";
  const tools::Scope scope = tools::decodeScope(kEditor).value();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode + (c.elicits ? " with elicitation" : " without"));
    Fixture f(c.mode);
    f.accept(t, kEditor);
    const auto caller = f.callers->Judge(bg(), t);
    ASSERT_TRUE(caller);
    const auto srv = caller->serverFor(client(c.elicits));
    // The same kind of host gets the same server: each variant is made once per token.
    EXPECT_EQ(caller->serverFor(client(c.elicits)), srv);

    std::map<std::string, bool> want;  // tool: has a confirm argument
    switch (c.want) {
      // Only in Token mode do the two-step tools carry a confirm argument.
      case Confirmation::Token:
        want = {{"delete_share", true},
                {"get_user", false},
                {"list_users", false},
                {"list_vfs", false},
                {"update_user", true}};
        break;
      case Confirmation::Person:
        want = {{"delete_share", false},
                {"get_user", false},
                {"list_users", false},
                {"list_vfs", false},
                {"update_user", false}};
        break;
      // Withheld drops the two-step tools entirely, and a warning containing "are withheld" is
      // logged.
      case Confirmation::Withheld:
        want = {{"get_user", false}, {"list_users", false}, {"list_vfs", false}};
        break;
    }
    EXPECT_EQ(listed(*srv), want);
    // The instructions must equal those built for the variant's own confirmation.
    EXPECT_EQ(srv->Config().instructions,
              instructions("adm", scope, InstructionOptions{.confirmation = c.want}));
    bool warned = false;
    for (const auto& l : f.logged()) warned |= l.find("are withheld") != std::string::npos;
    EXPECT_EQ(warned, c.want == Confirmation::Withheld);
  }
}

TEST(Callers, RefreshesEveryServerOfAToken) {
  Fixture f("auto");
  const std::string t = "bvat_secret-r";
  f.accept(t, kEditor);
  const auto caller = f.callers->Judge(bg(), t);
  ASSERT_TRUE(caller);
  // In "auto" mode the two hosts get two distinct servers, and a refresh must reach both.
  const auto person = caller->serverFor(client(true));
  const auto agent = caller->serverFor(client(false));
  EXPECT_NE(person, agent);
  const Names all = {"delete_share", "get_user", "list_users", "list_vfs", "update_user"};
  EXPECT_EQ(person->ToolNames(), all);
  EXPECT_EQ(agent->ToolNames(), all);

  f.accept(t, kUsersReader);
  // One second short of Registry::kTick no read happens; at kTick exactly one does, and both
  // servers narrow to the new scope.
  f.advance(tools::Registry::kTick - 1s);
  (void)f.callers->RefreshDue(bg());
  EXPECT_EQ(f.readsOf(t), 1);
  f.advance(1s);
  (void)f.callers->RefreshDue(bg());
  EXPECT_EQ(f.readsOf(t), 2);
  EXPECT_EQ(person->ToolNames(), (Names{"get_user", "list_users"}));
  EXPECT_EQ(agent->ToolNames(), (Names{"get_user", "list_users"}));

  // A refresh that fails for the console's sake leaves everything as it was.
  f.answer(t, Answer{.transportError = "connection reset"});
  f.advance(tools::Registry::kTick);
  (void)f.callers->RefreshDue(bg());
  EXPECT_EQ(f.readsOf(t), 3);
  EXPECT_EQ(status(f.callers->Known(t)), 0);
  EXPECT_EQ(agent->ToolNames(), (Names{"get_user", "list_users"}));

  // The token revoked meanwhile: its state goes and it is refused from then on.
  f.answer(t, Answer{401, {}, std::string(kUnknown)});
  f.advance(tools::Registry::kTick);
  (void)f.callers->RefreshDue(bg());
  EXPECT_EQ(f.readsOf(t), 4);
  EXPECT_EQ(f.callers->Size(), 0u);
  EXPECT_EQ(status(f.callers->Known(t)), 401);
  EXPECT_EQ(status(f.callers->Judge(bg(), t)), 401);
  EXPECT_EQ(f.readsOf(t), 4);
}

TEST(Callers, AForbiddenCallLeadsToARefresh) {
  Fixture f;
  const std::string t = "bvat_secret-w";
  f.accept(t, kEditor);
  const auto caller = f.callers->Judge(bg(), t);
  ASSERT_TRUE(caller);
  const auto srv = caller->serverFor({});
  {
    std::lock_guard lock(f.mu);
    f.forbidden.insert("/adm/users/u1");
  }
  f.accept(t, kVfsEditor);

  // Within the spacing of the last read (at the judgement) the wake waits: the round
  // reads nothing and names the spacing's end as when it is due.
  EXPECT_TRUE(callTool(*srv, "get_user", R"({"id":"u1"})").isError);
  EXPECT_EQ(f.callers->RefreshDue(bg()), f.now.load() + tools::Registry::kWakeSpacing);
  EXPECT_EQ(f.readsOf(t), 1);

  // At its end the kept wake is refreshed, with no further 403 needed.
  f.advance(tools::Registry::kWakeSpacing);
  (void)f.callers->RefreshDue(bg());
  EXPECT_EQ(srv->ToolNames(), (Names{"delete_share", "list_vfs"}));
  EXPECT_EQ(f.readsOf(t), 2);

  // Past the spacing a 403 wakes the one loop of all tokens, which reads and applies the
  // scope then.
  {
    std::lock_guard lock(f.mu);
    f.forbidden.insert("/adm/vfs");
  }
  f.accept(t, kEditor);
  f.advance(tools::Registry::kWakeSpacing);
  // From here the refresh runs on Run's own thread, woken by the 403 of list_vfs; the loop is
  // cancelled and joined before the Fixture goes.
  auto ctx = utilz::Context::WithCancel(bg());
  std::thread loop([&] { f.callers->Run(ctx.ctx); });
  EXPECT_TRUE(callTool(*srv, "list_vfs", "{}").isError);
  EXPECT_TRUE(eventually([&] { return f.readsOf(t) == 3; }));
  EXPECT_TRUE(eventually([&] { return srv->ToolNames() != Names{"delete_share", "list_vfs"}; }));
  ctx.cancel();
  loop.join();
}

TEST(Callers, DropsIdleStatesUnlessASessionHoldsThem) {
  Fixture f;
  const std::string a = "bvat_secret-held", b = "bvat_secret-idle";
  f.accept(a, kUsersReader);
  f.accept(b, kVfsEditor);
  // Holding `a`'s server stands for a live session; `b` is judged and then left unused.
  std::shared_ptr<mcp::Server> session = f.callers->Judge(bg(), a)->serverFor({});
  ASSERT_EQ(status(f.callers->Judge(bg(), b)), 0);

  // At kIdle minus one second both states stay; at kIdle `b` goes, while `a` stays because its
  // server is still held.
  f.advance(Callers::kIdle - 1s);
  (void)f.callers->RefreshDue(bg());
  EXPECT_EQ(f.callers->Size(), 2u);
  f.advance(1s);
  (void)f.callers->RefreshDue(bg());
  EXPECT_EQ(f.callers->Size(), 1u);
  EXPECT_EQ(status(f.callers->Known(b)), -1);
  EXPECT_EQ(status(f.callers->Known(a)), 0);

  // The session ended: the state goes once it has been idle long enough.
  session.reset();
  // Known(a) counted as a use, so once the session ends, `a` goes a full kIdle after that use.
  f.advance(Callers::kIdle);
  (void)f.callers->RefreshDue(bg());
  EXPECT_EQ(f.callers->Size(), 0u);
}

TEST(Callers, CapDropsTheLeastRecentlyUsedNotHeld) {
  Fixture f;
  // With a cap of 2, each admit advances the clock by one second, so the states' last uses are
  // strictly ordered.
  f.callers->setMaxCallers(2);
  const std::string a = "bvat_secret-a", b = "bvat_secret-b", c = "bvat_secret-c",
                    d = "bvat_secret-d", e = "bvat_secret-e";
  for (const auto& t : {a, b, c, d, e}) f.accept(t, kUsersReader);
  auto admit = [&](const std::string& t) {
    f.advance(1s);
    return f.callers->Judge(bg(), t);
  };
  ASSERT_EQ(status(admit(a)), 0);
  ASSERT_EQ(status(admit(b)), 0);
  f.advance(1s);
  // Touching `a` with Known makes `b` the least recently used, so admitting `c` evicts `b`.
  EXPECT_EQ(status(f.callers->Known(a)), 0);  // b is now the least recently used
  ASSERT_EQ(status(admit(c)), 0);
  EXPECT_EQ(status(f.callers->Known(b)), -1);
  EXPECT_EQ(f.callers->Size(), 2u);

  // a is held by a session and used least recently: c goes instead.
  const auto heldA = f.callers->Known(a).value()->serverFor({});
  f.advance(1s);
  EXPECT_EQ(status(f.callers->Known(c)), 0);
  ASSERT_EQ(status(admit(d)), 0);
  EXPECT_EQ(status(f.callers->Known(c)), -1);
  EXPECT_EQ(status(f.callers->Known(a)), 0);

  // Everything held: the new state comes in beyond the cap.
  const auto heldD = f.callers->Known(d).value()->serverFor({});
  ASSERT_EQ(status(admit(e)), 0);
  EXPECT_EQ(f.callers->Size(), 3u);
}

TEST(Callers, AConfirmationHoldsOnlyForTheCallerItWasIssuedTo) {
  Fixture f;
  const std::string a = "bvat_secret-a", b = "bvat_secret-b";
  f.accept(a, kVfsEditor);
  f.accept(b, kVfsEditor);
  const auto sa = f.callers->Judge(bg(), a)->serverFor({});
  const auto sb = f.callers->Judge(bg(), b)->serverFor({});

  // Without a confirm argument, delete_share only previews; the preview's JSON text carries the
  // confirmToken that was issued to `a`.
  const Called preview = callTool(*sa, "delete_share", R"({"id":"s1"})");
  ASSERT_FALSE(preview.isError) << preview.text;
  const std::string token(utilz::ParseJSON(preview.text)->at("confirmToken").as_string());
  const std::string confirmed = utilz::Format(R"({"id":"s1","confirm":"%s"})", token);

  // The same token presented through `b`'s server does not match, because each caller's confirmer
  // is bound to its own token.
  const Called other = callTool(*sb, "delete_share", confirmed);
  EXPECT_TRUE(other.isError);
  EXPECT_NE(other.text.find(tools::kNoMatch), std::string::npos) << other.text;
  const Called own = callTool(*sa, "delete_share", confirmed);
  EXPECT_FALSE(own.isError) << own.text;
  std::lock_guard lock(f.mu);
  // Only `a`'s confirmed deletion reached the console; `b`'s attempt wrote nothing.
  EXPECT_EQ(f.writes, Names{a + " DELETE /adm/shares/s1"});
}

}  // namespace
}  // namespace bvmain
