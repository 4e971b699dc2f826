/*
 * Turns the argument list into Options in one pass, left to right. Each flag may have one or two
 * leading dashes, and its value comes either after an '=' or from the next argument. Switches take
 * no value; valued flags become strings or range-checked integers, or are appended as tokens.
 * Checks that involve more than one flag run after the loop, so the order of flags does not matter
 * to them. When no token flag was given at all, the demo tokens are used.
 */
#include "sandbox/options.h"

#include <algorithm>

#include "utilz/format.h"

namespace sandbox {
namespace {

using utilz::Fail;

// The whole text must be one number: stoll reports how many characters it used, so "12x" is
// refused. Text that is not a number, or is beyond long long, makes stoll throw; that is caught
// and gets the same message. For example, --port 70000 parses to 70000, which is above 65535, so
// the result is `--port: "70000" is not a whole number from 0 to 65535`.
utilz::Result<int64_t> integer(std::string_view flag, const std::string& value, int64_t lo,
                               int64_t hi) {
  try {
    size_t used = 0;
    const long long n = std::stoll(value, &used);
    if (used == value.size() && n >= lo && n <= hi) return static_cast<int64_t>(n);
  } catch (const std::exception&) {
  }
  return Fail(utilz::Format("--%s: %q is not a whole number from %d to %d", flag, value, lo, hi));
}

}  // namespace

std::string Usage() {
  return R"(Usage: bv-sandbox [flags]

A stand-in for the management console of a Brimvale Server, for tests and demos: every
operation of the pinned API description, served from seeded data in memory, on
127.0.0.1 only. Prints the base URL on standard output once it listens; runs until
interrupted.

  --port N           port to listen on (default 0: a free one)
  --http             plain HTTP instead of HTTPS
  --cert FILE        the server certificate (PEM); with --key
  --key FILE         its private key (PEM)
  --ca-out FILE      where to write the CA certificate made at start, when no --cert is
                     given (default: ca.pem in a new directory under $TMPDIR or /tmp)
  --tokens FILE      automation tokens as JSON: a list of {"secret", "plane", "vsite",
                     "id", "name", "owner", "readOnly", "view", "edit",
                     "serviceActions", "expiresAt"}
  --token SPEC       one token: SECRET,plane=sa|admin,vsite=V,view=A:B,edit=A,
                     readOnly,serviceActions,expiresAt=T,id=I,name=N,owner=O
                     (repeatable; without --tokens and --token three demo tokens)
  --openapi FILE     serve this document at /api/v1/openapi.json instead of the pinned one
  --no-openapi       start with the policy serveOpenApi off (404 at /openapi.json)
  --seed N           seed of the generated data (default 1)
  --users N          users of the virtual site ftp-eu (default 120)
  --no-control       no control channel under /_sandbox/
  --log              one line per request on standard error
  --ready-file FILE  write {"url", "caCert"} as JSON here once listening
  -h, --help         this text
)";
}

