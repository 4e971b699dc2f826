#include "config/config.h"
#include "utilz/format.h"

#include <gtest/gtest.h>

#include <map>

namespace config {
namespace {

using Env = std::map<std::string, std::string>;
using Files = std::map<std::string, std::string>;

const Env kBase = {{"BV_MCP_SERVER", "https://bv.example:6443"},
                   {"BV_MCP_PLANE", "adm"},
                   {"BV_MCP_TOKEN", "bvat_abc123"}};

Parsed run(const std::vector<std::string>& args, const Env& env, const Files& files = {},
           std::vector<std::string>* opened = nullptr) {
  return Parse(
      args,
      [&](std::string_view name) {
        auto it = env.find(std::string(name));
        return it == env.end() ? std::string() : it->second;
      },
      [&](const std::string& path) -> utilz::Result<std::string> {
        if (opened) opened->push_back(path);
        auto it = files.find(path);
        if (it == files.end()) return utilz::Fail("open " + path + ": no such file or directory");
        return it->second;
      });
}

Env with(Env env, const Env& changes) {
  for (const auto& [k, v] : changes) {
    if (v == "<unset>") {
      env.erase(k);
    } else {
      env[k] = v;
    }
  }
  return env;
}

TEST(Parse, Errors) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    Env env;
    std::string want;
  };
  const std::string plainHttp =
      "--server must be an https URL; plain http is accepted only for the local machine";
  const std::string tokenArg =
      "the token is never accepted on the command line: set BV_MCP_TOKEN or use --token-file";
  const Case cases[] = {
      {"token flag", {"token"}, kBase, tokenArg},
      {"--token", {"--token", "x"}, kBase, tokenArg},
      {"---token=abc", {"---token=abc"}, kBase, tokenArg},
      {"token as a flag value", {"-plane", "token"}, kBase, tokenArg},
      {"token after --", {"--", "token=x"}, kBase, tokenArg},
      {"token beside help", {"-h", "--token"}, kBase, tokenArg},
      {"no server",
       {},
       with(kBase, {{"BV_MCP_SERVER", "<unset>"}}),
       "--server (or BV_MCP_SERVER) is required: the base URL of the console, such as "
       "https://host:6443"},
      {"server of slashes and spaces",
       {"--server", " // "},
       kBase,
       "--server (or BV_MCP_SERVER) is required: the base URL of the console, such as "
       "https://host:6443"},
      {"bare host and port",
       {"--server", "bv.example:6443"},
       kBase,
       "--server \"bv.example:6443\" is not a URL with a host"},
      {"ip and port",
       {"--server", "10.1.2.3:6443"},
       kBase,
       "--server \"10.1.2.3:6443\" is not a URL with a host"},
      {"control character",
       {"--server", "https://a\tb"},
       kBase,
       "--server \"https://a\\tb\" is not a URL with a host"},
      {"ftp",
       {"--server", "ftp://bv.example"},
       kBase,
       "--server \"ftp://bv.example\" must be an https URL"},
      {"http elsewhere", {"--server", "http://bv.example:6443"}, kBase, plainHttp},
      {"http LOCALHOST", {"--server", "http://LOCALHOST:8080"}, kBase, plainHttp},
      {"http private ip", {"--server", "http://10.0.0.1"}, kBase, plainHttp},
      {"http localhost lookalike", {"--server", "http://localhost.example"}, kBase, plainHttp},
      {"path",
       {"--server", "https://bv.example/api"},
       kBase,
       "--server is the base URL of the console, without a path: the adapter adds /api/v1 "
       "itself"},
      {"no plane",
       {},
       with(kBase, {{"BV_MCP_PLANE", "  "}}),
       "--plane (or BV_MCP_PLANE) is required: sa for a SuperAdmin token, adm for an Admin "
       "token"},
      {"plane root", {"--plane", " Root"}, kBase, "--plane \" Root\" is not sa or adm"},
      {"insecure without permission",
       {"--insecure"},
       kBase,
       "--insecure turns certificate verification off and is refused unless "
       "BV_MCP_ALLOW_INSECURE=1 is set as well; prefer --ca-cert with the authority that "
       "signed the server's certificate"},
      {"insecure with true",
       {"--insecure"},
       with(kBase, {{"BV_MCP_ALLOW_INSECURE", "true"}}),
       "--insecure turns certificate verification off and is refused unless "
       "BV_MCP_ALLOW_INSECURE=1 is set as well; prefer --ca-cert with the authority that "
       "signed the server's certificate"},
      {"insecure with '1 '",
       {"--insecure"},
       with(kBase, {{"BV_MCP_ALLOW_INSECURE", "1 "}}),
       "--insecure turns certificate verification off and is refused unless "
       "BV_MCP_ALLOW_INSECURE=1 is set as well; prefer --ca-cert with the authority that "
       "signed the server's certificate"},
      {"log level warn",
       {"--log-level", " WARN "},
       kBase,
       "--log-level \"warn\" is not trace, debug, info, warning or error"},
      {"no token",
       {},
       with(kBase, {{"BV_MCP_TOKEN", " \n"}}),
       "no token: set BV_MCP_TOKEN or name a file with --token-file"},
      {"token file missing",
       {"--token-file", "/nope"},
       with(kBase, {{"BV_MCP_TOKEN", "<unset>"}}),
       "reading the token file: open /nope: no such file or directory"},
      {"foreign token",
       {},
       with(kBase, {{"BV_MCP_TOKEN", "ghp_abcdef"}}),
       "the token does not look like an automation token (they start with bvat_)"},
      {"prefix in other case",
       {},
       with(kBase, {{"BV_MCP_TOKEN", "BVAT_x"}}),
       "the token does not look like an automation token (they start with bvat_)"},
      {"short token",
       {},
       with(kBase, {{"BV_MCP_TOKEN", "bvat"}}),
       "the token does not look like an automation token (they start with bvat_)"},
      {"version with an undefined flag", {"--version", "--bogus"}, {}, "<parse error>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = run(c.args, c.env);
    EXPECT_FALSE(got.config.has_value());
    ASSERT_TRUE(got.error.has_value());
    if (c.want == "<parse error>") {
      EXPECT_TRUE(
          got.error->Text().starts_with("flag provided but not defined: -bogus\n"
                                        "flag provided but not defined: -bogus\n"
                                        "bv-mcp: the Model Context Protocol"));
    } else {
      EXPECT_EQ(got.error->Text(), c.want);
    }
  }
}

TEST(Parse, Successes) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    Env env;
    std::string server, plane, logLevel;
    bool readOnly = false;
  };
  const Case cases[] = {
      {"env only", {}, kBase, "https://bv.example:6443", "adm", "info"},
      {"trailing slashes trimmed",
       {"--server", " https://bv.example:6443/// "},
       kBase,
       "https://bv.example:6443",
       "adm",
       "info"},
      {"upper-case scheme",
       {"--server", "HTTPS://bv.example"},
       kBase,
       "HTTPS://bv.example",
       "adm",
       "info"},
      {"query not examined",
       {"--server", "https://bv.example/?x=1"},
       kBase,
       "https://bv.example/?x=1",
       "adm",
       "info"},
      {"user information",
       {"--server", "https://u:p@bv.example"},
       kBase,
       "https://u:p@bv.example",
       "adm",
       "info"},
      {"http localhost",
       {"--server", "http://localhost:8080"},
       kBase,
       "http://localhost:8080",
       "adm",
       "info"},
      {"http 127.0.0.2",
       {"--server", "http://127.0.0.2"},
       kBase,
       "http://127.0.0.2",
       "adm",
       "info"},
      {"http [::1]", {"-server=http://[::1]:9"}, kBase, "http://[::1]:9", "adm", "info"},
      {"plane SuperAdmin",
       {"--plane", "SuperAdmin"},
       kBase,
       "https://bv.example:6443",
       "sa",
       "info"},
      {"plane ' adm '", {"--plane", " adm "}, kBase, "https://bv.example:6443", "adm", "info"},
      {"plane Admin from env",
       {},
       with(kBase, {{"BV_MCP_PLANE", "Admin"}}),
       "https://bv.example:6443",
       "adm",
       "info"},
      {"flag wins over env",
       {"-plane", "sa", "-server", "https://other"},
       kBase,
       "https://other",
       "sa",
       "info"},
      {"log level DEBUG",
       {"--log-level", " DEBUG "},
       kBase,
       "https://bv.example:6443",
       "adm",
       "debug"},
      {"log level env of spaces",
       {},
       with(kBase, {{"BV_MCP_LOG_LEVEL", "   "}}),
       "https://bv.example:6443",
       "adm",
       "info"},
      {"log level env",
       {},
       with(kBase, {{"BV_MCP_LOG_LEVEL", "Error"}}),
       "https://bv.example:6443",
       "adm",
       "error"},
      {"read-only Yes",
       {},
       with(kBase, {{"BV_MCP_READ_ONLY", " Yes"}}),
       "https://bv.example:6443",
       "adm",
       "info",
       true},
      {"read-only y",
       {},
       with(kBase, {{"BV_MCP_READ_ONLY", "y"}}),
       "https://bv.example:6443",
       "adm",
       "info",
       false},
      {"read-only env true, flag false",
       {"--read-only=false"},
       with(kBase, {{"BV_MCP_READ_ONLY", "true"}}),
       "https://bv.example:6443",
       "adm",
       "info",
       false},
      {"server after a stray word is ignored",
       {"stray", "--server", "https://other"},
       kBase,
       "https://bv.example:6443",
       "adm",
       "info"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = run(c.args, c.env);
    ASSERT_FALSE(got.error.has_value()) << got.error->Text();
    ASSERT_TRUE(got.config.has_value());
    EXPECT_EQ(got.config->Server, c.server);
    EXPECT_EQ(got.config->Plane, c.plane);
    EXPECT_EQ(got.config->LogLevel, c.logLevel);
    EXPECT_EQ(got.config->ReadOnly, c.readOnly);
    EXPECT_EQ(got.config->Token, "bvat_abc123");
    EXPECT_TRUE(got.config->Usage.empty());
  }
}

