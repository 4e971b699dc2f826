// The program as a host and a person meet it: what it writes where, and how it exits.
#include <gtest/gtest.h>
#include <signal.h>

#include <map>
#include <mutex>
#include <regex>
#include <sstream>

#include "spec/spec.h"
#include "testsupport/subprocess.h"
#include "testsupport/tls.h"
#include "utilz/json.h"

namespace {

using namespace std::chrono_literals;
using testsupport::Process;
using testsupport::RunProcess;
using Env = std::map<std::string, std::string>;

const std::string kScope =
    R"({"tokenId":"t1","name":"ci","plane":"admin","vsite":"main","owner":"alice",)"
    R"("view":["Users"],"edit":[],"serviceActions":false,"expiresAt":"2027-01-31T23:59:59Z"})";

// A console that answers the token's scope, on loopback (plain http is accepted there).
class Console {
 public:
  Console() {
    server_.Http().Get("/api/v1/adm/automation-tokens/self",
                       [this](const httplib::Request& r, httplib::Response& w) {
                         std::lock_guard lock(mu_);
                         authorization_ = r.get_header_value("Authorization");
                         w.status = status_;
                         w.set_content(scope_, "application/json");
                       });
    server_.Http().Get("/api/v1/openapi.json",
                       [this](const httplib::Request& r, httplib::Response& w) {
                         std::lock_guard lock(mu_);
                         openapiToken_ = r.has_header("Authorization");
                         w.status = openapiStatus_;
                         w.set_content(openapi_, "application/json");
                       });
    server_.Start();
  }
  // What /openapi.json answers; 404 (serveOpenApi off) until set.
  void Publish(int status, std::string body) {
    std::lock_guard lock(mu_);
    openapiStatus_ = status;
    openapi_ = std::move(body);
  }
  bool OpenapiToken() {
    std::lock_guard lock(mu_);
    return openapiToken_;
  }
  void Answer(int status, std::string body) {
    std::lock_guard lock(mu_);
    status_ = status;
    scope_ = std::move(body);
  }
  std::string Authorization() {
    std::lock_guard lock(mu_);
    return authorization_;
  }
  int Port() const { return server_.Port(); }

 private:
  std::mutex mu_;
  int status_ = 200;
  std::string scope_{kScope};
  std::string authorization_;
  int openapiStatus_ = 404;
  std::string openapi_ = R"({"message":"not found"})";
  bool openapiToken_ = false;
  testsupport::TestServer server_{nullptr};  // destroyed first
};

Console*& consolePtr() {
  static Console* c = nullptr;
  return c;
}
Console& console() {
  if (!consolePtr()) consolePtr() = new Console();
  return *consolePtr();
}
// Stops the console's server before exit runs the static destructors its threads may use.
struct StopConsole : testing::Environment {
  void TearDown() override {
    delete consolePtr();
    consolePtr() = nullptr;
  }
};
[[maybe_unused]] testing::Environment* const kStopConsole =
    testing::AddGlobalTestEnvironment(new StopConsole);

Env env() {
  return {
      {"BV_MCP_SERVER", "http://admin:s3cret@127.0.0.1:" + std::to_string(console().Port()) + "/"},
      {"BV_MCP_PLANE", "adm"},
      {"BV_MCP_TOKEN", "bvat_0123456789"}};
}

std::vector<std::string> argv(std::vector<std::string> args) {
  args.insert(args.begin(), BV_MCP_BINARY);
  return args;
}

// Every log line: timestamp, severity, fields, and the trailing space before the newline.
const std::regex kLogLine(
    R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} (INF|WRN|ERR) > service="bv-mcp" .* )");

// Standard error holds exactly `count` whole log lines.
void expectLogLines(const std::string& err, size_t count) {
  std::istringstream lines(err);
  size_t n = 0;
  for (std::string line; std::getline(lines, line); ++n) {
    EXPECT_TRUE(std::regex_match(line, kLogLine)) << line;
  }
  EXPECT_EQ(n, count) << err;
  EXPECT_TRUE(err.ends_with(" \n"));
}

