// The data a fresh console holds: virtual sites, cluster nodes, users, virtual file
// systems, scripts, webhooks, certificates, sessions, notifications and the
// configurations, made credible by hand where the program's flows meet them and by the
// sampler elsewhere.
//
// Pure functions of the seed; the console calls them under its lock when a collection
// or document is first touched.
#pragma once

#include <boost/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sandbox/routes.h"
#include "sandbox/sample.h"

namespace sandbox {

namespace json = boost::json;

struct SeedSettings {
  int users = 120;           // users of the virtual site ftp-eu; the others get fewer
  bool serveOpenApi = true;  // automationTokens.serveOpenApi of the global configuration
};

// The virtual sites the console starts with; the first is the one the demo tokens use.
const std::vector<std::string>& SeedVsites();

// The items of the collection `col` at the concrete `path` in `space` (a virtual site
// for Admin API collections, empty otherwise), each with its key member set.
std::vector<json::object> SeedItems(const Routes& routes, const Collection& col,
                                    std::string_view space, const std::string& path, Sampler& s,
                                    const SeedSettings& settings);

// The document read by `read` at the concrete `path`.
json::object SeedDocument(const Routes& routes, const Route& read, std::string_view space,
                          const std::string& path, Sampler& s, const SeedSettings& settings);

}  // namespace sandbox