TEST(Parse, TokenSources) {
  const Env noToken = with(kBase, {{"BV_MCP_TOKEN", "<unset>"}});
  const Files files = {{"/run/token", "  bvat_fromfile\r\n"}};
  std::vector<std::string> opened;

  auto fromFile = run({"--token-file", "/run/token"}, noToken, files, &opened);
  ASSERT_TRUE(fromFile.config.has_value());
  EXPECT_EQ(fromFile.config->Token, "bvat_fromfile");
  EXPECT_EQ(fromFile.config->TokenFile, "/run/token");

  opened.clear();
  auto envWins = run({"--token-file", "/does/not/exist"}, kBase, files, &opened);
  ASSERT_TRUE(envWins.config.has_value());
  EXPECT_EQ(envWins.config->Token, "bvat_abc123");
  EXPECT_TRUE(opened.empty());

  auto fileFromEnv = run({}, with(noToken, {{"BV_MCP_TOKEN_FILE", "/run/token"}}), files);
  ASSERT_TRUE(fileFromEnv.config.has_value());
  EXPECT_EQ(fileFromEnv.config->Token, "bvat_fromfile");

  auto exactPrefix = run({}, with(kBase, {{"BV_MCP_TOKEN", "bvat_"}}));
  EXPECT_TRUE(exactPrefix.config.has_value());

  auto tokensWord = run({"tokens"}, kBase);  // not the token flag: a stray word
  EXPECT_TRUE(tokensWord.config.has_value());
  auto tokenFileFlag = run({"--token-file=x"}, kBase);
  EXPECT_TRUE(tokenFileFlag.config.has_value());
}

