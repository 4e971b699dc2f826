/*
 * Fetches the server's /openapi.json without a token and streams it into an outline parser, so
 * that only routes and the version are kept. Catalog rows whose method and path the served outline
 * has are returned in their given order; the rest are recorded in Missing. Served routes of a
 * plane that the pinned outline lacks are counted in Unknown. A transport error, a missing
 * response or a failed parse returns the rows untouched with Published still false.
 */
#include "tools/drift.h"

#include <algorithm>

#include "spec/spec.h"

namespace tools {

std::vector<std::string> Drift::MissingList() const {
  std::vector<std::string> out;
  out.reserve(Missing.size());
  // Each entry becomes one text, for example "create_user (POST /adm/users)".
  for (const auto& [name, route] : Missing) out.push_back(name + " (" + route + ")");
  // Sorted as the whole texts the report lists.
  std::sort(out.begin(), out.end());
  return out;
}

std::pair<Drift, std::vector<tooldef::ToolDef>> CheckDrift(const utilz::Context& ctx,
                                                           const client::Transport& client,
                                                           std::vector<tooldef::ToolDef> rows) {
  Drift drift;
  // Only the routes and the version are compared: the outline reads them as the document
  // arrives, which neither builds nor keeps the megabyte document.
  struct OutlineBody : client::BodyReader {
    spec::OutlineParser parser;
    void Read(std::string_view piece) override { parser.Read(piece); }
  } body;
  client::Request req;
  req.NoAuth = true;
  req.Reader = &body;
  const client::DoResult got = client.Do(ctx, "GET", "/openapi.json", req);
  // No answer at all, including an expired deadline, leaves the drift at its defaults and every
  // row offered.
  if (got.error || !got.response) return {std::move(drift), std::move(rows)};
  auto served = body.parser.Finish();
  // An unparsable body is treated the same as no answer.
  if (!served) return {std::move(drift), std::move(rows)};

  drift.Published = true;
  drift.ServerVersion = served->Version;
  const spec::Outline& pinned = spec::PinnedOutline();

  std::vector<tooldef::ToolDef> kept;
  kept.reserve(rows.size());
  for (auto& row : rows) {
    if (served->Has(row.Method, row.Path)) {
      kept.push_back(std::move(row));
    } else {
      // Two rows with the same name share one key, so the later row's route replaces the earlier
      // one.
      drift.Missing[row.Name] = row.Method + " " + row.Path;
    }
  }
  for (const spec::Outline::Route& route : served->Routes) {
    // Routes without a plane, such as /health in the tests, are never counted as unknown.
    if (route.Plane().empty()) continue;
    if (!pinned.Has(route.Method, route.Path)) ++drift.Unknown;
  }
  return {std::move(drift), std::move(kept)};
}

}  // namespace tools