TEST(Program, HelpVersionAndConfigurationErrors) {
  auto help = RunProcess(argv({"--help"}), {});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.out, "");
  EXPECT_TRUE(help.err.starts_with("bv-mcp: the Model Context Protocol adapter"));
  EXPECT_TRUE(help.err.ends_with("  -version\n    \tprint the version and exit\n"));

  auto version = RunProcess(argv({"-version"}), {});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.err, "");
  EXPECT_TRUE(std::regex_match(
      version.out,
      std::regex(
          R"(bv-mcp 1\.0\.0 \(built \d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ, commit [0-9a-z]+\)\n)")))
      << version.out;

  auto noServer = RunProcess(argv({}), {});
  EXPECT_EQ(noServer.exitCode, 2);
  EXPECT_EQ(noServer.out, "");
  EXPECT_EQ(noServer.err,
            "bv-mcp: --server (or BV_MCP_SERVER) is required: the base URL of the console, such "
            "as https://host:6443\n");

  auto tokenArg = RunProcess(argv({"--token=bvat_x"}), env());
  EXPECT_EQ(tokenArg.exitCode, 2);
  EXPECT_EQ(tokenArg.err,
            "bv-mcp: the token is never accepted on the command line: set BV_MCP_TOKEN or use "
            "--token-file\n");
}

TEST(Program, UnusableClientSettingsExitTwoWithAnErrorLine) {
  auto r = RunProcess(argv({"--ca-cert", "/nonexistent/ca.pem"}), env());
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.out, "");
  expectLogLines(r.err, 1);
  EXPECT_NE(r.err.find(" ERR > service=\"bv-mcp\" subsystem=\"bv-mcp\" fn=\"run\" "
                       "error=\"reading the CA certificate: open /nonexistent/ca.pem: no such file "
                       "or directory\" comment=\"client\" \n"),
            std::string::npos)
      << r.err;
}

TEST(Program, RefusedTokenOrUnreachableServerExitOne) {
  console().Answer(401, R"({"messageCode":"webrest.auth.tokenUnknown","message":"unknown token"})");
  auto refused = RunProcess(argv({}), env());
  console().Answer(200, kScope);
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.out, "");
  expectLogLines(refused.err, 1);
  const std::string url = "http://admin:xxxxx@127.0.0.1:" + std::to_string(console().Port());
  EXPECT_NE(
      refused.err.find(" ERR > service=\"bv-mcp\" subsystem=\"bv-mcp\" fn=\"run\" "
                       "error=\"HTTP 401 webrest.auth.tokenUnknown: unknown token\" server=\"" +
                       url +
                       "\" plane=\"adm\" comment=\"the token was not accepted; check the "
                       "server URL, the plane and the token\" \n"),
      std::string::npos)
      << refused.err;

  Env nowhere = env();
  nowhere["BV_MCP_SERVER"] = "http://127.0.0.1:1";
  auto unreachable = RunProcess(argv({"--plane", "sa"}), nowhere);
  EXPECT_EQ(unreachable.exitCode, 1);
  expectLogLines(unreachable.err, 1);
  EXPECT_NE(
      unreachable.err.find("error=\"GET http://127.0.0.1:1/api/v1/sa/automation-tokens/self: "),
      std::string::npos)
      << unreachable.err;
}

