// The drift check: once at start-up, the server's published API description decides
// which catalog rows are offered. A row whose route the server lacks is withheld; the
// server's operations that the pinned description lacks are counted. Every failure to
// get or parse the description means "not published" and changes nothing, so the
// program then works from the pinned description alone.
//
// One call, on the start-up thread; the outcome is a plain value.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "client/client.h"
#include "tooldef/tooldef.h"
#include "utilz/context.h"

namespace tools {

struct Drift {
  bool Published = false;
  std::string ServerVersion;
  // Withheld row name -> its route, "METHOD /path".
  std::map<std::string, std::string> Missing;
  // Operations of the server's sa and adm planes that the pinned description lacks.
  int64_t Unknown = 0;

  // "name (METHOD /path)" per withheld row, in byte order.
  std::vector<std::string> MissingList() const;
};

// Asks for the server's description (no token: the route is public) and returns the
// outcome with the rows to offer, in the order given.
std::pair<Drift, std::vector<tooldef::ToolDef>> CheckDrift(const utilz::Context& ctx,
                                                           const client::Transport& client,
                                                           std::vector<tooldef::ToolDef> rows);

}  // namespace tools
