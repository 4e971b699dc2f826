// The texts start-up makes from what it learned about the token and the server: the
// instructions the agent receives when it initializes, the check report printed by
// --check in place of serving, and the toolset listing of --list-toolsets. Pure except
// printCheck and printToolsets, which write to standard output.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "mcp/server.h"
#include "tools/drift.h"
#include "tools/registry.h"
#include "tools/scopes.h"
#include "tools/toolsets.h"

namespace bvmain {

struct InstructionOptions {
  bool narrowed = false;          // tool filters leave out tools the token may call
  bool objectSchemaTool = false;  // get_object_schema is offered: point the agent there
  // Who confirms two-step writes: the sentences on writes say how they go.
  tools::Confirmation confirmation = tools::Confirmation::Token;
};

// One line, no line feed: the plane, whose token it is, and the rules of the two-step
// writes. Built once from the first scope.
// Who confirms the writes of a session in confirmation mode `mode` ("token", "human" or
// "auto"), by what the host said at initialize.
tools::Confirmation confirmationFor(std::string_view mode, const mcp::ClientInfo& client);
// The warning of a session whose person should confirm, behind a host that cannot ask.
inline constexpr std::string_view kWithheldWarning =
    "the host cannot ask the person (it declared no elicitation), so the tools whose changes "
    "need the person's confirmation are withheld; use a host that can, or --confirm token";

std::string instructions(std::string_view plane, const tools::Scope& scope,
                         InstructionOptions opts = {});

// Model tokens for a text of `bytes` bytes: JSON tool definitions run at about 4.4 bytes
// a token with the tokenizers of the models hosts use.
inline constexpr size_t kBytesPerTokenTenths = 44;
size_t approxTokens(size_t bytes);

// What --list-toolsets prints: one line per toolset of the plane (its name, then the
// tools of `allowed` in it, their bytes in tools/list and the tokens those take), then a
// line for the selection. `allowed` are the rows the scope, the read-only flag and the
// drift check let through; the lean form counts get_object_schema under general.
std::string toolsetReport(std::string_view plane, const std::vector<tooldef::ToolDef>& allowed,
                          const tools::Selection& selection, tools::SchemaForm form);
void printToolsets(std::string_view plane, const std::vector<tooldef::ToolDef>& allowed,
                   const tools::Selection& selection, tools::SchemaForm form);

// The check report for the tools `active` (sorted names). The server URL is printed as
// given, so callers pass it with any password already redacted.
std::string checkReport(const config::Config& cfg, const tools::Scope& scope,
                        const tools::Drift& drift, const std::vector<std::string>& active);

// Writes the check report to standard output, with the server URL's password redacted;
// a failed write is not reported.
void printCheck(const config::Config& cfg, const tools::Scope& scope, const tools::Drift& drift,
                const tools::Registry& registry);

}  // namespace bvmain