TEST(Program, EndOfInputEndsServingWithExitZero) {
  const std::string init =
      R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"0"}}})"
      "\n";
  auto r = RunProcess(argv({}), env(), init);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // Standard output holds the protocol alone: one JSON object per line.
  ASSERT_TRUE(r.out.ends_with("\n"));
  auto reply = utilz::ParseJSON(r.out.substr(0, r.out.size() - 1));
  ASSERT_TRUE(reply.has_value()) << r.out;
  const auto& result = reply->at("result");
  EXPECT_EQ(result.at("protocolVersion"), "2025-06-18");
  EXPECT_EQ(result.at("serverInfo").at("name"), "bv-mcp");
  EXPECT_EQ(result.at("serverInfo").at("version"), "1.0.0");
  EXPECT_EQ(result.at("capabilities").at("tools").at("listChanged"), true);
  EXPECT_TRUE(result.at("instructions")
                  .as_string()
                  .starts_with("Brimvale Server management API, Admin plane of virtual site main "
                               "(users, storage, scripts, site configuration). The tools are the "
                               "REST operations the automation token of owner alice may call;"))
      << result.at("instructions");
  EXPECT_NE(r.err.find("INF > service=\"bv-mcp\" subsystem=\"bv-mcp\" fn=\"run\" "
                       "comment=\"the server does not publish its specification; the tool table "
                       "of specification 8.10.0 is used as pinned\" \n"),
            std::string::npos)
      << r.err;
  // The serving line, with the password of the server URL redacted.
  const std::string url = "http://admin:xxxxx@127.0.0.1:" + std::to_string(console().Port());
  EXPECT_NE(r.err.find("INF > service=\"bv-mcp\" subsystem=\"bv-mcp\" fn=\"run\" version=\"1.0.0\" "
                       "server=\"" +
                       url +
                       "\" plane=\"adm\" owner=\"alice\" tools=16 "
                       "comment=\"serving MCP over stdio\" \n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(console().Authorization(), "Bearer bvat_0123456789");
  EXPECT_EQ(r.err.find("s3cret"), std::string::npos);
  EXPECT_EQ(r.err.find("bvat_0123456789"), std::string::npos);
  expectLogLines(r.err, 3);
}

TEST(Program, SignalsWhileServingExitZero) {
  for (int signo : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signo);
    Process p(argv({}), env());
    // An answered ping proves that serving has begun: a signal that arrives before it is
    // not meant to end the process.
    p.Write(R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
            "\n");
    ASSERT_EQ(p.ReadLine(10s), R"({"jsonrpc":"2.0","id":1,"result":{}})");
    p.Signal(signo);
    auto r = p.Wait(10s);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.err;
  }
}

TEST(Program, LogLevelErrorHidesInfoLines) {
  auto r = RunProcess(argv({"--log-level", "error"}), env(), "");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
}

TEST(Program, WriteFailureOnStdoutEndsWithExitOne) {
  // A host that has gone away: standard output is a pipe with no reader.
  Process p(argv({}), env(), /*brokenStdout=*/true);
  p.Write(R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
          "\n");
  auto r = p.Wait(10s);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find("bv-mcp mcp: Error handling message: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("ERR > service=\"bv-mcp\" subsystem=\"bv-mcp\" fn=\"run\" error="),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("comment=\"stdio server ended\" \n"), std::string::npos);
}

// The pinned description less the route of create_user and with one SuperAdmin route
// more, as a server of another release might publish it.
std::string driftedDescription() {
  auto doc = utilz::ParseJSON(spec::PinnedJSON()).value();
  auto& paths = doc.as_object()["paths"].as_object();
  paths["/adm/users"].as_object().erase("post");
  paths["/sa/frobnicate"] =
      boost::json::object{{"get", boost::json::object{{"operationId", "saFrobnicate"}}}};
  doc.as_object()["info"].as_object()["version"] = "8.11.0";
  return boost::json::serialize(doc);
}

