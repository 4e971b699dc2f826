/*
 * Holds a server's tools, resources and resource templates and turns them into the JSON texts that
 * sessions send. EncodeTool encodes each tool once, when it is added, and stores the result in a
 * map ordered by name. A tools/list answer then only joins the stored texts, and ToolListBytes can
 * add up their sizes without building the answer. Tools and resources sit behind separate mutexes
 * and are held as shared pointers to const entries, so a lookup hands out an entry that stays
 * usable after it is replaced or deleted. Attached sessions hear of tool changes through
 * toolsChanged, which runs only after the tool lock is released.
 */
#include "mcp/server.h"

#include <algorithm>

#include "mcp/session.h"
#include "utilz/json.h"

namespace mcp {
namespace {

// Writes ,"key":"value" with both sides escaped; the leading comma means it may only follow a
// member already written.
void appendMember(std::string& out, std::string_view key, std::string_view value) {
  out.push_back(',');
  utilz::AppendJSONString(out, key);
  out.push_back(':');
  utilz::AppendJSONString(out, value);
}

// An unset hint writes nothing. `first` is shared by the title and all four hints, so commas fall
// only between members: a tool with only openWorldHint=false gets {"openWorldHint":false}.
void appendHint(std::string& out, bool& first, std::string_view key, std::optional<bool> v) {
  if (!v) return;
  if (!first) out.push_back(',');
  first = false;
  utilz::AppendJSONString(out, key);
  out.append(*v ? ":true" : ":false");
}

// A raw schema text goes out verbatim only when it cannot break the stream: one JSON
// object, no line break (the protocol is one message per line).
bool rawSchemaUsable(const std::string& text) {
  if (text.empty() || text.find_first_of("\r\n") != std::string::npos) return false;
  auto kind = utilz::CheckJSON(text);
  return kind && *kind == boost::json::kind::object;
}

// A value set to the empty string is dropped, so it never reaches a listing.
void appendOptional(std::string& out, std::string_view key, std::string_view value) {
  if (!value.empty()) appendMember(out, key, value);
}

}  // namespace

// Encoded once when the tool is added, so a listing only concatenates.
std::string EncodeTool(const Tool& t) {
  std::string out = R"({"name":)";
  utilz::AppendJSONString(out, t.name);
  appendMember(out, "description", t.description);
  out.append(R"(,"inputSchema":)");
  // The order of preference is a raw text that passes the check, then the default for a null
  // schema, then the value itself. A raw text that fails the check falls back to inputSchema.
  if (rawSchemaUsable(t.inputSchemaJSON)) {
    out.append(t.inputSchemaJSON);
  } else if (t.inputSchema.is_null()) {
    out.append(R"({"type":"object"})");
  } else {
    // Key order is the author's: clients show schemas to models as they are written.
    utilz::AppendJSON(out, t.inputSchema, {.sortKeys = false});
  }
  const ToolAnnotations& a = t.annotations;
  // The annotations object is written only when at least one member is set, so a tool with no
  // hints has no "annotations" key at all.
  if (a.title || a.readOnlyHint || a.destructiveHint || a.idempotentHint || a.openWorldHint) {
    out.append(R"(,"annotations":{)");
    bool first = true;
    if (a.title) {
      first = false;
      out.append(R"("title":)");
      utilz::AppendJSONString(out, *a.title);
    }
    appendHint(out, first, "readOnlyHint", a.readOnlyHint);
    appendHint(out, first, "destructiveHint", a.destructiveHint);
    appendHint(out, first, "idempotentHint", a.idempotentHint);
    appendHint(out, first, "openWorldHint", a.openWorldHint);
    out.push_back('}');
  }
  out.push_back('}');
  return out;
}

// Options are applied in the order given, so a later capability option overwrites the flags set by
// an earlier one.
ServerOption WithToolCapabilities(bool listChanged) {
  return [listChanged](ServerConfig& c) {
    c.toolsDeclared = true;
    c.toolListChanged = listChanged;
  };
}

ServerOption WithResourceCapabilities(bool subscribe, bool listChanged) {
  return [subscribe, listChanged](ServerConfig& c) {
    c.resourcesDeclared = true;
    c.resourceSubscribe = subscribe;
    c.resourceListChanged = listChanged;
  };
}

ServerOption WithRecovery() {
  return [](ServerConfig& c) { c.recovery = true; };
}

ServerOption WithInstructions(std::string instructions) {
  return
      [instructions = std::move(instructions)](ServerConfig& c) { c.instructions = instructions; };
}

ServerOption WithInitializeHook(InitializeHook hook) {
  return [hook = std::move(hook)](ServerConfig& c) { c.onInitialize = hook; };
}

// Null options are skipped; every other option writes into config_ before this object exists for
// any session to read.
Server::Server(std::string name, std::string version, std::vector<ServerOption> opts)
    : name_(std::move(name)), version_(std::move(version)) {
  for (auto& o : opts) {
    if (o) o(config_);
  }
}

Server::~Server() = default;

// An empty call returns before notifying, so it never produces a list_changed.
void Server::AddTools(std::vector<ServerTool> tools) {
  if (tools.empty()) return;
  // Encoding happens before the lock is taken, so the table is held only for the swap.
  std::vector<std::shared_ptr<const ToolEntry>> entries;
  entries.reserve(tools.size());
  for (auto& t : tools) {
    // Encoding happens before t.tool.name is moved into the entry, since the encoding needs the
    // name. When a name repeats within one call, the later tool wins because map assignment
    // replaces.
    std::string encoded = EncodeTool(t.tool);
    entries.push_back(std::make_shared<const ToolEntry>(
        ToolEntry{std::move(t.tool.name), std::move(t.handler), std::move(encoded)}));
  }
  {
    std::lock_guard lock(toolsMu_);
    for (auto& e : entries) tools_[e->name] = e;
  }
  // Called after toolsMu_ is released, so sessions are told with only sessionsMu_ held, and a
  // caller's lock order stays its own lock first, toolsMu_ second.
  toolsChanged();
}

void Server::AddTool(Tool tool, ToolHandler handler) {
  std::vector<ServerTool> one;
  one.push_back(ServerTool{std::move(tool), std::move(handler)});
  AddTools(std::move(one));
}

void Server::DeleteTools(const std::vector<std::string>& names) {
  bool removed = false;
  {
    std::lock_guard lock(toolsMu_);
    // `removed` stays false when no name matched, so unknown names cause no notification.
    for (const auto& n : names) removed |= tools_.erase(n) > 0;
  }
  if (removed) toolsChanged();
}

std::vector<std::string> Server::ToolNames() const {
  std::lock_guard lock(toolsMu_);
  std::vector<std::string> names;
  names.reserve(tools_.size());
  // tools_ is ordered by std::less<>, so the names come out in ascending byte order, which is also
  // the tools/list order.
  for (const auto& [name, entry] : tools_) names.push_back(name);
  return names;
}

void Server::AddResource(Resource resource, ResourceHandler handler) {
  auto entry =
      std::make_shared<const ResourceEntry>(ResourceEntry{std::move(resource), std::move(handler)});
  std::lock_guard lock(resourcesMu_);
  // The linear scan keeps registration order: a repeated URI replaces the entry in its old
  // position instead of moving to the end.
  for (auto& r : resources_) {
    if (r->resource.uri == entry->resource.uri) {
      r = entry;
      return;
    }
  }
  resources_.push_back(std::move(entry));
}

void Server::AddResourceTemplate(ResourceTemplate tmpl, ResourceHandler handler) {
  std::optional<URITemplate> parsed;
  // A template that fails to parse is still stored, with no parsed form, so it is listed but
  // findResource skips it.
  if (auto p = URITemplate::Parse(tmpl.uriTemplate)) parsed = std::move(*p);
  auto entry = std::make_shared<const TemplateEntry>(
      TemplateEntry{std::move(tmpl), std::move(parsed), std::move(handler)});
  std::lock_guard lock(resourcesMu_);
  for (auto& t : templates_) {
    if (t->tmpl.uriTemplate == entry->tmpl.uriTemplate) {
      t = entry;
      return;
    }
  }
  templates_.push_back(std::move(entry));
}

std::string Server::toolListJSON() const {
  std::lock_guard lock(toolsMu_);
  // The 16 bytes cover the 12 of {"tools":[ and ]}; each tool adds its text plus room for a comma.
  size_t size = 16;
  for (const auto& [name, e] : tools_) size += e->listJSON.size() + 1;
  std::string out;
  out.reserve(size);
  out.append(R"({"tools":[)");
  bool first = true;
  for (const auto& [name, e] : tools_) {
    if (!first) out.push_back(',');
    first = false;
    out.append(e->listJSON);
  }
  out.append("]}");
  return out;
}

size_t Server::ToolListBytes() const {
  std::lock_guard lock(toolsMu_);
  // Counts the same bytes toolListJSON writes: 12 for the wrapper, then each tool's text plus one
  // comma, then one comma less. Tools of 50 and 60 bytes give 12 + 51 + 61 - 1 = 123.
  size_t size = std::string_view(R"({"tools":[]})").size();
  for (const auto& [name, e] : tools_) size += e->listJSON.size() + 1;
  return tools_.empty() ? size : size - 1;  // one comma fewer than tools
}

std::shared_ptr<const Server::ToolEntry> Server::findTool(std::string_view name) const {
  std::lock_guard lock(toolsMu_);
  // The transparent comparator finds a string_view without building a string. The returned pointer
  // keeps the entry and its handler alive even if DeleteTools runs during the call.
  auto it = tools_.find(name);
  return it == tools_.end() ? nullptr : it->second;
}

bool Server::hasTools() const {
  std::lock_guard lock(toolsMu_);
  return !tools_.empty();
}

bool Server::hasResources() const {
  std::lock_guard lock(resourcesMu_);
  return !resources_.empty() || !templates_.empty();
}

namespace {

// One entry of a resource or template listing, under `uriKey`.
template <typename Entry>
void appendListed(std::string& out, std::string_view uriKey, std::string_view uri, const Entry& e) {
  // The URI member comes first under the caller's key and the name is always present; description
  // and mimeType appear only when non-empty.
  out.append("{\"").append(uriKey).append("\":");
  utilz::AppendJSONString(out, uri);
  appendMember(out, "name", e.name);
  appendOptional(out, "description", e.description);
  appendOptional(out, "mimeType", e.mimeType);
  out.push_back('}');
}

}  // namespace

std::string Server::resourceListJSON() const {
  std::lock_guard lock(resourcesMu_);
  std::string out = R"({"resources":[)";
  for (size_t i = 0; i < resources_.size(); ++i) {
    if (i) out.push_back(',');
    const Resource& r = resources_[i]->resource;
    appendListed(out, "uri", r.uri, r);
  }
  out.append("]}");
  return out;
}

std::string Server::templateListJSON() const {
  std::lock_guard lock(resourcesMu_);
  std::string out = R"({"resourceTemplates":[)";
  for (size_t i = 0; i < templates_.size(); ++i) {
    if (i) out.push_back(',');
    const ResourceTemplate& t = templates_[i]->tmpl;
    appendListed(out, "uriTemplate", t.uriTemplate, t);
  }
  out.append("]}");
  return out;
}

std::optional<Server::FoundResource> Server::findResource(std::string_view uri) const {
  std::lock_guard lock(resourcesMu_);
  // Fixed URIs are checked before templates. Among templates, the first registered match wins, and
  // its variables become the read's arguments.
  for (const auto& r : resources_) {
    if (r->resource.uri == uri) return FoundResource{r->handler, {}};
  }
  for (const auto& t : templates_) {
    if (!t->parsed) continue;
    if (auto vars = t->parsed->Match(uri)) return FoundResource{t->handler, std::move(*vars)};
  }
  return std::nullopt;
}

void Server::attach(Session* s) {
  std::lock_guard lock(sessionsMu_);
  sessions_.push_back(s);
}

void Server::detach(Session* s) {
  std::lock_guard lock(sessionsMu_);
  // Removes every copy of the pointer, so the session is no longer reachable from toolsChanged.
  sessions_.erase(std::remove(sessions_.begin(), sessions_.end(), s), sessions_.end());
}

void Server::toolsChanged() {
  // Checks only the server's listChanged option; each session decides for itself whether it is
  // initialized. Because sessionsMu_ is held across the loop, a session's Close, which detaches
  // first, cannot get past detach while it is being notified.
  if (!config_.toolListChanged) return;
  std::lock_guard lock(sessionsMu_);
  for (Session* s : sessions_) s->ToolsChanged();
}

}  // namespace mcp