TEST(Parse, VersionSkipsValidation) {
  auto got = run({"--version"}, {});
  ASSERT_FALSE(got.error.has_value());
  ASSERT_TRUE(got.config.has_value());
  EXPECT_TRUE(got.config->Version);
}

TEST(Parse, CACertKeptVerbatim) {
  auto got = run({"--ca-cert", " ca.pem "}, kBase);
  ASSERT_TRUE(got.config.has_value());
  EXPECT_EQ(got.config->CACert, " ca.pem ");
  EXPECT_FALSE(got.config->Insecure);
  auto insecure = run({"--insecure"}, with(kBase, {{"BV_MCP_ALLOW_INSECURE", "1"}}));
  ASSERT_TRUE(insecure.config.has_value());
  EXPECT_TRUE(insecure.config->Insecure);
}

// Some sites put basic credentials in the console's URL. Every message about the server
// quotes it without the password, whether the text is a URL or not; the other messages
// do not quote it at all.
TEST(Parse, ServerErrorsNeverShowThePassword) {
  struct Case {
    std::string name;
    std::string server;
    std::string want;
  };
  const std::string plainHttp =
      "--server must be an https URL; plain http is accepted only for the local machine";
  const Case cases[] = {
      {"ftp", "ftp://admin:s3cret@example.com",
       "--server \"ftp://admin:xxxxx@example.com\" must be an https URL"},
      {"no scheme", "admin:s3cret@example.com:443",
       "--server \"admin:xxxxx@example.com:443\" is not a URL with a host"},
      {"no scheme, an IPv6 host", "admin:s3cret@[::1]:6443",
       "--server \"admin:xxxxx@[::1]:6443\" is not a URL with a host"},
      {"only the slashes of a scheme", "//admin:s3cret@example.com",
       "--server \"//admin:xxxxx@example.com\" must be an https URL"},
      {"slash in the password", "https://admin:s3/cret@example.com",
       "--server \"https://admin:xxxxx@example.com\" is not a URL with a host"},
      {"blank in the password", "https://admin:s3 cret@example.com",
       "--server \"https://admin:xxxxx@example.com\" is not a URL with a host"},
      {"@ and : in the password", "ftp://admin:s3:c@ret@example.com",
       "--server \"ftp://admin:xxxxx@example.com\" must be an https URL"},
      {"no host", "https://admin:s3cret@",
       "--server \"https://admin:xxxxx@\" is not a URL with a host"},
      {"bad host", "https://admin:s3cret@bv example",
       "--server \"https://admin:xxxxx@bv example\" is not a URL with a host"},
      {"control character", "https://admin:s3cret@a\tb",
       "--server \"https://admin:xxxxx@a\\tb\" is not a URL with a host"},
      // A user without a password has nothing to hide.
      {"user only", "ftp://admin@example.com",
       "--server \"ftp://admin@example.com\" must be an https URL"},
      {"user only, no scheme", "admin@example.com:443",
       "--server \"admin@example.com:443\" is not a URL with a host"},
      {"http elsewhere", "http://admin:s3cret@bv.example", plainHttp},
      {"path", "https://admin:s3cret@bv.example/api",
       "--server is the base URL of the console, without a path: the adapter adds /api/v1 "
       "itself"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool fromEnv : {false, true}) {
      SCOPED_TRACE(fromEnv ? "from BV_MCP_SERVER" : "from --server");
      auto got = fromEnv ? run({}, with(kBase, {{"BV_MCP_SERVER", c.server}}))
                         : run({"--server", c.server}, kBase);
      EXPECT_FALSE(got.config.has_value());
      ASSERT_TRUE(got.error.has_value());
      EXPECT_EQ(got.error->Text(), c.want);
      EXPECT_EQ(got.error->Text().find("s3"), std::string::npos);
    }
  }
}

