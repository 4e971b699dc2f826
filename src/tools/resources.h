// The MCP resources: the API description, the server's log event catalog, the reason
// codes, the manual index and the schema of any API object. Registered once before
// serving; every read is answered when the agent asks, nothing is fetched in advance
// and nothing is cached. The handlers keep no state: they share the REST client (safe
// for concurrent use) and the read-only pinned document, so any number may run at once.
// The schema text is also served as a tool (get_object_schema), for hosts whose model
// cannot read resources by itself.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "client/client.h"
#include "mcp/server.h"
#include "utilz/error.h"

namespace tools {

// Registers the four resources and the schema template, in that order. Makes no request.
// The schemas come from the pinned document, parsed when the first one is read.
void RegisterResources(mcp::Server& server, std::shared_ptr<const client::Transport> client,
                       std::string plane);

// The text of brimvale://schema/<name>: the object's schema as indented JSON, or the error
// "no schema named ...; known schemas: ..." for a name the pinned description lacks.
utilz::Result<std::string> ObjectSchemaText(std::string_view name);
// Up to `most` schema names of the pinned description that read like `name`: those that
// hold it (or that it holds), then those spelled most alike.
std::vector<std::string> closeSchemaNames(std::string_view name, size_t most);
// get_object_schema: the text of ObjectSchemaText as a tool result, for hosts whose model
// cannot read resources; an unknown name is an error result naming close names.
mcp::ServerTool ObjectSchemaTool();

// The manual index page: a heading, an empty line and one link line per page.
std::string manualIndex();

// The reason-code page as compiled in.
std::string_view ReasonCodePage();

}  // namespace tools
