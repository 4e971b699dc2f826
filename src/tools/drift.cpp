#include "tools/drift.h"

#include <algorithm>

#include "spec/spec.h"

namespace tools {

std::vector<std::string> Drift::MissingList() const {
  std::vector<std::string> out;
  out.reserve(Missing.size());
  for (const auto& [name, route] : Missing) out.push_back(name + " (" + route + ")");
  // Sorted as the whole texts the report lists.
  std::sort(out.begin(), out.end());
  return out;
}

std::pair<Drift, std::vector<tooldef::ToolDef>> CheckDrift(const utilz::Context& ctx,
                                                           const client::Client& client,
                                                           std::vector<tooldef::ToolDef> rows) {
  Drift drift;
  client::Request req;
  req.NoAuth = true;
  const client::DoResult got = client.Do(ctx, "GET", "/openapi.json", req);
  if (got.error || !got.response) return {std::move(drift), std::move(rows)};
  auto served = spec::Parse(got.response->Body);
  if (!served) return {std::move(drift), std::move(rows)};
  const spec::Document& server = **served;

  drift.Published = true;
  drift.ServerVersion = server.Version;
  auto pinned = spec::Load();
  if (!pinned) return {std::move(drift), std::move(rows)};

  std::vector<tooldef::ToolDef> kept;
  kept.reserve(rows.size());
  for (auto& row : rows) {
    if (server.ByRoute(row.Method, row.Path) != nullptr) {
      kept.push_back(std::move(row));
    } else {
      drift.Missing[row.Name] = row.Method + " " + row.Path;
    }
  }
  for (const spec::Operation& op : server.Operations()) {
    if (op.Plane().empty()) continue;
    if ((*pinned)->ByRoute(op.Method, op.Path) == nullptr) ++drift.Unknown;
  }
  return {std::move(drift), std::move(kept)};
}

}  // namespace tools