const char kUsageHead[] =
    "bv-mcp: the Model Context Protocol adapter for the Brimvale Server management API\n"
    "Usage: bv-mcp --server https://host:6443 --plane sa|adm [--read-only] [--ca-cert file]\n"
    "The token is read from BV_MCP_TOKEN or from --token-file, never from an argument.\n";

TEST(Parse, HelpWithNothingSet) {
  auto got = run({"-help"}, {});
  ASSERT_TRUE(got.error.has_value());
  EXPECT_TRUE(got.error->Is(ErrHelp()));
  EXPECT_EQ(got.error->Text(), "help requested");
  ASSERT_TRUE(got.config.has_value());
  EXPECT_EQ(got.config->Usage,
            std::string(kUsageHead) +
                "  -allowed-origins string\n"
                "    \tcomma-separated Origin values the HTTP listener accepts from browsers "
                "(BV_MCP_ALLOWED_ORIGINS)\n"
                "  -ca-cert string\n"
                "    \tPEM file with the certificate authority that signed the server's "
                "certificate (BV_MCP_CA_CERT)\n"
                "  -check\n"
                "    \tconnect, print the token's scopes and the tools that would be offered, "
                "then exit\n"
                "  -confirm string\n"
                "    \twho confirms writes: token (the default: the agent with a confirmation "
                "token), human (the person, asked through the host) or auto (human when the host "
                "can ask) (BV_MCP_CONFIRM)\n"
                "  -confirm-key-file string\n"
                "    \tfile whose bytes (at least 32) key the confirmation tokens, so that "
                "processes sharing it accept each other's; default: a fresh key per process "
                "(BV_MCP_CONFIRM_KEY_FILE)\n"
                "  -exclude-tools string\n"
                "    \tcomma-separated tools never to offer (BV_MCP_EXCLUDE_TOOLS)\n"
                "  -insecure\n"
                "    \tskip certificate verification; refused unless BV_MCP_ALLOW_INSECURE=1 is "
                "set as well\n"
                "  -list-toolsets\n"
                "    \tconnect, print the toolsets with the tools and bytes each would add, "
                "then exit\n"
                "  -listen string\n"
                "    \tserve MCP over Streamable HTTP at host:port (path /mcp) instead of stdio; "
                "each caller sends their own token (BV_MCP_LISTEN)\n"
                "  -log-level string\n"
                "    \tstderr log severity: trace, debug, info, warning or error "
                "(BV_MCP_LOG_LEVEL) (default \"info\")\n"
                "  -plane string\n"
                "    \tthe plane the token was minted on: sa for a SuperAdmin token, adm for an "
                "Admin token (BV_MCP_PLANE)\n"
                "  -read-only\n"
                "    \toffer read tools only, whatever the token allows (BV_MCP_READ_ONLY)\n"
                "  -schemas string\n"
                "    \tinput schemas in full (the default) or lean, which summarises nested "
                "objects and adds get_object_schema (BV_MCP_SCHEMAS)\n"
                "  -server string\n"
                "    \tbase URL of the Brimvale Server console, such as https://host:6443 "
                "(BV_MCP_SERVER)\n"
                "  -session-idle string\n"
                "    \tan HTTP session ends after this long unused, such as 30m or 2h "
                "(BV_MCP_SESSION_IDLE) (default \"30m\")\n"
                "  -tls-cert string\n"
                "    \tPEM certificate of the HTTP listener; needed unless it listens on a "
                "loopback address (BV_MCP_TLS_CERT)\n"
                "  -tls-key string\n"
                "    \tPEM private key of the HTTP listener (BV_MCP_TLS_KEY)\n"
                "  -token-file string\n"
                "    \tfile holding the automation token; BV_MCP_TOKEN wins when both are set "
                "(BV_MCP_TOKEN_FILE)\n"
                "  -tools string\n"
                "    \tcomma-separated tools to offer besides the toolsets; without --toolsets, "
                "only these (BV_MCP_TOOLS)\n"
                "  -toolsets string\n"
                "    \tcomma-separated toolsets to offer, or all; --list-toolsets shows them "
                "(BV_MCP_TOOLSETS)\n"
                "  -version\n"
                "    \tprint the version and exit\n");
}

