#include "config/config.h"

#include <array>

#include "config/flags.h"
#include "utilz/format.h"
#include "utilz/text.h"
#include "utilz/url.h"

namespace config {
namespace {

using utilz::Error;
using utilz::Format;
using utilz::TrimSpace;

constexpr std::array<std::string_view, 5> kLogLevels = {"trace", "debug", "info", "warning",
                                                        "error"};

bool validLogLevel(std::string_view level) {
  for (auto l : kLogLevels) {
    if (l == level) return true;
  }
  return false;
}

// Whether an argument, whatever its place, tries to pass the token.
bool isTokenArgument(std::string_view arg) {
  while (!arg.empty() && arg.front() == '-') arg.remove_prefix(1);
  return arg == "token" || arg.starts_with("token=");
}

// A positive whole number of seconds, minutes or hours: "90s", "30m", "2h".
std::optional<std::chrono::seconds> parseDuration(std::string_view text) {
  text = TrimSpace(text);
  if (text.size() < 2) return std::nullopt;
  const char unit = text.back();
  const std::string_view digits = text.substr(0, text.size() - 1);
  int64_t n = 0;
  for (char ch : digits) {
    if (ch < '0' || ch > '9' || n > 1'000'000) return std::nullopt;
    n = n * 10 + (ch - '0');
  }
  if (n <= 0) return std::nullopt;
  switch (unit) {
    case 's':
      return std::chrono::seconds(n);
    case 'm':
      return std::chrono::minutes(n);
    case 'h':
      return std::chrono::hours(n);
  }
  return std::nullopt;
}

// The confirm flag without its value ("--confirm", "-confirm").
bool isConfirmFlag(std::string_view arg) {
  if (!arg.starts_with('-')) return false;
  while (!arg.empty() && arg.front() == '-') arg.remove_prefix(1);
  return arg == "confirm";
}

void writeUsage(std::string& out, const FlagSet& flags) {
  out.append("bv-mcp: the Model Context Protocol adapter for the Brimvale Server management API\n");
  out.append(
      "Usage: bv-mcp --server https://host:6443 --plane sa|adm [--read-only] [--ca-cert file]\n");
  out.append("The token is read from BV_MCP_TOKEN or from --token-file, never from an argument.\n");
  flags.PrintDefaults(out);
}

}  // namespace

const Error& ErrHelp() {
  static const Error e("help requested");
  return e;
}

bool isTrue(std::string_view text) {
  const std::string v = utilz::ToLowerASCII(TrimSpace(text));
  return v == "1" || v == "on" || v == "yes" || v == "true";
}

Parsed Parse(const std::vector<std::string>& args,
             const std::function<std::string(std::string_view)>& getenv,
             const std::function<utilz::Result<std::string>(const std::string&)>& readFile) {
  for (size_t i = 0; i < args.size(); ++i) {
    // "--confirm token" names a mode, not a token: the one flag whose value may be the word.
    if (i > 0 && isConfirmFlag(args[i - 1]) && args[i] == "token") continue;
    if (isTokenArgument(args[i])) {
      return {std::nullopt,
              Error("the token is never accepted on the command line: set BV_MCP_TOKEN or use "
                    "--token-file")};
    }
  }

  Config c;
  FlagSet* self = nullptr;
  FlagSet flags([&self](std::string& out) { writeUsage(out, *self); });
  self = &flags;

  std::string allowedOrigins, sessionIdle;
  std::string sessionIdleDefault = getenv("BV_MCP_SESSION_IDLE");
  if (TrimSpace(sessionIdleDefault).empty()) sessionIdleDefault = "30m";
  std::string logLevel = getenv("BV_MCP_LOG_LEVEL");
  if (TrimSpace(logLevel).empty()) logLevel = "info";

  flags.String(&c.Server, "server", getenv("BV_MCP_SERVER"),
               "base URL of the Brimvale Server console, such as https://host:6443 (BV_MCP_SERVER)",
               utilz::RedactURL);
  flags.String(&c.Plane, "plane", getenv("BV_MCP_PLANE"),
               "the plane the token was minted on: sa for a SuperAdmin token, adm for an Admin "
               "token (BV_MCP_PLANE)");
  flags.String(&c.CACert, "ca-cert", getenv("BV_MCP_CA_CERT"),
               "PEM file with the certificate authority that signed the server's certificate "
               "(BV_MCP_CA_CERT)");
  flags.Bool(&c.Insecure, "insecure", false,
             "skip certificate verification; refused unless BV_MCP_ALLOW_INSECURE=1 is set as "
             "well");
  flags.Bool(&c.ReadOnly, "read-only", isTrue(getenv("BV_MCP_READ_ONLY")),
             "offer read tools only, whatever the token allows (BV_MCP_READ_ONLY)");
  flags.String(&c.TokenFile, "token-file", getenv("BV_MCP_TOKEN_FILE"),
               "file holding the automation token; BV_MCP_TOKEN wins when both are set "
               "(BV_MCP_TOKEN_FILE)");
  flags.String(&c.LogLevel, "log-level", logLevel,
               "stderr log severity: trace, debug, info, warning or error (BV_MCP_LOG_LEVEL)");
  flags.Bool(&c.Check, "check", false,
             "connect, print the token's scopes and the tools that would be offered, then exit");
  flags.Bool(&c.Version, "version", false, "print the version and exit");
  flags.String(&c.Toolsets, "toolsets", getenv("BV_MCP_TOOLSETS"),
               "comma-separated toolsets to offer, or all; --list-toolsets shows them "
               "(BV_MCP_TOOLSETS)");
  flags.String(&c.Tools, "tools", getenv("BV_MCP_TOOLS"),
               "comma-separated tools to offer besides the toolsets; without --toolsets, only "
               "these (BV_MCP_TOOLS)");
  flags.String(&c.ExcludeTools, "exclude-tools", getenv("BV_MCP_EXCLUDE_TOOLS"),
               "comma-separated tools never to offer (BV_MCP_EXCLUDE_TOOLS)");
  flags.String(&c.Schemas, "schemas", getenv("BV_MCP_SCHEMAS"),
               "input schemas in full (the default) or lean, which summarises nested objects "
               "and adds get_object_schema (BV_MCP_SCHEMAS)");
  flags.String(&c.Confirm, "confirm", getenv("BV_MCP_CONFIRM"),
               "who confirms writes: token (the default: the agent with a confirmation token), "
               "human (the person, asked through the host) or auto (human when the host can "
               "ask) (BV_MCP_CONFIRM)");
  flags.String(&c.Listen, "listen", getenv("BV_MCP_LISTEN"),
               "serve MCP over Streamable HTTP at host:port (path /mcp) instead of stdio; each "
               "caller sends their own token (BV_MCP_LISTEN)");
  flags.String(&c.TLSCert, "tls-cert", getenv("BV_MCP_TLS_CERT"),
               "PEM certificate of the HTTP listener; needed unless it listens on a loopback "
               "address (BV_MCP_TLS_CERT)");
  flags.String(&c.TLSKey, "tls-key", getenv("BV_MCP_TLS_KEY"),
               "PEM private key of the HTTP listener (BV_MCP_TLS_KEY)");
  flags.String(&allowedOrigins, "allowed-origins", getenv("BV_MCP_ALLOWED_ORIGINS"),
               "comma-separated Origin values the HTTP listener accepts from browsers "
               "(BV_MCP_ALLOWED_ORIGINS)");
  flags.String(&sessionIdle, "session-idle", sessionIdleDefault,
               "an HTTP session ends after this long unused, such as 30m or 2h "
               "(BV_MCP_SESSION_IDLE)");
  flags.String(&c.ConfirmKeyFile, "confirm-key-file", getenv("BV_MCP_CONFIRM_KEY_FILE"),
               "file whose bytes (at least 32) key the confirmation tokens, so that processes "
               "sharing it accept each other's; default: a fresh key per process "
               "(BV_MCP_CONFIRM_KEY_FILE)");
  flags.Bool(&c.ListToolsets, "list-toolsets", false,
             "connect, print the toolsets with the tools and bytes each would add, then exit");

  switch (flags.Parse(args)) {
    case FlagSet::Outcome::Help:
      c.Usage = flags.Output();
      return {std::move(c), ErrHelp()};
    case FlagSet::Outcome::Error:
      return {std::nullopt, Error(flags.Message() + "\n" + flags.Output())};
    case FlagSet::Outcome::Parsed:
      break;
  }
  if (c.Version) return {std::move(c), std::nullopt};
  for (std::string_view rest = allowedOrigins; !rest.empty();) {
    const size_t comma = rest.find(',');
    const std::string_view origin = TrimSpace(rest.substr(0, comma));
    if (!origin.empty()) c.AllowedOrigins.emplace_back(origin);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  auto idle = parseDuration(sessionIdle);
  if (!idle) {
    return {std::nullopt, Error(Format("--session-idle %q is not a duration such as 90s, 30m or 2h",
                                       sessionIdle))};
  }
  c.SessionIdle = *idle;
  if (auto err = c.validate(getenv, readFile)) return {std::nullopt, std::move(err)};
  return {std::move(c), std::nullopt};
}

std::optional<Error> Config::validateListen(
    const std::function<std::string(std::string_view)>& getenv) {
  Listen = std::string(TrimSpace(Listen));
  if (Listen.empty()) {
    if (!TLSCert.empty() || !TLSKey.empty()) {
      return Error("--tls-cert and --tls-key are for the HTTP listener: give --listen as well");
    }
    return std::nullopt;
  }
  if (Check || ListToolsets) {
    return Error(Format("%s reads one token's scope and serves nothing: leave out --listen",
                        Check ? "--check" : "--list-toolsets"));
  }
  // No shared token: whoever reads the configuration must not think one is in use.
  if (!TrimSpace(getenv("BV_MCP_TOKEN")).empty() || !TokenFile.empty()) {
    return Error(
        "with --listen each caller sends their own token (Authorization: Bearer); leave out "
        "BV_MCP_TOKEN and --token-file");
  }
  const size_t colon = Listen.rfind(':');
  std::string host = colon == std::string::npos ? "" : Listen.substr(0, colon);
  const std::string port = colon == std::string::npos ? "" : Listen.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  int portNumber = 0;
  for (char ch : port) {
    if (ch < '0' || ch > '9' || portNumber > 65535) {
      portNumber = -1;
      break;
    }
    portNumber = portNumber * 10 + (ch - '0');
  }
  if (host.empty() || port.empty() || portNumber < 0 || portNumber > 65535) {
    return Error(Format("--listen %q is not host:port, such as 127.0.0.1:8080", Listen));
  }
  ListenHost = host;
  ListenPort = static_cast<uint16_t>(portNumber);
  TLSCert = std::string(TrimSpace(TLSCert));
  TLSKey = std::string(TrimSpace(TLSKey));
  if (TLSCert.empty() != TLSKey.empty()) {
    return Error("--tls-cert and --tls-key go together: give both or neither");
  }
  if (TLSCert.empty() && host != "localhost" && !utilz::IsLoopbackIP(host)) {
    return Error(Format(
        "--listen %q needs --tls-cert and --tls-key; plain http is accepted only on a loopback "
        "address",
        Listen));
  }
  return std::nullopt;
}

std::optional<Error> Config::validate(
    const std::function<std::string(std::string_view)>& getenv,
    const std::function<utilz::Result<std::string>(const std::string&)>& readFile) {
  // The server.
  std::string_view server = TrimSpace(Server);
  while (!server.empty() && server.back() == '/') server.remove_suffix(1);
  Server = std::string(server);
  if (Server.empty()) {
    return Error(
        "--server (or BV_MCP_SERVER) is required: the base URL of the console, such as "
        "https://host:6443");
  }
  // Some sites put basic credentials in the URL; a message quotes it without them.
  const std::string shown = utilz::RedactURL(Server);
  auto url = utilz::ParseURL(Server);
  if (!url || url->host.empty()) {
    return Error(Format("--server %q is not a URL with a host", shown));
  }
  const std::string scheme = utilz::ToLowerASCII(url->scheme);
  if (scheme == "http") {
    const std::string host = url->Hostname();
    if (host != "localhost" && !utilz::IsLoopbackIP(host)) {
      return Error(
          "--server must be an https URL; plain http is accepted only for the local machine");
    }
  } else if (scheme != "https") {
    return Error(Format("--server %q must be an https URL", shown));
  }
  if (!url->path.empty() && url->path != "/") {
    return Error(
        "--server is the base URL of the console, without a path: the adapter adds /api/v1 "
        "itself");
  }

  // The plane.
  const std::string plane = utilz::ToLowerASCII(TrimSpace(Plane));
  if (plane.empty()) {
    return Error(
        "--plane (or BV_MCP_PLANE) is required: sa for a SuperAdmin token, adm for an Admin "
        "token");
  }
  if (plane == "sa" || plane == "superadmin") {
    Plane = "sa";
  } else if (plane == "adm" || plane == "admin") {
    Plane = "adm";
  } else {
    return Error(Format("--plane %q is not sa or adm", Plane));
  }

  if (Insecure && getenv("BV_MCP_ALLOW_INSECURE") != "1") {
    return Error(
        "--insecure turns certificate verification off and is refused unless "
        "BV_MCP_ALLOW_INSECURE=1 is set as well; prefer --ca-cert with the authority that "
        "signed the server's certificate");
  }

  LogLevel = utilz::ToLowerASCII(TrimSpace(LogLevel));
  if (!validLogLevel(LogLevel)) {
    return Error(Format("--log-level %q is not trace, debug, info, warning or error", LogLevel));
  }

  const std::string schemas = utilz::ToLowerASCII(TrimSpace(Schemas));
  if (schemas.empty() || schemas == "full") {
    Schemas = "full";
  } else if (schemas == "lean") {
    Schemas = "lean";
  } else {
    return Error(Format("--schemas %q is not full or lean", Schemas));
  }

  const std::string confirm = utilz::ToLowerASCII(TrimSpace(Confirm));
  if (confirm.empty()) {
    Confirm = "token";
  } else if (confirm == "token" || confirm == "human" || confirm == "auto") {
    Confirm = confirm;
  } else {
    return Error(Format("--confirm %q is not token, human or auto", Confirm));
  }

  if (!ConfirmKeyFile.empty()) {
    auto key = readFile(ConfirmKeyFile);
    if (!key) return Error::Wrap("reading the confirmation key file", key.error());
    if (key->size() < kMinConfirmKey) {
      return Error(Format("the confirmation key file %q holds %d bytes; it needs at least %d",
                          ConfirmKeyFile, key->size(), kMinConfirmKey));
    }
    ConfirmKey = std::move(*key);
  }

  if (auto err = validateListen(getenv)) return err;
  // Each caller of the HTTP listener brings their own token.
  if (!Listen.empty()) return std::nullopt;

  // The token: the variable wins, and then the file is never opened.
  Token = std::string(TrimSpace(getenv("BV_MCP_TOKEN")));
  if (Token.empty() && !TokenFile.empty()) {
    auto content = readFile(TokenFile);
    if (!content) return Error::Wrap("reading the token file", content.error());
    Token = std::string(TrimSpace(*content));
  }
  if (Token.empty()) return Error("no token: set BV_MCP_TOKEN or name a file with --token-file");
  if (!Token.starts_with(kTokenPrefix)) {
    return Error(Format("the token does not look like an automation token (they start with %s)",
                        kTokenPrefix));
  }
  return std::nullopt;
}

}  // namespace config
