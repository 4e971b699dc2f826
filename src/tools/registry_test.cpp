/*
 * Tests Registry against a real mcp::Server, with a fake transport that answers the scope reads
 * and a logger that keeps its lines in memory. The Fixture counts every request, answers with the
 * current status and body under mu, builds a Registry over seven rows and a schema file set, and
 * drives the wake-spacing clock through an atomic. The tests check the server's tool names, the
 * list_changed notifications a test host receives, and exact log line bodies. The Run tests start
 * the loop on a thread and stop it by cancelling the context.
 */
#include "tools/registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "loglib/writers.h"
#include "mcp/testing.h"
#include "testsupport/fake_transport.h"
#include "utilz/json.h"

namespace tools {
namespace {

using namespace std::chrono_literals;
using tooldef::ToolDef;

// Log lines kept in memory.
class captured final : public loglib::LineWriter {
 public:
  // Lines may arrive from the logger's writer thread, hence the mutex.
  utilz::Status WriteLine(std::string_view line) override {
    std::lock_guard lock(mu_);
    lines_.emplace_back(line);
    return {};
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mu_);
    // Returns the lines gathered so far and leaves the store empty, so each check sees only new
    // lines.
    return std::exchange(lines_, {});
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

// The schema file name is adm_<name>.json, which matches the kFiles keys for every row that has
// one.
ToolDef row(std::string name, tooldef::Kind kind, std::string perm, bool confirm) {
  ToolDef t;
  t.Name = std::move(name);
  t.Description = "does " + t.Name;
  t.Kind = kind;
  t.Plane = "adm";
  t.Perm = std::move(perm);
  t.Confirm = confirm;
  t.Schema = "adm_" + t.Name + ".json";
  return t;
}

// With view on LDAP and edit on Users, five of these rows are registered: list_vfs lacks its area,
// and list_ldap is allowed but gets no schema.
const std::vector<ToolDef> kRows = {
    row("list_users", tooldef::kRead, "Users", false),
    row("get_user", tooldef::kRead, "Users", false),
    row("update_user", tooldef::kWrite, "Users", true),
    row("delete_user", tooldef::kDestructive, "Users", true),
    row("start_vsite", tooldef::kService, "", true),
    row("list_vfs", tooldef::kRead, "VFS", false),
    row("list_ldap", tooldef::kRead, "LDAP", false),  // its schema file is missing
};

// The 1.0 lets the record test check that the schema text reaches tools/list exactly as written.
constexpr std::string_view kSchema =
    R"({ "type": "object", "properties": { "n": { "maximum": 1.0 } } })";
const SchemaFile kFiles[] = {
    {"adm_delete_user.json", kSchema}, {"adm_get_user.json", kSchema},
    {"adm_list_users.json", kSchema},  {"adm_list_vfs.json", kSchema},
    {"adm_start_vsite.json", kSchema}, {"adm_update_user.json", kSchema},
};

// The token id tok1 is the one the applied() and audit lines expect, and service actions are on,
// so start_vsite is allowed.
Scope scope(std::vector<std::string> view, std::vector<std::string> edit, bool readOnly = false) {
  Scope s;
  s.TokenID = "tok1";
  s.Plane = "admin";
  s.View = std::move(view);
  s.Edit = std::move(edit);
  s.ReadOnly = readOnly;
  s.ServiceActions = true;
  return s;
}

struct Fixture {
  // Each request is counted before the lock is taken, so scopeReads also counts requests that end
  // in an error status.
  Fixture() {
    cl->SetScript([this](const testsupport::Sent&) {
      ++scopeReads;
      std::lock_guard lock(mu);
      return testsupport::Answer{scopeStatus, {}, scopeBody};
    });
    log = loglib::New("bv-mcp", {loglib::OptLineWriter(lines)}).value();
    // The registry uses the default presentation (full schemas, no schema reader) and a fresh
    // confirmer.
    reg = std::make_unique<Registry>(srv, cl, "adm", false, kRows, *log);
    reg->setSchemaFiles(kFiles);
    // Only the wake spacing reads this clock; Run's tick deadline follows the real steady clock.
    reg->setClock([this] { return now.load(); });
  }
  // The log lines written so far (the writer thread is flushed first).
  std::vector<std::string> logged() {
    (void)log->Flush();
    return lines->take();
  }
  void answer(int status, std::string body) {
    std::lock_guard lock(mu);
    scopeStatus = status;
    scopeBody = std::move(body);
  }