TEST(Parse, HelpShowsEnvironmentDefaults) {
  const Env env = {{"BV_MCP_SERVER", "https://bv.example:6443"},
                   {"BV_MCP_READ_ONLY", "on"},
                   {"BV_MCP_LOG_LEVEL", " Warning"},
                   {"BV_MCP_TOKEN_FILE", "/run/a \"b\""},
                   {"BV_MCP_TOKEN", "bvat_secret"}};
  auto got = run({"--plane", "sa", "-h"}, env);
  ASSERT_TRUE(got.config.has_value());
  const std::string& u = got.config->Usage;
  EXPECT_EQ(got.config->Plane, "sa");  // flags before the help flag are applied
  EXPECT_NE(u.find("(BV_MCP_SERVER) (default \"https://bv.example:6443\")\n"), std::string::npos);
  EXPECT_NE(u.find("(BV_MCP_READ_ONLY) (default true)\n"), std::string::npos);
  EXPECT_NE(u.find("(BV_MCP_LOG_LEVEL) (default \" Warning\")\n"), std::string::npos);
  EXPECT_NE(u.find("(BV_MCP_TOKEN_FILE) (default \"/run/a \\\"b\\\"\")\n"), std::string::npos);
  EXPECT_EQ(u.find("(BV_MCP_PLANE) (default"),
            std::string::npos);  // the command line is no default
  EXPECT_EQ(u.find("bvat_secret"), std::string::npos);
}

