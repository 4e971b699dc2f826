// The two texts start-up makes from what it learned about the token and the server: the
// instructions the agent receives when it initializes, and the check report printed by
// --check in place of serving. Pure except printCheck, which writes to standard output.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "tools/drift.h"
#include "tools/registry.h"
#include "tools/scopes.h"

namespace bvmain {

// One line, no line feed: the plane, whose token it is, and the rules of the two-step
// writes. Built once from the first scope.
std::string instructions(std::string_view plane, const tools::Scope& scope);

// The check report for the tools `active` (sorted names). The server URL is printed as
// given, so callers pass it with any password already redacted.
std::string checkReport(const config::Config& cfg, const tools::Scope& scope,
                        const tools::Drift& drift, const std::vector<std::string>& active);

// Writes the check report to standard output, with the server URL's password redacted;
// a failed write is not reported.
void printCheck(const config::Config& cfg, const tools::Scope& scope, const tools::Drift& drift,
                const tools::Registry& registry);

}  // namespace bvmain