utilz::Result<Options> ParseArgs(const std::vector<std::string>& args, const FileReader& read) {
  Options o;
  bool tokensGiven = false;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    // Help returns at once and skips every later argument and check. Arguments are taken in order,
    // so an error in a flag before the -h is still reported.
    if (arg == "-h" || arg == "--help" || arg == "-help") {
      o.help = true;
      return o;
    }
    // Both "-cert=c.pem" and "--cert=c.pem" give the name "cert". A lone "-" leaves an empty name,
    // which then fails as an unknown flag.
    if (!arg.starts_with("-")) return Fail(utilz::Format("unexpected argument %q", arg));
    arg.erase(0, arg.starts_with("--") ? 2 : 1);
    std::string value;
    bool hasValue = false;
    // Only the first '=' splits, so the value may contain more of them: "--token=x,plane=sa" gives
    // the flag "token" and the value "x,plane=sa".
    if (size_t eq = arg.find('='); eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg.resize(eq);
      hasValue = true;
    }
    static const std::vector<std::string> switches = {"http", "no-openapi", "no-control", "log"};
    const bool isSwitch = std::find(switches.begin(), switches.end(), arg) != switches.end();
    if (isSwitch) {
      if (hasValue) return Fail(utilz::Format("--%s takes no value", arg));
      if (arg == "http") o.http = true;
      if (arg == "no-openapi") o.serveOpenApi = false;
      if (arg == "no-control") o.control = false;
      if (arg == "log") o.log = true;
      continue;
    }
    static const std::vector<std::string> valued = {"port",   "cert",      "key",     "ca-out",
                                                    "tokens", "token",     "openapi", "seed",
                                                    "users",  "ready-file"};
    if (std::find(valued.begin(), valued.end(), arg) == valued.end()) {
      return Fail(utilz::Format("unknown flag --%s (see --help)", arg));
    }
    // The next argument is taken as the value even when it starts with a dash, so "--cert --key"
    // names a certificate file called "--key".
    if (!hasValue) {
      if (i + 1 >= args.size()) return Fail(utilz::Format("--%s needs a value", arg));
      value = args[++i];
    }
    if (arg == "port") {
      auto n = integer(arg, value, 0, 65535);
      if (!n) return Fail(n.error());
      o.port = static_cast<int>(*n);
    } else if (arg == "seed") {
      // The upper bound is INT64_MAX because integer yields int64_t; negative seeds are refused
      // before the cast to unsigned.
      auto n = integer(arg, value, 0, INT64_MAX);
      if (!n) return Fail(n.error());
      o.seed = static_cast<uint64_t>(*n);
    } else if (arg == "users") {
      auto n = integer(arg, value, 0, 100000);
      if (!n) return Fail(n.error());
      o.users = static_cast<int>(*n);
    } else if (arg == "cert") {
      o.certFile = value;
    } else if (arg == "key") {
      o.keyFile = value;
    } else if (arg == "ca-out") {
      o.caOut = value;
    } else if (arg == "openapi") {
      o.openapiFile = value;
    } else if (arg == "ready-file") {
      o.readyFile = value;
    } else if (arg == "token") {
      auto t = TokenFromFlag(value);
      if (!t) return Fail(utilz::Error::Wrap("--token", t.error()));
      o.tokens.push_back(std::move(*t));
      tokensGiven = true;
    } else if (arg == "tokens") {
      auto text = read(value);
      if (!text) return Fail(utilz::Error::Wrap("--tokens", text.error()));
      auto list = TokensFromJSONText(*text);
      if (!list) return Fail(utilz::Error::Wrap("--tokens " + value, list.error()));
      for (auto& t : *list) o.tokens.push_back(std::move(t));
      tokensGiven = true;
    }
  }
  // Exactly one of the two being empty is refused; when neither is given, main makes a certificate
  // instead.
  if (o.certFile.empty() != o.keyFile.empty()) return Fail("--cert and --key go together");
  if (o.http && !o.certFile.empty())
    return Fail("--http serves no certificate; leave out --cert and --key");
  // Each pair is compared once, the later token against every earlier one. For a given pair the
  // secret is checked before the id, so two tokens that share both are reported by their secret.
  for (size_t i = 0; i < o.tokens.size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      if (o.tokens[i].secret == o.tokens[j].secret) {
        return Fail(utilz::Format("two tokens have the secret %q", o.tokens[i].secret));
      }
      if (o.tokens[i].id == o.tokens[j].id) {
        return Fail(utilz::Format("two tokens have the id %q", o.tokens[i].id));
      }
    }
  }
  // This depends on tokensGiven and not on o.tokens being empty, so a --tokens file holding an
  // empty list leaves no tokens at all rather than the demo ones.
  if (!tokensGiven) o.tokens = DemoTokens();
  return o;
}

}  // namespace sandbox