  mcp::Server srv{"t", "1", {mcp::WithToolCapabilities(true)}};
  std::shared_ptr<testsupport::FakeTransport> cl = std::make_shared<testsupport::FakeTransport>();
  std::shared_ptr<captured> lines = std::make_shared<captured>();
  std::unique_ptr<loglib::Logger> log;
  std::unique_ptr<Registry> reg;
  // Starts at 1000 s since the clock's epoch, and the tests only move it forward.
  std::atomic<Registry::SteadyClock::time_point> now{Registry::SteadyClock::time_point(1000s)};
  std::atomic<int> scopeReads{0};
  std::mutex mu;
  int scopeStatus = 200;
  // Grants view and edit on Users with service actions, so a successful refresh registers the five
  // rows.
  std::string scopeBody =
      R"({"tokenId":"tok1","plane":"admin","view":["Users"],"edit":["Users"],"serviceActions":true})";
};

// The log lines without their timestamps.
std::vector<std::string> bodies(const std::vector<std::string>& lines) {
  // Drops the first 24 characters, the timestamp prefix; shorter lines are kept whole.
  std::vector<std::string> out;
  for (const auto& l : lines) out.push_back(l.size() > 24 ? l.substr(24) : l);
  return out;
}

// The exact body of Apply's closing log line; %v prints the bool as true or false.
std::string applied(bool readOnly, int tools, int added, int removed) {
  return utilz::Format(
      "INF > service=\"bv-mcp\" subsystem=\"tools\" fn=\"Apply\" plane=\"adm\" token=\"tok1\" "
      "readOnly=%v serviceActions=true tools=%d added=%d removed=%d comment=\"tool list "
      "applied\" \n",
      readOnly, tools, added, removed);
}

const std::string kLeftOut =
    "ERR > service=\"bv-mcp\" subsystem=\"tools\" fn=\"Apply\" error=\"tool list_ldap has no "
    "input schema: open schemas/adm_list_ldap.json: file does not exist\" tool=\"list_ldap\" "
    "comment=\"tool left out\" \n";

constexpr std::string_view kChanged =
    R"({"jsonrpc":"2.0","method":"notifications/tools/list_changed"})";

TEST(Registry, ApplyFollowsTheScope) {
  Fixture f;
  mcp::testing::Conn host(f.srv);
  host.Initialize();
  using Names = std::vector<std::string>;
  ASSERT_EQ(host.DrainToFence(), Names{});  // the session has taken "initialized" in

  // First scope: one add call with every allowed row that has a schema.
  f.reg->Apply(scope({"LDAP"}, {"Users"}));
  // Edit on Users brings in both the write and the read rows. list_ldap is allowed through LDAP
  // but is missing from the result.
  EXPECT_EQ(f.reg->Active(),
            (Names{"delete_user", "get_user", "list_users", "start_vsite", "update_user"}));
  EXPECT_EQ(f.srv.ToolNames(), f.reg->Active());
  EXPECT_EQ(host.ReadLine(), kChanged);
  EXPECT_EQ(host.DrainToFence(), Names{});
  // list_ldap is never added to active_, so each apply tries it again and logs it again, as the
  // next check also shows.
  EXPECT_EQ(bodies(f.logged()), (Names{kLeftOut, applied(false, 5, 5, 0)}));

  // The same scope again: nothing reaches the MCP server.
  f.reg->Apply(scope({"LDAP"}, {"Users"}));
  EXPECT_EQ(host.DrainToFence(), Names{});
  EXPECT_EQ(bodies(f.logged()), (Names{kLeftOut, applied(false, 5, 0, 0)}));

  // The token became read-only: every changing tool goes in one delete call.
  f.reg->Apply(scope({"LDAP"}, {"Users"}, /*readOnly=*/true));
  EXPECT_EQ(f.reg->Active(), (Names{"get_user", "list_users"}));
  EXPECT_EQ(host.ReadLine(), kChanged);
  EXPECT_EQ(host.DrainToFence(), Names{});
  // The token's read-only flag alone makes the logged readOnly true, and the three changing tools
  // are removed.
  EXPECT_EQ(bodies(f.logged()), (Names{kLeftOut, applied(true, 2, 0, 3)}));

  // Users dropped, VFS granted, no longer read-only: deletions, then additions, two
  // notifications. The service row needs no area, so it comes back.
  f.reg->Apply(scope({"VFS"}, {}));
  EXPECT_EQ(f.reg->Active(), (Names{"list_vfs", "start_vsite"}));
  EXPECT_EQ(f.srv.ToolNames(), (Names{"list_vfs", "start_vsite"}));
  // Each server call (one delete and one add) sends its own notification.
  EXPECT_EQ(host.ReadLines(2), (Names{std::string(kChanged), std::string(kChanged)}));
  EXPECT_EQ(bodies(f.logged()), (Names{applied(false, 2, 2, 2)}));
  ASSERT_TRUE(f.reg->AppliedScope().has_value());
  EXPECT_EQ(f.reg->AppliedScope()->View, Names{"VFS"});
}

TEST(Registry, ToolRecordsCarryTheSchemaTextAndHints) {
  struct Case {
    tooldef::Kind kind;
    bool confirm;
    std::string annotations;
  };
  // A kind outside the four known ones gives a record without annotations, shown by the empty
  // text.
  const Case cases[] = {
      {tooldef::kRead, false,
       R"({"readOnlyHint":true,"destructiveHint":false,"idempotentHint":true,"openWorldHint":false})"},
      {tooldef::kWrite, true,
       R"({"readOnlyHint":false,"destructiveHint":false,"idempotentHint":true,"openWorldHint":false})"},
      {tooldef::kWrite, false,
       R"({"readOnlyHint":false,"destructiveHint":false,"idempotentHint":false,"openWorldHint":false})"},
      {tooldef::kDestructive, true,
       R"({"readOnlyHint":false,"destructiveHint":true,"idempotentHint":true,"openWorldHint":false})"},
      {tooldef::kService, true,
       R"({"readOnlyHint":false,"destructiveHint":true,"idempotentHint":true,"openWorldHint":false})"},
      {tooldef::Kind("other"), true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind.Text());
    mcp::Server srv("t", "1", {mcp::WithToolCapabilities(true)});
    const auto r = row("some_tool", c.kind, "", c.confirm);
    // The handler is null because only tools/list is exercised here.
    srv.AddTool(mcpTool(r, R"({"type":"object","properties":{"n":{"maximum":1.0}}})"), nullptr);
    mcp::testing::Conn host(srv);
    host.Initialize();
    host.Send(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
    std::string want =
        R"({"jsonrpc":"2.0","id":1,"result":{"tools":[{"name":"some_tool","description":"does some_tool",)"
        R"("inputSchema":{"type":"object","properties":{"n":{"maximum":1.0}}})";
    if (!c.annotations.empty()) want += R"(,"annotations":)" + c.annotations;
    want += "}]}}";
    EXPECT_EQ(host.ReadLine(), want);
  }
}

// The lean form reads the lean schema files and adds the schema reader, which needs no
// scope: it comes with the first list and stays whatever the scope does.
TEST(Registry, LeanFormAndTheSchemaReader) {
  Fixture f;
  constexpr std::string_view kLean = R"({ "type": "object", "properties": {} })";
  // Lean schemas live under the lean/ prefix, beside the full ones.
  const SchemaFile files[] = {{"adm_get_user.json", kSchema},
                              {"adm_list_users.json", kSchema},
                              {"lean/adm_get_user.json", kLean},
                              {"lean/adm_list_users.json", kLean}};
  std::vector<ToolDef> rows = {row("list_users", tooldef::kRead, "Users", false),
                               row("get_user", tooldef::kRead, "Users", false)};
  rows[0].Description = "Retrieves all users. Paged: use limit and offset on large collections.";
  Registry reg(f.srv, f.cl, "adm", false, rows, *f.log,
               {.schemas = SchemaForm::Lean, .objectSchemaTool = true});
  reg.setSchemaFiles(files);
  using Names = std::vector<std::string>;

  // An empty scope still offers the schema reader, so the first apply adds one tool.
  reg.Apply(scope({}, {}));
  EXPECT_EQ(reg.Active(), Names{"get_object_schema"});
  reg.Apply(scope({"Users"}, {}));
  EXPECT_EQ(reg.Active(), (Names{"get_object_schema", "get_user", "list_users"}));
  EXPECT_EQ(bodies(f.logged()), (Names{applied(false, 1, 1, 0), applied(false, 3, 2, 0)}));

  mcp::testing::Conn host(f.srv);
  host.Initialize();
  host.Send(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
  const auto list = host.ReadLine();
  ASSERT_TRUE(list.has_value());
  EXPECT_NE(list->find(R"("name":"get_user","description":"does get_user","inputSchema":)"
                       R"({"type":"object","properties":{}})"),
            std::string::npos);
  // The lean description of list_users is only its first sentence. get_user's one-sentence
  // description is unchanged.
  EXPECT_NE(list->find(R"("name":"list_users","description":"Retrieves all users.",)"),
            std::string::npos);

  // Scope gone: the rows go, the reader stays.
  reg.Apply(scope({}, {}));
  EXPECT_EQ(reg.Active(), Names{"get_object_schema"});
}

TEST(Registry, RefreshReadsTheScopeAndKeepsTheListOnFailure) {
  Fixture f;
  // The default answer grants Users, so the first refresh registers five tools.
  ASSERT_TRUE(f.reg->Refresh(utilz::Context::Background()).has_value());
  EXPECT_EQ(f.reg->Active().size(), 5u);
  (void)f.logged();

  // Every later request is answered 401 with this body, and the error text is built from its code
  // and message.
  f.answer(401, R"({"messageCode":"webrest.auth.tokenRevoked","message":"the token was revoked"})");
  auto failed = f.reg->Refresh(utilz::Context::Background());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().Text(), "HTTP 401 webrest.auth.tokenRevoked: the token was revoked");
  EXPECT_EQ(f.reg->Active().size(), 5u);
  EXPECT_EQ(bodies(f.logged()),
            (std::vector<std::string>{
                "WRN > service=\"bv-mcp\" subsystem=\"tools\" fn=\"Refresh\" error=\"HTTP 401 "
                "webrest.auth.tokenRevoked: the token was revoked\" comment=\"the token scope "
                "could not be read; the tool list is unchanged\" \n"}));
}

// Waits (bounded) until `cond` holds.
template <class F>
bool eventually(F cond) {
  // Checks every 5 ms for up to 1000 rounds, about 5 s, then reports the last check.
  for (int i = 0; i < 1000 && !cond(); ++i) std::this_thread::sleep_for(5ms);
  return cond();
}

TEST(Registry, RunRefreshesOnWakesWithSpacingAndStopsOnCancel) {
  Fixture f;
  auto ctx = utilz::Context::WithCancel(utilz::Context::Background());
  // nextLine keeps collecting until some line arrives and returns that line's level. Two lines at
  // once show up as a count instead, which fails the comparison.
  std::thread loop([&] { f.reg->Run(ctx.ctx); });
  // Every refresh ends in one log line: "tool list applied" or the warning.
  auto nextLine = [&] {
    std::vector<std::string> got;
    eventually([&] {
      auto more = f.logged();
      got.insert(got.end(), more.begin(), more.end());
      return !got.empty();
    });
    return got.size() == 1 ? got[0].substr(24, 3) : "<" + std::to_string(got.size()) + " lines>";
  };

  f.reg->RefreshSoon();  // the first wake always refreshes
  EXPECT_EQ(nextLine(), "INF");

  // 3 s after the last successful refresh: taken and dropped (had it refreshed, the next
  // line would come from it and the count at the end would be one higher).
  f.now = f.now.load() + 3s;
  f.reg->RefreshSoon();
  // Waiting until the flag clears proves the loop has consumed the wake before the clock moves on.
  ASSERT_TRUE(eventually([&] { return !f.reg->wakePending(); }));
  f.now = f.now.load() + 3s;  // 6 s after it: refreshes
  f.reg->RefreshSoon();
  EXPECT_EQ(nextLine(), "INF");

  // A failed refresh does not move the time of the last success: a wake right after it
  // refreshes again.
  f.answer(500, "{}");
  // 10 s after the last success, so spacing cannot block this wake; the failing answer gives a
  // warning.
  f.now = f.now.load() + 10s;
  f.reg->RefreshSoon();
  EXPECT_EQ(nextLine(), "WRN");
  f.reg->RefreshSoon();
  EXPECT_EQ(nextLine(), "WRN");

  ctx.cancel();
  loop.join();
  // Four reads: two successful refreshes and two failed ones. The dropped wake made none.
  EXPECT_EQ(f.scopeReads, 4);
  EXPECT_EQ(f.logged(), std::vector<std::string>{});
}

TEST(Registry, RunRefreshesOnEveryTick) {
  Fixture f;
  // Set before Run starts, because Run reads the tick once, when it computes its first deadline.
  f.reg->setTick(20ms);
  auto ctx = utilz::Context::WithCancel(utilz::Context::Background());
  std::thread loop([&] { f.reg->Run(ctx.ctx); });
  EXPECT_TRUE(eventually([&] { return f.scopeReads >= 3; }));
  ctx.cancel();
  loop.join();
}

TEST(Registry, ManyWakesAtOnceLeaveOnePending) {
  Fixture f;
  // All hundred wakes land before Run starts, so they collapse into one pending wake. The next
  // tick is 300 s away, so no further read can happen before the cancel.
  for (int i = 0; i < 100; ++i) f.reg->RefreshSoon();  // never blocks
  auto ctx = utilz::Context::WithCancel(utilz::Context::Background());
  std::thread loop([&] { f.reg->Run(ctx.ctx); });
  ASSERT_TRUE(eventually([&] { return f.scopeReads == 1; }));
  ctx.cancel();
  loop.join();
  EXPECT_EQ(f.scopeReads, 1);
}

}  // namespace
}  // namespace tools

namespace tools {
namespace {

// Who confirms decides the two-step tools: their schema and description where the
// person confirms, whether they are offered at all where nobody can.
TEST(Registry, WhoConfirmsChangesOnlyTheTwoStepTools) {
  // The two-step rows get a schema with a confirm property, so the test can see when
  // WithoutConfirm removes it.
  constexpr std::string_view kWithConfirm =
      R"({"properties": {"confirm": {"description": "token", "type": "string"}, "id": )"
      R"({"type": "string"}}, "type": "object"})";
  const SchemaFile files[] = {
      {"adm_delete_user.json", kWithConfirm}, {"adm_get_user.json", kSchema},
      {"adm_list_users.json", kSchema},       {"adm_list_vfs.json", kSchema},
      {"adm_start_vsite.json", kWithConfirm}, {"adm_update_user.json", kWithConfirm},
  };
  Fixture f;
  f.reg->setSchemaFiles(files);
  // Before any scope only the choice is kept: nothing is registered or logged.
  f.reg->SetConfirmation(Confirmation::Person);
  EXPECT_TRUE(f.srv.ToolNames().empty());
  EXPECT_EQ(bodies(f.logged()), std::vector<std::string>{});

  using Names = std::vector<std::string>;
  const Names all = {"delete_user", "get_user", "list_users", "start_vsite", "update_user"};
  struct Step {
    Confirmation by;
    Names offered;
    bool confirmArgument;
  };
  // The first step applies the scope with Person already chosen; each later step only changes who
  // confirms. Withheld drops the three two-step rows.
  const Step steps[] = {
      {Confirmation::Person, all, false},
      {Confirmation::Withheld, {"get_user", "list_users"}, false},
      {Confirmation::Token, all, true},
      {Confirmation::Person, all, false},
  };
  bool first = true;
  for (const auto& s : steps) {
    SCOPED_TRACE(static_cast<int>(s.by));
    if (first) {
      f.reg->Apply(scope({}, {"Users"}));
      first = false;
    } else {
      f.reg->SetConfirmation(s.by);
    }
    EXPECT_EQ(f.reg->Active(), s.offered);
    EXPECT_EQ(f.srv.ToolNames(), s.offered);
    // A new host for each step reads the current list from scratch.
    mcp::testing::Conn host(f.srv);
    host.Initialize();
    host.Send(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
    const auto listed = utilz::ParseJSON(*host.ReadLine());
    ASSERT_TRUE(listed.has_value());
    for (const auto& t : listed->at("result").at("tools").as_array()) {
      const auto& props = t.at("inputSchema").at("properties").as_object();
      const std::string name(t.at("name").as_string());
      // The three rows with Confirm set are the two-step ones here.
      const bool twoStep = name != "get_user" && name != "list_users";
      EXPECT_EQ(props.contains("confirm"), twoStep && s.confirmArgument) << name;
      // Nothing else of a schema changes.
      EXPECT_EQ(props.contains("id") || props.contains("n"), true) << name;
    }
  }
}

TEST(Registry, EveryWriteSentLeavesAnAuditLine) {
  Fixture f;
  // The apply sets the token id that the audit line reports as tok1.
  f.reg->Apply(scope({}, {"Users"}));
  (void)f.logged();
  const ToolDef ack{.Name = "ack_notification",
                    .Kind = tooldef::kWrite,
                    .Plane = "adm",
                    .Method = "POST",
                    .Path = "/adm/notifications/{id}/ack"};
  // The blank in the id shows up percent-encoded in the audited path.
  const boost::json::object args = utilz::ParseJSON(R"({"id":"n 1"})")->as_object();
  // The row is called directly, outside the registered tools. The fixture's script answers this
  // POST with status 200, as it answers every request.
  f.reg->Calls().Call(utilz::Context::Background(), &args, ack);
  EXPECT_EQ(bodies(f.logged()),
            std::vector<std::string>{
                "INF > service=\"bv-mcp\" subsystem=\"tools\" fn=\"audit\" "
                "tool=\"ack_notification\" method=\"POST\" path=\"/adm/notifications/n%201/ack\" "
                "status=200 token=\"tok1\" confirmedBy=\"none\" comment=\"write sent\" \n"});
}

}  // namespace
}  // namespace tools

namespace tools {
namespace {

// Where one loop of the owner's refreshes many registries, a 403 goes to the owner's hook
// and the registry's own wake stays unset (nobody runs its loop).
TEST(Registry, ARefreshHookTakesTheWakes) {
  Fixture f;
  std::atomic<int> hooked{0};
  f.reg->setRefreshHook([&] { ++hooked; });
  f.reg->Apply(scope({"Users"}, {}));
  // From here every request, including the tool call below, is answered 403.
  f.answer(403, R"({"messageCode":"webrest.auth.forbidden","message":"not allowed"})");
  const ToolDef get{.Name = "get_user",
                    .Kind = tooldef::kRead,
                    .Plane = "adm",
                    .Method = "GET",
                    .Path = "/adm/users/{id}",
                    .PathParams = {"id"}};
  const boost::json::object args = utilz::ParseJSON(R"({"id":"u1"})")->as_object();
  // The 403 triggers the Caller's forbidden hook, which reaches RefreshSoon and from there the
  // owner's hook.
  const auto r = f.reg->Calls().Call(utilz::Context::Background(), &args, get);
  EXPECT_TRUE(r.isError);
  EXPECT_EQ(hooked, 1);
  // With a hook set, RefreshSoon returns before touching the wake flag.
  EXPECT_FALSE(f.reg->wakePending());
}

}  // namespace
}  // namespace tools
