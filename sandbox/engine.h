// Internal to the console (console.cpp and handlers.cpp): one request on its way
// through the engine, and the helpers both files use to answer it.
#pragma once

#include <boost/json.hpp>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sandbox/console.h"

namespace sandbox {

struct Console::Call {
  const WireRequest& req;
  Target target;
  std::string requestId;
  Match match;
  const Route* route = nullptr;
  const Token* token = nullptr;  // null on public routes
  std::string space;             // the virtual site of an Admin API call, else empty
  std::string concrete;          // the decoded path below /api/v1
  bool dryRun = false;
  std::optional<json::value> body;
  utilz::SystemTime now;
};

namespace engine {

WireResponse JSONAnswer(int status, const json::value& v);
WireResponse RefusalAnswer(const Refusal& refusal, std::string_view requestId);
Refusal Refuse(int status, std::string code, json::object params = {});

// The path of the decoded segments, each percent-encoded again, below /api/v1.
std::string APIPath(const std::vector<std::string>& segments, size_t n);

// The changes that turn `from` into `to`, as the dry run lists them: objects compared
// member by member, everything else as a whole.
void Diff(const json::object& from, const json::object& to, const std::string& at,
          json::array& out);
// RFC 7396: members of `patch` replace those of `target`, objects merge, null removes.
void MergePatch(json::object& target, const json::object& patch);

// The dry run's answer: DryRunResult with X-Dry-Run: true, status 200 whether or not
// the write would succeed.
WireResponse DryRunAnswer(bool valid, std::string_view action, std::string_view objectType,
                          json::value objectId, json::array changes,
                          const std::vector<FieldIssue>& errors, json::value result);

// The first code of the operation that ends in one of `endings`, or "".
std::string CodeEnding(const Route& route, std::initializer_list<std::string_view> endings);

// A refusal as one item of a dry run's errors.
FieldIssue AsIssue(const Refusal& r, std::string_view field = "");

}  // namespace engine
}  // namespace sandbox
