// The command line and environment of the program, turned once at start-up into one
// validated Config. Every setting but the token comes from a flag or from its BV_MCP_
// variable (the flag wins); the token comes only from BV_MCP_TOKEN or a token file and
// is refused on the command line. This module prints nothing and never exits: the
// start-up sequence shows the usage text, the version line or the error. Neither shows
// the token, nor the password of the server URL (quoted as utilz::RedactURL gives it).
//
// Not thread-safe; Parse is called once, before any other thread exists.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utilz/error.h"

namespace config {

struct Config {
  std::string Server;     // https (or http to the local machine) base URL, no path, no trailing "/"
  std::string Plane;      // "sa" or "adm"
  std::string CACert;     // PEM file of the console's authority, verbatim; empty when not given
  bool Insecure = false;  // certificate verification off (needs BV_MCP_ALLOW_INSECURE=1)
  bool ReadOnly = false;  // offer read tools only
  // The automation token, trimmed; never empty after a successful Parse, except with
  // Listen, where each caller brings their own and none may be configured.
  std::string Token;
  std::string TokenFile;  // verbatim path of the token file
  std::string LogLevel;   // "trace", "debug", "info", "warning" or "error"
  bool Check = false;     // print the check report instead of serving
  // Comma-separated names as given; start-up checks them against the catalog of the plane.
  std::string Toolsets;      // toolsets to offer ("all" or empty: every one)
  std::string Tools;         // tools offered besides the toolsets (alone: only these)
  std::string ExcludeTools;  // tools never offered
  std::string Schemas;       // "full" (the default) or "lean"
  // Who confirms two-step writes: "token" (the default: the agent, with a confirmation
  // token), "human" (the person, through the host) or "auto" (human when the host can ask).
  std::string Confirm;
  bool ListToolsets = false;  // print the plane's toolsets with their sizes instead of serving
  // Serving MCP over Streamable HTTP instead of stdio: "host:port" as given; empty: stdio.
  std::string Listen;
  // Its parts, checked: the host without brackets, and the port (0: any free one).
  std::string ListenHost;
  uint16_t ListenPort = 0;
  std::string TLSCert, TLSKey;              // PEM files of the listener's certificate and key
  std::vector<std::string> AllowedOrigins;  // Origin values a browser may send; trimmed
  std::chrono::seconds SessionIdle{1800};   // an HTTP session ends after this long unused
  // The confirmation key, read whole from --confirm-key-file (at least 32 bytes, never
  // shown); empty: a fresh key per process.
  std::string ConfirmKey;
  std::string ConfirmKeyFile;  // verbatim path
  bool Version = false;        // print the version line and exit
  std::string Usage;           // the usage text; filled only when help was requested

  // The listener's settings, with Check, ListToolsets and the token's sources.
  std::optional<utilz::Error> validateListen(
      const std::function<std::string(std::string_view)>& getenv);
  // Normalises the record in place and returns the first problem found.
  std::optional<utilz::Error> validate(
      const std::function<std::string(std::string_view)>& getenv,
      const std::function<utilz::Result<std::string>(const std::string&)>& readFile);
};

// The fewest bytes a confirmation key file may hold.
inline constexpr size_t kMinConfirmKey = 32;

// The fixed prefix of every automation token the server issues.
inline constexpr std::string_view kTokenPrefix = "bvat_";

// The help-requested outcome; callers compare with Error::Is (identity, not text).
const utilz::Error& ErrHelp();

struct Parsed {
  // Set on success, and together with ErrHelp when help was requested.
  std::optional<Config> config;
  // Empty on success; ErrHelp, or the complete message to show.
  std::optional<utilz::Error> error;
};

// `args` are the arguments after the program name; `getenv` gives "" for unset
// variables; `readFile` reads a whole file.
Parsed Parse(const std::vector<std::string>& args,
             const std::function<std::string(std::string_view)>& getenv,
             const std::function<utilz::Result<std::string>(const std::string&)>& readFile);

// A boolean environment value: true exactly for 1, on, yes and true (trimmed, any case).
bool isTrue(std::string_view text);

}  // namespace config