// The usage text lists the variable's URL as the default, without its password, both
// for help and after a command-line error.
TEST(Parse, UsageDefaultHidesTheServerPassword) {
  const Env env = with(kBase, {{"BV_MCP_SERVER", "https://admin:s3cret@bv.example:6443"}});
  auto help = run({"-h"}, env);
  ASSERT_TRUE(help.config.has_value());
  EXPECT_EQ(help.config->Server, "https://admin:s3cret@bv.example:6443");
  auto failed = run({"--bogus"}, env);
  ASSERT_TRUE(failed.error.has_value());
  for (const std::string& text : {help.config->Usage, failed.error->Text()}) {
    EXPECT_NE(text.find("(BV_MCP_SERVER) (default \"https://admin:xxxxx@bv.example:6443\")\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("s3cret"), std::string::npos);
  }
  // The password is for the connection: a valid URL keeps it.
  auto ok = run({}, env);
  ASSERT_TRUE(ok.config.has_value()) << ok.error->Text();
  EXPECT_EQ(ok.config->Server, "https://admin:s3cret@bv.example:6443");
}

TEST(Parse, ParseErrorCarriesMessageTwiceAndUsage) {
  auto got = run({"--insecure=maybe"}, kBase);
  ASSERT_TRUE(got.error.has_value());
  const std::string msg = "invalid boolean value \"maybe\" for -insecure: parse error";
  EXPECT_TRUE(got.error->Text().starts_with(msg + "\n" + msg + "\n" + kUsageHead));
  EXPECT_TRUE(got.error->Text().ends_with("  -version\n    \tprint the version and exit\n"));
}

TEST(Parse, FitFlags) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    Env env;
    std::string toolsets{}, tools{}, exclude{}, schemas{};
    bool list = false;
    std::string wantErr{};
  };
  const Case cases[] = {
      {"none given", {}, kBase, "", "", "", "full"},
      {"flags kept verbatim for the catalog check",
       {"--toolsets", " Users, vfs ", "--tools=get_server_info", "--exclude-tools", "delete_user"},
       kBase,
       " Users, vfs ",
       "get_server_info",
       "delete_user",
       "full"},
      {"variables",
       {},
       with(kBase, {{"BV_MCP_TOOLSETS", "ldap"},
                    {"BV_MCP_TOOLS", "get_user"},
                    {"BV_MCP_EXCLUDE_TOOLS", "list_users"},
                    {"BV_MCP_SCHEMAS", " LEAN "}}),
       "ldap",
       "get_user",
       "list_users",
       "lean"},
      {"flag over variable",
       {"--schemas", "full", "--toolsets", "vfs"},
       with(kBase, {{"BV_MCP_SCHEMAS", "lean"}, {"BV_MCP_TOOLSETS", "ldap"}}),
       "vfs",
       "",
       "",
       "full"},
      {"list toolsets", {"--list-toolsets"}, kBase, "", "", "", "full", true},
      {"unknown form",
       {"--schemas", "compact"},
       kBase,
       "",
       "",
       "",
       "",
       false,
       "--schemas \"compact\" is not full or lean"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = run(c.args, c.env);
    if (!c.wantErr.empty()) {
      ASSERT_TRUE(got.error.has_value());
      EXPECT_EQ(got.error->Text(), c.wantErr);
      continue;
    }
    ASSERT_TRUE(got.config.has_value()) << got.error->Text();
    EXPECT_EQ(got.config->Toolsets, c.toolsets);
    EXPECT_EQ(got.config->Tools, c.tools);
    EXPECT_EQ(got.config->ExcludeTools, c.exclude);
    EXPECT_EQ(got.config->Schemas, c.schemas);
    EXPECT_EQ(got.config->ListToolsets, c.list);
  }
}

TEST(Parse, ConfirmMode) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    Env env;
    std::string want;  // the mode, or "error: <text>"
  };
  const Case cases[] = {
      {"the default", {}, kBase, "token"},
      {"flag", {"--confirm", "human"}, kBase, "human"},
      {"variable, any case, spaces trimmed",
       {},
       with(kBase, {{"BV_MCP_CONFIRM", " AUTO "}}),
       "auto"},
      {"flag over variable",
       {"--confirm=token"},
       with(kBase, {{"BV_MCP_CONFIRM", "human"}}),
       "token"},
      {"the mode token as a separate argument", {"--confirm", "token"}, kBase, "token"},
      {"single dash", {"-confirm", "token"}, kBase, "token"},
      // Only the confirm flag's own value may be the word: elsewhere it still is refused.
      {"the word after another flag",
       {"--plane", "token", "--confirm", "human"},
       kBase,
       "error: the token is never accepted on the command line: set BV_MCP_TOKEN or use "
       "--token-file"},
      {"a token flag after the mode",
       {"--confirm", "human", "--token=bvat_x"},
       kBase,
       "error: the token is never accepted on the command line: set BV_MCP_TOKEN or use "
       "--token-file"},
      {"confirm=token then the word",
       {"--confirm=token", "token"},
       kBase,
       "error: the token is never accepted on the command line: set BV_MCP_TOKEN or use "
       "--token-file"},
      {"unknown mode",
       {"--confirm", "person"},
       kBase,
       "error: --confirm \"person\" is not token, human or auto"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = run(c.args, c.env);
    EXPECT_EQ(got.error ? "error: " + got.error->Text() : got.config->Confirm, c.want);
  }
}

