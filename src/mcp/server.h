// The MCP server: what it offers (tools, resources, resource templates), how it
// presents itself at initialize (name, version, capabilities, instructions), and the
// registration operations the rest of the program calls. Serving a connection lives in
// stdio.h; this header knows nothing of file descriptors.
//
// Nothing here is specific to one application: tools and resources are plain records
// with handlers.
//
// Handlers and errors. A tool handler reports a failure of its own work as a result
// with isError set; an error value returned by a handler is a defect and reaches the
// client as the JSON-RPC error -32603 with its text. With WithRecovery, an exception
// escaping a tool handler becomes -32603 "panic recovered in <tool> tool handler: <what>".
// A resource handler's error becomes -32603 with its text.
//
// Threads. Registration may happen at any time from any thread, also while serving and
// from inside a handler. The tool table has its own lock, which is never held while user
// code runs or while output is written: a caller may hold its own mutex around
// AddTools/DeleteTools (its lock first, ours second) without risk of deadlock.
// list_changed notifications are queued for each session's notification writer (a
// listener's sessions write them directly, never blocking) and never waited for. A Server
// must outlive every session that serves it.
#pragma once

#include <boost/json.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/uri_template.h"
#include "utilz/context.h"
#include "utilz/error.h"

namespace mcp {

// Hints for clients; unset members are left out of the tool record.
struct ToolAnnotations {
  // Default initialisers let callers name only the hints they set.
  std::optional<std::string> title{};
  std::optional<bool> readOnlyHint{}, destructiveHint{}, idempotentHint{}, openWorldHint{};
};

struct Tool {
  std::string name{};
  std::string description{};
  // Sent as given, keys in their order; null stands for {"type":"object"}.
  boost::json::value inputSchema{};
  ToolAnnotations annotations{};
  // The schema as compact JSON text, sent byte for byte instead of inputSchema (so number
  // spellings such as 1.0 survive); used only when it is one JSON object on one line.
  std::string inputSchemaJSON{};
};

struct Content {
  std::string type = "text";
  std::string text;
};

struct CallToolResult {
  std::vector<Content> content;
  bool isError = false;
};

// What a tool handler may ask of the client whose call it runs.
class ClientPeer {
 public:
  virtual ~ClientPeer() = default;
  // Whether the client may be sent elicitation/create in form mode: it declared the
  // capability, the negotiated version has it, and the session is initialized.
  virtual bool CanElicit() const = 0;
  // Sends the request `method` with `paramsJSON` (one JSON object) and waits at most
  // `timeout` for its result. While waiting, a call that carried a progress token gets a
  // progress notification with `progressMessage` every kProgressInterval, so that hosts
  // which extend their time limit on progress keep waiting. Errors: the client's
  // JSON-RPC error (payload jsonrpc::RPCError), ErrNoAnswer, or the call's cancellation;
  // all but the first cancel the request at the client.
  virtual utilz::Result<boost::json::value> Request(const utilz::Context& ctx,
                                                    std::string_view method,
                                                    std::string_view paramsJSON,
                                                    std::chrono::steady_clock::duration timeout,
                                                    std::string_view progressMessage) const = 0;
};

inline constexpr std::chrono::seconds kProgressInterval{10};

struct CallToolRequest {
  std::string name;
  boost::json::object arguments;  // {} when the call had none
  // The client of the call; null where a handler runs outside a session (a test).
  const ClientPeer* client = nullptr;
};

// Runs on a worker thread; the context is cancelled when the client cancels the call
// or serving ends.
using ToolHandler =
    std::function<utilz::Result<CallToolResult>(const utilz::Context&, const CallToolRequest&)>;

struct ServerTool {
  Tool tool;
  ToolHandler handler;
};

// Empty description and mimeType are left out of the listing.
struct Resource {
  std::string uri{}, name{}, description{}, mimeType{};
};

struct ResourceTemplate {
  std::string uriTemplate{}, name{}, description{}, mimeType{};
};

// The item's text is always sent (an empty text is still a text item).
struct ResourceContents {
  std::string uri{}, mimeType{}, text{};
};

struct ReadResourceRequest {
  std::string uri;
  // The template's variables, percent-decoded; empty for a fixed resource.
  std::map<std::string, std::string> arguments;
};

using ResourceHandler = std::function<utilz::Result<std::vector<ResourceContents>>(
    const utilz::Context&, const ReadResourceRequest&)>;

// What the client said of itself at initialize.
struct ClientInfo {
  std::string protocolVersion;  // the negotiated one
  // It declared elicitation in form mode, in a version that has elicitation.
  bool formElicitation = false;
};

// Runs on the reader while initialize is answered, before the answer is made, so that
// the tools it registers are those the client lists first. Returns the instructions of
// this session, or nothing for the configured ones.
using InitializeHook = std::function<std::optional<std::string>(const ClientInfo&)>;

struct ServerConfig {
  // A capability is declared when its option was given, or when something of its kind is
  // registered at the time of initialize.
  bool toolsDeclared = false;
  bool toolListChanged = false;
  bool resourcesDeclared = false;
  bool resourceSubscribe = false;
  bool resourceListChanged = false;
  bool recovery = false;
  std::string instructions;  // left out of initialize when empty
  InitializeHook onInitialize;
};

using ServerOption = std::function<void(ServerConfig&)>;

// A tool's member of the tools/list result, exactly as a listing sends it.
std::string EncodeTool(const Tool& tool);

ServerOption WithToolCapabilities(bool listChanged);
ServerOption WithResourceCapabilities(bool subscribe, bool listChanged);
ServerOption WithRecovery();
ServerOption WithInstructions(std::string instructions);
ServerOption WithInitializeHook(InitializeHook hook);

class Session;

class Server {
 public:
  Server(std::string name, std::string version, std::vector<ServerOption> opts = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Adds or replaces tools by name. A non-empty call notifies every initialized session
  // (when list changes were declared).
  void AddTools(std::vector<ServerTool> tools);
  void AddTool(Tool tool, ToolHandler handler);
  // Removes the named tools; unknown names are skipped. Notifies only when something was
  // removed.
  void DeleteTools(const std::vector<std::string>& names);
  // The registered tool names in ascending byte order.
  std::vector<std::string> ToolNames() const;
  // The size of the tools/list result ({"tools":[...]}) as it would be sent now; hosts
  // budget their model's context by it.
  size_t ToolListBytes() const;

  // Listed in registration order. A URI registered twice keeps its first place and takes
  // the new record and handler. A template that is not level 1 is listed but never
  // matches.
  void AddResource(Resource resource, ResourceHandler handler);
  void AddResourceTemplate(ResourceTemplate tmpl, ResourceHandler handler);

  const std::string& Name() const { return name_; }
  const std::string& Version() const { return version_; }
  const ServerConfig& Config() const { return config_; }

 private:
  friend class Session;

  // A tool as served: its record lives on only as encoded, since the description and
  // the input schema (a few hundred kilobytes for a whole catalog) are needed for
  // nothing else.
  struct ToolEntry {
    std::string name;
    ToolHandler handler;
    std::string listJSON;  // this tool's member of the tools/list answer
  };
  struct ResourceEntry {
    Resource resource;
    ResourceHandler handler;
  };
  struct TemplateEntry {
    ResourceTemplate tmpl;
    std::optional<URITemplate> parsed;
    ResourceHandler handler;
  };
  struct FoundResource {
    ResourceHandler handler;
    std::map<std::string, std::string> arguments;
  };

  // For Session: snapshots taken under the locks, handed out after releasing them.
  std::string toolListJSON() const;
  std::shared_ptr<const ToolEntry> findTool(std::string_view name) const;
  bool hasTools() const;
  bool hasResources() const;
  std::string resourceListJSON() const;
  std::string templateListJSON() const;
  std::optional<FoundResource> findResource(std::string_view uri) const;
  void attach(Session* s);
  void detach(Session* s);
  void toolsChanged();

  const std::string name_;
  const std::string version_;
  ServerConfig config_;

  mutable std::mutex toolsMu_;
  std::map<std::string, std::shared_ptr<const ToolEntry>, std::less<>> tools_;

  mutable std::mutex resourcesMu_;
  std::vector<std::shared_ptr<const ResourceEntry>> resources_;
  std::vector<std::shared_ptr<const TemplateEntry>> templates_;

  std::mutex sessionsMu_;
  std::vector<Session*> sessions_;
};

}  // namespace mcp
