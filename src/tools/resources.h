// The MCP resources: the API description, the server's log event catalog, the reason
// codes, the manual index and the schema of any API object. Registered once before
// serving; every read is answered when the agent asks, nothing is fetched in advance
// and nothing is cached. The handlers keep no state: they share the REST client (safe
// for concurrent use) and the read-only pinned document, so any number may run at once.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "client/client.h"
#include "mcp/server.h"

namespace tools {

// Registers the four resources and the schema template, in that order. Makes no request.
// The schemas come from the pinned document, parsed when the first one is read.
void RegisterResources(mcp::Server& server, std::shared_ptr<const client::Client> client,
                       std::string plane);

// The manual index page: a heading, an empty line and one link line per page.
std::string manualIndex();

// The reason-code page as compiled in.
std::string_view ReasonCodePage();

}  // namespace tools
