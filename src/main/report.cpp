#include "main/report.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>

#include "mcp/server.h"
#include "tools/resources.h"
#include "utilz/format.h"
#include "utilz/text.h"
#include "utilz/url.h"

namespace bvmain {

tools::Confirmation confirmationFor(std::string_view mode, const mcp::ClientInfo& client) {
  if (mode == "token") return tools::Confirmation::Token;
  if (client.formElicitation) return tools::Confirmation::Person;
  return mode == "human" ? tools::Confirmation::Withheld : tools::Confirmation::Token;
}
namespace {

void writeStdout(std::string_view rest) {
  while (!rest.empty()) {
    const ssize_t n = ::write(1, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    rest.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

size_t approxTokens(size_t bytes) {
  return (bytes * 10 + kBytesPerTokenTenths / 2) / kBytesPerTokenTenths;
}

std::string instructions(std::string_view plane, const tools::Scope& scope,
                         InstructionOptions opts) {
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
  if (opts.narrowed) {
    out +=
        " This adapter offers a selection of those tools; further tools exist outside it, and "
        "the person who configures the adapter can add them.";
  }
  switch (opts.confirmation) {
    case tools::Confirmation::Token:
      out +=
          " Reads answer at once. Every write is two steps: call the tool without confirm to get "
          "a preview (a server side dry run where the route has one) and a confirmToken, show "
          "the preview to the user, then call the same tool with the same arguments plus "
          "confirm. A confirmation is valid for ten minutes and only for those exact arguments; "
          "a 412 means the object changed meanwhile, start over without confirm.";
      break;
    case tools::Confirmation::Person:
      out +=
          " Reads answer at once. Writes that need confirmation ask the person through the host: "
          "call the tool once; the person sees a preview (a server side dry run where the route "
          "has one) and approves or declines, and the result says which. A declined change was "
          "not sent; do not retry it unless the person asks. A 412 means the object changed "
          "meanwhile; call the tool again.";
      break;
    case tools::Confirmation::Withheld:
      out +=
          " Reads answer at once. Changes that need the person's confirmation are not offered: "
          "they need a host that can ask the person (MCP elicitation), and this host cannot.";
      break;
  }
  if (opts.objectSchemaTool) {
    out +=
        " Prefer update_* (partial) over replace_* (whole object). Lists are paged with limit "
        "and offset. Before composing a body with nested objects, call get_object_schema with "
        "the name a property's description gives as (schema <Name>).";
  } else {
    out +=
        " Prefer update_* (partial) over replace_* (whole object). Lists are paged with limit "
        "and offset. Before composing a body with nested objects, read the schema resource the "
        "tool's body description names (brimvale://schema/<Name>).";
  }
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

std::string toolsetReport(std::string_view plane, const std::vector<tooldef::ToolDef>& allowed,
                          const tools::Selection& selection, tools::SchemaForm form) {
  struct Sum {
    size_t tools = 0, bytes = 0;
    void add(size_t b) {
      ++tools;
      bytes += b;
    }
  };
  std::map<std::string_view, Sum> per;
  Sum chosen;
  for (const auto& row : allowed) {
    auto encoded = tools::EncodedTool(row, form);
    if (!encoded) continue;                    // a tool without a schema is never offered
    const size_t bytes = encoded->size() + 1;  // with the comma that separates it
    per[tools::ToolsetOf(row)].add(bytes);
    if (selection.Selects(row)) chosen.add(bytes);
  }
  if (form == tools::SchemaForm::Lean) {
    const size_t bytes = mcp::EncodeTool(tools::ObjectSchemaTool().tool).size() + 1;
    per["general"].add(bytes);
    if (selection.SelectsObjectSchemaTool()) chosen.add(bytes);
  }
  size_t width = 0;
  for (std::string_view name : tools::ToolsetNames(plane)) width = std::max(width, name.size());
  std::string out;
  for (std::string_view name : tools::ToolsetNames(plane)) {
    const Sum& s = per[name];
    out += std::string(name) + std::string(width + 2 - name.size(), ' ') +
           utilz::Format("%d tools, %d bytes, about %d tokens\n", s.tools, s.bytes,
                         approxTokens(s.bytes));
  }
  // The whole tools/list result: {"tools":[...]} around the entries, one comma fewer.
  const size_t listBytes = chosen.tools == 0 ? 12 : 12 + chosen.bytes - 1;
  out += utilz::Format("selected (%s, %s schemas): %d tools, %d bytes, about %d tokens\n",
                       selection.Describe(), form == tools::SchemaForm::Lean ? "lean" : "full",
                       chosen.tools, listBytes, approxTokens(listBytes));
  return out;
}

void printCheck(const config::Config& cfg, const tools::Scope& scope, const tools::Drift& drift,
                const tools::Registry& registry) {
  config::Config shown = cfg;
  shown.Server = utilz::RedactURL(cfg.Server);
  writeStdout(checkReport(shown, scope, drift, registry.Active()));
}

void printToolsets(std::string_view plane, const std::vector<tooldef::ToolDef>& allowed,
                   const tools::Selection& selection, tools::SchemaForm form) {
  writeStdout(toolsetReport(plane, allowed, selection, form));
}

}  // namespace bvmain