TEST(Program, TheDriftCheckIsLoggedAtStartUp) {
  const struct {
    const char* name;
    int status;
    std::string body;
    std::string level;
    std::string line;  // the drift line, from its severity on
    size_t lines;
  } cases[] = {
      {"matching", 200, std::string(spec::PinnedJSON()), "info",
       "INF > service=\"bv-mcp\" subsystem=\"bv-mcp\" fn=\"run\" serverVersion=\"8.10.0\" "
       "comment=\"the server's specification matches the pinned one\" \n",
       3},
      {"drifted", 200, driftedDescription(), "info",
       "WRN > service=\"bv-mcp\" subsystem=\"bv-mcp\" fn=\"run\" serverVersion=\"8.11.0\" "
       "pinnedVersion=\"8.10.0\" unknownOperations=1 missingTools=[\"create_user (POST "
       "/adm/users)\"] comment=\"the server's specification differs from the pinned one; tools "
       "the server lacks are left out\" \n",
       3},
      // At level warning the drift warning stays and the info lines go.
      {"drifted, warnings only", 200, driftedDescription(), "warning",
       "WRN > service=\"bv-mcp\" subsystem=\"bv-mcp\" fn=\"run\" serverVersion=\"8.11.0\"", 1},
      {"not published", 404, "{}", "info",
       "comment=\"the server does not publish its specification; the tool table of "
       "specification 8.10.0 is used as pinned\"",
       3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    console().Publish(c.status, c.body);
    auto r = RunProcess(argv({"--log-level", c.level}), env(), "");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
    expectLogLines(r.err, c.lines);
    EXPECT_FALSE(console().OpenapiToken()) << "the description is asked for without the token";
  }
  console().Publish(404, "{}");
}

TEST(Program, CheckPrintsTheReportWithoutReadingInput) {
  const std::string head =
      "server:   http://admin:xxxxx@127.0.0.1:" + std::to_string(console().Port()) +
      "\n"
      "plane:    adm\n"
      "token:    t1 (ci) owned by alice, virtual site main\n"
      "expires:  2027-01-31T23:59:59Z\n"
      "readOnly: false (adapter flag true)\n"
      "service:  false\n"
      "view:     Users\n"
      "edit:     \n";
  const struct {
    const char* name;
    int status;
    std::string body;
    std::string spec;
  } cases[] = {
      {"not published", 404, "{}",
       "server specification: not published (serveOpenApi is off); the pinned specification is "
       "used\n"},
      {"matching", 200, std::string(spec::PinnedJSON()),
       "server specification: 8.10.0, 0 operations unknown to this adapter, 0 tools left out\n"},
      {"drifted", 200, driftedDescription(),
       "server specification: 8.11.0, 1 operations unknown to this adapter, 1 tools left out\n"
       "  left out: create_user (POST /adm/users)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    console().Publish(c.status, c.body);
    // Standard input stays open: the report must not wait for it.
    Process p(argv({"--check", "--read-only"}), env());
    auto r = p.Wait(20s);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ASSERT_TRUE(r.out.starts_with(head + c.spec)) << r.out;
    const std::string tools = r.out.substr(head.size() + c.spec.size());
    ASSERT_TRUE(tools.starts_with("tools offered: ")) << tools;
    // Read-only: the reads of the Users area, one per line, sorted.
    std::istringstream lines(tools);
    std::string line;
    std::getline(lines, line);
    const int count = std::stoi(line.substr(std::string("tools offered: ").size()));
    std::vector<std::string> names;
    while (std::getline(lines, line)) {
      ASSERT_TRUE(line.starts_with("  ")) << line;
      names.push_back(line.substr(2));
    }
    EXPECT_EQ(static_cast<int>(names.size()), count);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    EXPECT_NE(std::find(names.begin(), names.end(), "get_user"), names.end());
    EXPECT_EQ(std::find(names.begin(), names.end(), "update_user"), names.end());
    EXPECT_EQ(r.out.find("bvat_0123456789"), std::string::npos);
    EXPECT_EQ(r.out.find("s3cret"), std::string::npos);
  }
  console().Publish(404, "{}");
}

const std::string kFullScope =
    R"({"tokenId":"t1","name":"ci","plane":"admin","vsite":"main","owner":"alice","view":[],)"
    R"("edit":["CertsAndKeys","Users","SrvConfig","Shield","VFS","LDAP","Webhooks","Dashboard",)"
    R"("Scripts","Reports","Secrets","Quorvel"],"serviceActions":true})";

TEST(Program, ToolFiltersAreCheckedBeforeAnythingIsContacted) {
  const struct {
    std::vector<std::string> args;
    Env extra;
    std::string err;
  } cases[] = {
      {{"--toolsets", "users,nope"},
       {},
       "bv-mcp: --toolsets: there is no toolset \"nope\" on the adm plane; its toolsets are "
       "users, vfs, ldap, shield, scripts, reports, dashboard, quorvel, srvconfig, certsandkeys, "
       "secrets, webhooks, general\n"},
      {{},
       {{"BV_MCP_TOOLS", "get_user,get_vsite"}},
       "bv-mcp: --tools: there is no tool \"get_vsite\" on the adm plane\n"},
      {{"--exclude-tools", "get_user,"},
       {},
       "bv-mcp: --exclude-tools \"get_user,\" has an empty name between commas\n"},
      {{"--schemas", "tiny"}, {}, "bv-mcp: --schemas \"tiny\" is not full or lean\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    Env e = env();
    e["BV_MCP_SERVER"] = "https://127.0.0.1:1";  // nothing listens: nothing may be contacted
    for (const auto& [k, v] : c.extra) e[k] = v;
    auto r = RunProcess(argv(c.args), e);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(Program, ListToolsetsPrintsEachToolsetAndTheSelection) {
  console().Answer(200, kFullScope);
  Process p(argv({"--list-toolsets", "--toolsets", "users,vfs", "--schemas", "lean"}), env());
  auto r = p.Wait(20s);
  console().Answer(200, kScope);
  EXPECT_FALSE(r.timedOut);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::regex toolsetLine(R"(([a-z]+) +(\d+) tools, (\d+) bytes, about (\d+) tokens)");
  const std::regex selectionLine(
      R"(selected \(toolsets users, vfs, lean schemas\): (\d+) tools, (\d+) bytes, about (\d+) tokens)");
  std::istringstream lines(r.out);
  std::vector<std::string> names;
  std::map<std::string, int> tools;
  std::string line, last;
  while (std::getline(lines, line)) {
    std::smatch m;
    if (std::regex_match(line, m, toolsetLine)) {
      names.push_back(m[1]);
      tools[m[1]] = std::stoi(m[2]);
    } else {
      last = line;
    }
  }
  EXPECT_EQ(names, (std::vector<std::string>{"users", "vfs", "ldap", "shield", "scripts", "reports",
                                             "dashboard", "quorvel", "srvconfig", "certsandkeys",
                                             "secrets", "webhooks", "general"}));
  EXPECT_EQ(tools["users"], 16);
  EXPECT_EQ(tools["general"], 10);  // the nine rows without an area and get_object_schema
  std::smatch m;
  ASSERT_TRUE(std::regex_match(last, m, selectionLine)) << r.out;
  EXPECT_EQ(std::stoi(m[1]), 16 + 8 + 1);
}

TEST(Program, ALargeToolListIsWarnedOfOnce) {
  console().Answer(200, kFullScope);
  const std::string warning =
      "WRN > service=\"bv-mcp\" subsystem=\"bv-mcp\" fn=\"run\" tools=114 bytes=";
  auto all = RunProcess(argv({}), env(), "");
  auto some = RunProcess(argv({"--toolsets", "users"}), env(), "");
  console().Answer(200, kScope);
  EXPECT_EQ(all.exitCode, 0) << all.err;
  const size_t at = all.err.find(warning);
  ASSERT_NE(at, std::string::npos) << all.err;
  EXPECT_EQ(all.err.find(warning, at + 1), std::string::npos);
  EXPECT_NE(all.err.find("comment=\"the tool list is larger than many hosts take (40 tools or "
                         "100000 bytes); offer fewer tools with --toolsets or shorter schemas "
                         "with --schemas lean\""),
            std::string::npos);
  EXPECT_EQ(some.exitCode, 0) << some.err;
  EXPECT_EQ(some.err.find("WRN"), std::string::npos) << some.err;
}

}  // namespace
