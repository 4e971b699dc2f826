// What the person is asked when they confirm a write through the host (MCP form
// elicitation), and what their answer means. The message is for a person: the tool, the
// request, where it applies and the preview as indented JSON, with secret values masked,
// characters that are not printable removed and the whole cut to kMaxAskMessage bytes;
// it never carries a confirmation token. The form asks for a boolean `approve` and, to
// delete, for the name of what is deleted typed out (`confirmId`).
//
// The host passes on whatever its person or its own code returned without checking it
// against the form, so Judge checks the answer here: anything but an acceptance that
// matches the form is a refusal.
//
// Pure functions; any thread.
#pragma once

#include <boost/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "tooldef/tooldef.h"

namespace tools {

inline constexpr size_t kMaxAskMessage = 4096;

// Default initialisers let callers name only the members they set.
struct Ask {
  std::string tool{};
  std::string method{};
  std::string route{};  // the request's path, filled
  std::string where{};  // "virtual site vs1", "the SuperAdmin plane"
  boost::json::value preview{};
  bool dryRun = false;  // the preview is the server's dry run
  // What the person must type to approve; empty when typing is not asked for.
  std::string confirmID{};
};

// What the person must type to approve a call of `row`: on a destructive row the text of
// the last argument of its route (the tool's name when the route has none), else empty.
std::string ConfirmIDFor(const tooldef::ToolDef& row, const boost::json::object& args);

// The params of elicitation/create: {"message":..., "requestedSchema":...}.
std::string AskParams(const Ask& ask);

// `v` with the value of every member whose name speaks of a secret (password,
// passphrase, secret, token, private key, payload) replaced by "*****" when it is a
// string, unless the name says it is about one (ends in at, id, name, status, policy or
// required: passwordChangedAt, appPasswordID); everything else as it is.
boost::json::value MaskSecrets(const boost::json::value& v);

// The person's answer to an Ask: nothing when it approves the write, else the reason
// to give the agent.
std::optional<std::string> Judge(const boost::json::value& answer, const Ask& ask);

}  // namespace tools
