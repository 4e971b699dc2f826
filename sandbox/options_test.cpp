// The command line of bv-sandbox.
#include "sandbox/options.h"

#include <gtest/gtest.h>

namespace sandbox {
namespace {

// A FileReader that knows two paths: one holds a single valid token, the other holds text that is
// not valid JSON. Every other path fails with the text an open error would have.
utilz::Result<std::string> files(const std::string& path) {
  if (path == "tokens.json") return std::string(R"([{"secret":"bvat_f","plane":"sa"}])");
  if (path == "bad.json") return std::string("[{]");
  return utilz::Fail("open " + path + ": no such file or directory");
}

// Mixes "--flag value", "--flag=value" and the single-dash "-cert=c.pem". The tokens come in
// command-line order, so the file's token comes before the --token one.
TEST(ParseArgs, ReadsEveryFlag) {
  auto o =
      ParseArgs({"--port",          "8443",      "-cert=c.pem",  "--key",        "k.pem",
                 "--ca-out",        "ca.pem",    "--tokens",     "tokens.json",  "--token",
                 "bvat_x,plane=sa", "--openapi", "doc.json",     "--no-openapi", "--seed=7",
                 "--users",         "3",         "--no-control", "--log",        "--ready-file",
                 "ready.json"},
                files);
  ASSERT_TRUE(o) << o.error().Text();
  EXPECT_EQ(o->port, 8443);
  EXPECT_EQ(o->certFile, "c.pem");
  EXPECT_EQ(o->keyFile, "k.pem");
  EXPECT_EQ(o->caOut, "ca.pem");
  ASSERT_EQ(o->tokens.size(), 2u);
  EXPECT_EQ(o->tokens[0].secret, "bvat_f");
  EXPECT_EQ(o->tokens[1].secret, "bvat_x");
  EXPECT_EQ(o->openapiFile, "doc.json");
  EXPECT_FALSE(o->serveOpenApi);
  EXPECT_EQ(o->seed, 7u);
  EXPECT_EQ(o->users, 3);
  EXPECT_FALSE(o->control);
  EXPECT_TRUE(o->log);
  EXPECT_EQ(o->readyFile, "ready.json");
}

// With no arguments every field keeps its default and the demo tokens are filled in; "-h" alone
// sets help.
TEST(ParseArgs, DefaultsToTheDemoTokens) {
  auto o = ParseArgs({}, files);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->port, 0);
  EXPECT_FALSE(o->http);
  EXPECT_TRUE(o->serveOpenApi);
  ASSERT_EQ(o->tokens.size(), DemoTokens().size());
  EXPECT_EQ(o->tokens[1].secret, "bvat_sandbox_admin");
  EXPECT_TRUE(ParseArgs({"-h"}, files)->help);
}

// Each case pins the exact error text, which shows that messages name the flag. In the
// duplicate-secret case the ids differ; in the duplicate-id case the secrets differ, so each check
// is seen on its own.
TEST(ParseArgs, ErrorsNameTheFlag) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{"--port", "70000"}, R"(--port: "70000" is not a whole number from 0 to 65535)"},
      {{"--port"}, "--port needs a value"},
      {{"--users=-1"}, R"(--users: "-1" is not a whole number from 0 to 100000)"},
      {{"--colour"}, "unknown flag --colour (see --help)"},
      {{"serve"}, R"(unexpected argument "serve")"},
      {{"--http=yes"}, "--http takes no value"},
      {{"--cert", "c.pem"}, "--cert and --key go together"},
      {{"--http", "--cert", "c", "--key", "k"},
       "--http serves no certificate; leave out --cert and --key"},
      {{"--tokens", "missing.json"}, "--tokens: open missing.json: no such file or directory"},
      {{"--token", "x,plane=moon"}, R"(--token: token plane "moon" is neither "sa" nor "admin")"},
      {{"--token", "x,plane=sa", "--token", "x,plane=sa,id=other"},
       R"(two tokens have the secret "x")"},
      {{"--token", "x,plane=sa,id=a", "--token", "y,plane=sa,id=a"},
       R"(two tokens have the id "a")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    auto o = ParseArgs(c.args, files);
    ASSERT_FALSE(o);
    EXPECT_EQ(o.error().Text(), c.want);
  }
  // Only the prefix is pinned: the wrap adds the flag and the file name, and the rest of the text
  // comes from the token reader.
  auto bad = ParseArgs({"--tokens", "bad.json"}, files);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Text().starts_with("--tokens bad.json: tokens: ")) << bad.error().Text();
}

}  // namespace
}  // namespace sandbox
