// The command line and the environment. Input: one item per line; "$NAME=value" sets an
// environment variable, "@text" is the content of every file the parse reads (the token
// file), any other line is an argument. A successful parse gives a record that keeps every
// rule of a valid configuration; whatever happens, the token never shows in an error or
// in the usage text.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>

#include "check.h"
#include "config/config.h"
#include "utilz/text.h"
#include "utilz/url.h"

namespace {

bool contains(std::string_view hay, std::string_view needle) {
  return hay.find(needle) != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args;
  std::map<std::string, std::string, std::less<>> env;
  std::optional<std::string> file;
  for (std::string_view line : fuzz::Lines(fuzz::Bytes(data, size))) {
    if (line.starts_with('$')) {
      const size_t eq = line.find('=');
      if (eq == std::string_view::npos) continue;
      env[std::string(line.substr(1, eq - 1))] = std::string(line.substr(eq + 1));
    } else if (line.starts_with('@')) {
      file = std::string(line.substr(1));
    } else {
      args.emplace_back(line);
    }
  }
  auto getenv = [&](std::string_view name) -> std::string {
    auto it = env.find(name);
    return it == env.end() ? "" : it->second;
  };
  auto readFile = [&](const std::string& path) -> utilz::Result<std::string> {
    if (!file) return utilz::Fail("open " + path + ": no such file or directory");
    return *file;
  };

  const config::Parsed p = config::Parse(args, getenv, readFile);

  // The token as the parse would take it; it may show only where the input itself put it
  // somewhere else too (an argument, another variable, a file name). Short texts and texts
  // that are no token at all (such as "--server") may be in the usage text by chance.
  std::string token(utilz::TrimSpace(getenv("BV_MCP_TOKEN")));
  if (token.empty() && file) token = std::string(utilz::TrimSpace(*file));
  bool tokenElsewhere = !token.starts_with(config::kTokenPrefix) || token.size() < 12;
  for (const auto& a : args) tokenElsewhere = tokenElsewhere || contains(a, token);
  for (const auto& [k, v] : env) {
    if (k != "BV_MCP_TOKEN") tokenElsewhere = tokenElsewhere || contains(k + v, token);
  }
  if (!tokenElsewhere) {
    if (p.error) fuzz::Check(!contains(p.error->Text(), token), "no token in an error");
    if (p.config) fuzz::Check(!contains(p.config->Usage, token), "no token in the usage text");
  }

  fuzz::Check(p.config.has_value() || p.error.has_value(), "a parse gives a record or an error");
  if (p.error || p.config->Version) return 0;

  const config::Config& c = *p.config;
  fuzz::Check(c.Plane == "sa" || c.Plane == "adm", "the plane is sa or adm", c.Plane);
  fuzz::Check(!c.Server.empty() && c.Server.back() != '/' && utilz::TrimSpace(c.Server) == c.Server,
              "the server URL is trimmed", c.Server);
  auto url = utilz::ParseURL(c.Server);
  fuzz::Check(url.has_value() && !url->host.empty(), "the server URL has a host", c.Server);
  const std::string scheme = utilz::ToLowerASCII(url->scheme);
  fuzz::Check(scheme == "https" || (scheme == "http" && (url->Hostname() == "localhost" ||
                                                         utilz::IsLoopbackIP(url->Hostname()))),
              "plain http only to the local machine", c.Server);
  fuzz::Check(c.Token.starts_with(config::kTokenPrefix) && utilz::TrimSpace(c.Token) == c.Token,
              "the token is an automation token, trimmed");
  fuzz::Check(!c.Insecure || getenv("BV_MCP_ALLOW_INSECURE") == "1",
              "no --insecure without BV_MCP_ALLOW_INSECURE=1");
  fuzz::Check(c.LogLevel == "trace" || c.LogLevel == "debug" || c.LogLevel == "info" ||
                  c.LogLevel == "warning" || c.LogLevel == "error",
              "the log level is one of five", c.LogLevel);
  for (const auto& a : args) {
    std::string_view name = a;
    while (name.starts_with('-')) name.remove_prefix(1);
    fuzz::Check(name != "token" && !name.starts_with("token="),
                "the token is never taken from the command line", a);
  }
  return 0;
}
