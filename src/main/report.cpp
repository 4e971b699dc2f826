#include "main/report.h"

#include <unistd.h>

#include <cerrno>

#include "utilz/format.h"
#include "utilz/text.h"
#include "utilz/url.h"

namespace bvmain {

std::string instructions(std::string_view plane, const tools::Scope& scope) {
  std::string out = "Brimvale Server management API, ";
  if (plane == "sa") {
    out +=
        "SuperAdmin plane (the whole server: virtual sites, nodes, global configuration, "
        "cluster, updates).";
  } else {
    out += "Admin plane of virtual site " + scope.VSite +
           " (users, storage, scripts, site configuration).";
  }
  out += " The tools are the REST operations the automation token of owner " + scope.Owner +
         " may call; the list changes when the token's scopes change.";
  out +=
      " Reads answer at once. Every write is two steps: call the tool without confirm to get a "
      "preview (a server side dry run where the route has one) and a confirmToken, show the "
      "preview to the user, then call the same tool with the same arguments plus confirm. A "
      "confirmation is valid for ten minutes and only for those exact arguments; a 412 means "
      "the object changed meanwhile, start over without confirm.";
  out +=
      " Prefer update_* (partial) over replace_* (whole object). Lists are paged with limit "
      "and offset. Before composing a body with nested objects, read the schema resource the "
      "tool's body description names (brimvale://schema/<Name>).";
  out +=
      " This adapter administers the server only: it never lists folders or reads files; file "
      "transfers use SFTP, FTPS or HTTPS with a user account.";
  return out;
}

std::string checkReport(const config::Config& cfg, const tools::Scope& scope,
                        const tools::Drift& drift, const std::vector<std::string>& active) {
  std::string out = utilz::Format("server:   %s\nplane:    %s\ntoken:    %s (%s) owned by %s",
                                  cfg.Server, cfg.Plane, scope.TokenID, scope.Name, scope.Owner);
  if (!scope.VSite.empty()) out += utilz::Format(", virtual site %s", scope.VSite);
  out += utilz::Format(
      "\nexpires:  %s\nreadOnly: %v (adapter flag %v)\nservice:  %v\nview:     %s\nedit:     "
      "%s\n",
      scope.ExpiresAt.FormatRFC3339(), scope.ReadOnly, cfg.ReadOnly, scope.ServiceActions,
      utilz::Join(scope.View, ", "), utilz::Join(scope.Edit, ", "));
  if (drift.Published) {
    out += utilz::Format(
        "server specification: %s, %d operations unknown to this adapter, %d tools left out\n",
        drift.ServerVersion, drift.Unknown, drift.Missing.size());
    for (const auto& m : drift.MissingList()) out += "  left out: " + m + "\n";
  } else {
    out +=
        "server specification: not published (serveOpenApi is off); the pinned specification "
        "is used\n";
  }
  out += utilz::Format("tools offered: %d\n", active.size());
  for (const auto& name : active) out += "  " + name + "\n";
  return out;
}

void printCheck(const config::Config& cfg, const tools::Scope& scope, const tools::Drift& drift,
                const tools::Registry& registry) {
  config::Config shown = cfg;
  shown.Server = utilz::RedactURL(cfg.Server);
  const std::string report = checkReport(shown, scope, drift, registry.Active());
  std::string_view rest = report;
  while (!rest.empty()) {
    const ssize_t n = ::write(1, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    rest.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace bvmain
