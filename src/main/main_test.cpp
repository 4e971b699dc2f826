// The program as a host and a person meet it: what it writes where, and how it exits.
#include <gtest/gtest.h>
#include <signal.h>

#include <map>
#include <regex>
#include <sstream>

#include "testsupport/subprocess.h"
#include "utilz/json.h"

namespace {

using namespace std::chrono_literals;
using testsupport::Process;
using testsupport::RunProcess;
using Env = std::map<std::string, std::string>;

const Env kEnv = {{"BV_MCP_SERVER", "https://admin:s3cret@bv.example:6443/"},
                  {"BV_MCP_PLANE", "adm"},
                  {"BV_MCP_TOKEN", "bvat_0123456789"}};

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

  auto tokenArg = RunProcess(argv({"--token=bvat_x"}), kEnv);
  EXPECT_EQ(tokenArg.exitCode, 2);
  EXPECT_EQ(tokenArg.err,
            "bv-mcp: the token is never accepted on the command line: set BV_MCP_TOKEN or use "
            "--token-file\n");
}

TEST(Program, UnusableClientSettingsExitTwoWithAnErrorLine) {
  auto r = RunProcess(argv({"--ca-cert", "/nonexistent/ca.pem"}), kEnv);
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.out, "");
  expectLogLines(r.err, 1);
  EXPECT_NE(r.err.find(" ERR > service=\"bv-mcp\" subsystem=\"bv-mcp\" fn=\"run\" "
                       "error=\"reading the CA certificate: open /nonexistent/ca.pem: no such file "
                       "or directory\" comment=\"client\" \n"),
            std::string::npos)
      << r.err;
}

TEST(Program, EndOfInputEndsServingWithExitZero) {
  const std::string init =
      R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"0"}}})"
      "\n";
  auto r = RunProcess(argv({}), kEnv, init);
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
  // The serving line, with the password of the server URL redacted.
  EXPECT_NE(r.err.find("INF > service=\"bv-mcp\" subsystem=\"bv-mcp\" fn=\"run\" version=\"1.0.0\" "
                       "server=\"https://admin:xxxxx@bv.example:6443\" plane=\"adm\" tools=0 "
                       "comment=\"serving MCP over stdio\" \n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("s3cret"), std::string::npos);
  EXPECT_EQ(r.err.find("bvat_0123456789"), std::string::npos);
  expectLogLines(r.err, 1);
}

TEST(Program, SignalsWhileServingExitZero) {
  for (int signo : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signo);
    Process p(argv({}), kEnv);
    ASSERT_TRUE(p.WaitForErr("serving MCP over stdio", 10s));
    p.Signal(signo);
    auto r = p.Wait(10s);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

TEST(Program, LogLevelErrorHidesInfoLines) {
  auto r = RunProcess(argv({"--log-level", "error"}), kEnv, "");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
}

TEST(Program, WriteFailureOnStdoutEndsWithExitOne) {
  // A host that has gone away: standard output is a pipe with no reader.
  Process p(argv({}), kEnv, /*brokenStdout=*/true);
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

}  // namespace