TEST(Parse, Listener) {
  const Env noToken = {{"BV_MCP_SERVER", "https://bv.example:6443"}, {"BV_MCP_PLANE", "adm"}};
  const Files files = {{"/k/long", std::string(32, 'x') + "\n"},
                       {"/k/short", std::string(31, 'x')}};
  struct Case {
    std::string name;
    std::vector<std::string> args;
    Env env;
    std::string want;  // "listen=<Listen> host=<host> port=<port> tls=<cert>,<key> origins=<n>
                       // idle=<s> key=<bytes>" or "error: ..."
  };
  const std::vector<Case> cases = {
      {"stdio as before", {}, kBase, "listen= host= port=0 tls=, origins=0 idle=1800 key=0"},
      {"loopback without a token",
       {"--listen", "127.0.0.1:8080"},
       noToken,
       "listen=127.0.0.1:8080 host=127.0.0.1 port=8080 tls=, origins=0 idle=1800 key=0"},
      {"localhost and IPv6 loopback",
       {"--listen=[::1]:0"},
       noToken,
       "listen=[::1]:0 host=::1 port=0 tls=, origins=0 idle=1800 key=0"},
      {"variables",
       {},
       with(noToken, {{"BV_MCP_LISTEN", "localhost:9"},
                      {"BV_MCP_ALLOWED_ORIGINS", " https://a.example, ,https://b.example "},
                      {"BV_MCP_SESSION_IDLE", "2h"}}),
       "listen=localhost:9 host=localhost port=9 tls=, origins=2 idle=7200 key=0"},
      {"another address with TLS",
       {"--listen", "0.0.0.0:443", "--tls-cert", "c.pem", "--tls-key", "k.pem"},
       noToken,
       "listen=0.0.0.0:443 host=0.0.0.0 port=443 tls=c.pem,k.pem origins=0 idle=1800 key=0"},
      {"a key file, any mode, its bytes as they are",
       {"--confirm-key-file", "/k/long"},
       kBase,
       "listen= host= port=0 tls=, origins=0 idle=1800 key=33"},
      {"another address without TLS",
       {"--listen", "0.0.0.0:8080"},
       noToken,
       "error: --listen \"0.0.0.0:8080\" needs --tls-cert and --tls-key; plain http is accepted "
       "only on a loopback address"},
      {"half of TLS",
       {"--listen", "0.0.0.0:8080", "--tls-cert", "c.pem"},
       noToken,
       "error: --tls-cert and --tls-key go together: give both or neither"},
      {"TLS without a listener",
       {"--tls-cert", "c.pem", "--tls-key", "k.pem"},
       kBase,
       "error: --tls-cert and --tls-key are for the HTTP listener: give --listen as well"},
      {"a shared token",
       {"--listen", "127.0.0.1:8080"},
       kBase,
       "error: with --listen each caller sends their own token (Authorization: Bearer); leave "
       "out BV_MCP_TOKEN and --token-file"},
      {"a token file",
       {"--listen", "127.0.0.1:8080", "--token-file", "/k/long"},
       noToken,
       "error: with --listen each caller sends their own token (Authorization: Bearer); leave "
       "out BV_MCP_TOKEN and --token-file"},
      {"check needs one token",
       {"--listen", "127.0.0.1:8080", "--check"},
       noToken,
       "error: --check reads one token's scope and serves nothing: leave out --listen"},
      {"no port",
       {"--listen", "127.0.0.1"},
       noToken,
       "error: --listen \"127.0.0.1\" is not host:port, such as 127.0.0.1:8080"},
      {"a port too large",
       {"--listen", "127.0.0.1:65536"},
       noToken,
       "error: --listen \"127.0.0.1:65536\" is not host:port, such as 127.0.0.1:8080"},
      {"a bad idle time",
       {"--session-idle", "30"},
       kBase,
       "error: --session-idle \"30\" is not a duration such as 90s, 30m or 2h"},
      {"a zero idle time",
       {"--session-idle", "0m"},
       kBase,
       "error: --session-idle \"0m\" is not a duration such as 90s, 30m or 2h"},
      {"a short key",
       {"--confirm-key-file", "/k/short"},
       kBase,
       "error: the confirmation key file \"/k/short\" holds 31 bytes; it needs at least 32"},
      {"a missing key file",
       {"--confirm-key-file", "/k/none"},
       kBase,
       "error: reading the confirmation key file: open /k/none: no such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = run(c.args, c.env, files);
    if (got.error) {
      EXPECT_EQ("error: " + got.error->Text(), c.want);
      continue;
    }
    const Config& g = *got.config;
    EXPECT_EQ(utilz::Format("listen=%s host=%s port=%d tls=%s,%s origins=%d idle=%d key=%d",
                            g.Listen, g.ListenHost, g.ListenPort, g.TLSCert, g.TLSKey,
                            g.AllowedOrigins.size(), g.SessionIdle.count(), g.ConfirmKey.size()),
              c.want);
    EXPECT_EQ(g.Token.empty(), !g.Listen.empty());
  }
}

TEST(IsTrue, Words) {
  for (const char* yes : {"1", "on", "ON", " yes ", "True", "true\n"})
    EXPECT_TRUE(isTrue(yes)) << yes;
  for (const char* no : {"", "0", "y", "t", "enabled", "truee"}) EXPECT_FALSE(isTrue(no)) << no;
}

}  // namespace
}  // namespace config
