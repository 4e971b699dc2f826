/*
 * Serves the adapter's MCP resources and the object-schema tool. RegisterResources attaches one
 * read handler per resource, plus a URI template for object schemas. Each handler builds its
 * answer on every read and wraps it with `one` as a single text item carrying its URI and MIME
 * type. The API description and the event catalog are fetched over the shared transport. The
 * reason-code page, the manual index and the schemas come from data built into the program: an
 * embedded file, a constant page table and the specification loaded through spec::Load. The schema
 * resource and the schema tool share ObjectSchemaText, and only the tool adds close-name
 * suggestions ranked by closeSchemaNames.
 */
#include "tools/resources.h"

#include <algorithm>
#include <array>

#include "spec/spec.h"
#include "tools/toolsets.h"
#include "utilz/embed.h"
#include "utilz/format.h"
#include "utilz/json.h"
#include "utilz/text.h"

// Embeds the file named by BV_REASON_CODES_PATH at build time; the begin and end symbols it yields
// are what ReasonCodePage turns into a view.
BV_EMBED_FILE(bvToolsReasons, BV_REASON_CODES_PATH);

namespace tools {
namespace {

// The online manual of this release; the site is a build setting (BV_MANUAL_SITE).
constexpr std::string_view kManualBase = BV_MANUAL_SITE "/v8/docs/";

// One manual index entry; path is relative to kManualBase, and all three fields view string
// literals, so the table needs no storage of its own.
struct ManualPage {
  std::string_view title, path, description;
};

// More entries than the size in the type fail to compile, while fewer would leave empty entries
// that manualIndex still prints; manualIndex prints the entries in this order.
constexpr std::array<ManualPage, 10> kManualPages{{
    {"Automation and AI agents", "automation/",
     "the chapter: the three verbs, the planes, the security model"},
    {"Automation tokens", "automation/automation-tokens.html",
     "the credential this adapter runs with: scopes, policy, refusals"},
    {"Safe writes", "automation/safe-writes.html",
     "dry runs, idempotent creates and optimistic concurrency, which the confirm flow of this "
     "adapter uses"},
    {"The served specification", "automation/openapi.html",
     "where the server publishes its OpenAPI document"},
    {"Reason codes", "automation/reason-codes.html", "every stable code a refusal carries"},
    {"Webhooks", "automation/webhooks.html", "signed deliveries of log events to a receiver"},
    {"The live event stream", "automation/events-stream.html",
     "log events over server sent events"},
    {"The MCP adapter", "automation/mcp.html",
     "this adapter: installation, configuration, the confirm flow, troubleshooting"},
    {"Administration via REST API", "adminrest/", "the REST chapter of the manual"},
    {"Log events", "general/logevents.html", "the numeric log event registry with every field"},
}};

// The four fixed resource URIs; the schema prefix below is both the stem of the template and what
// the template handler strips to recover a name.
constexpr std::string_view kOpenAPIURI = "brimvale://openapi";
constexpr std::string_view kEventsURI = "brimvale://events";
constexpr std::string_view kReasonCodesURI = "brimvale://reason-codes";
constexpr std::string_view kManualURI = "brimvale://manual";
constexpr std::string_view kSchemaPrefix = "brimvale://schema/";
constexpr std::string_view kJSON = "application/json";
constexpr std::string_view kMarkdown = "text/markdown";

// Wraps text as the single content item of a resources/read answer; the uri given is echoed back,
// so callers pass the URI that was read.
std::vector<mcp::ResourceContents> one(std::string_view uri, std::string_view mime,
                                       std::string text) {
  std::vector<mcp::ResourceContents> out(1);
  out[0].uri = std::string(uri);
  out[0].mimeType = std::string(mime);
  out[0].text = std::move(text);
  return out;
}

// Levenshtein distance over bytes; schema names are short ASCII words.
size_t editDistance(std::string_view a, std::string_view b) {
  // Keeps one row of the distance table: row[j] is the distance from the first i bytes of a to the
  // first j of b, and diagonal saves the previous row's value at j-1 before it is overwritten. For
  // "ab" and "b" the row goes [0,1], then [1,1], then [2,1], giving 1.
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      // Deletion, insertion and substitution, where a matching byte costs nothing on the diagonal.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

// Views the bytes embedded by BV_EMBED_FILE above; the reason-code resource copies them into a
// string on each read.
std::string_view ReasonCodePage() {
  return utilz::Embedded(bvToolsReasonsBegin, bvToolsReasonsEnd);
}

// A failure to load the specification is passed on unchanged. An unknown name fails with a message
// listing every schema name, which the schema resource returns as its read error.
utilz::Result<std::string> ObjectSchemaText(std::string_view name) {
  auto pinned = spec::Load();
  if (!pinned) return utilz::Fail(pinned.error());
  const spec::Document& document = **pinned;
  auto schema = document.Schema(name);
  if (!schema) {
    return utilz::Fail(utilz::Error(utilz::Format("no schema named %q; known schemas: %s", name,
                                                  utilz::Join(document.SchemaNames(), ", "))));
  }
  utilz::JSONOptions opts;
  opts.sortKeys = true;
  opts.escapeHTML = true;
  opts.indent = 2;
  return utilz::WriteJSON(*schema, opts);
}

// Returns nothing when the specification fails to load. Otherwise every schema name is scored
// against the case-folded request and sorted by rank, then edit distance, then name. The first
// `most` are kept, so a loaded specification always gives min(most, number of names) suggestions.
// For "UserAut", "UserAuth" holds "useraut" and ranks 1 at distance 1, ahead of every rank 2 name.
std::vector<std::string> closeSchemaNames(std::string_view name, size_t most) {
  auto pinned = spec::Load();
  if (!pinned) return {};
  const std::string want = utilz::ToLowerASCII(name);
  struct Candidate {
    int rank;
    size_t distance;
    std::string name;
    // The defaulted comparison orders by the members as declared (rank, then distance, then name),
    // so ties break by the byte order of the name and the result does not vary between runs.
    auto operator<=>(const Candidate&) const = default;
  };
  std::vector<Candidate> all;
  for (const std::string& n : (*pinned)->SchemaNames()) {
    // An empty schema name stays at rank 2, because every string contains the empty string and it
    // would otherwise outrank real matches.
    const std::string lower = utilz::ToLowerASCII(n);
    // A name that holds what was asked (or the other way round) reads as meant before a
    // name that merely spells alike.
    const int rank = lower == want ? 0
                     : (lower.find(want) != std::string::npos ||
                        (!lower.empty() && want.find(lower) != std::string::npos))
                         ? 1
                         : 2;
    // The distance is taken between the lowered forms, so a difference in case alone adds nothing.
    all.push_back({rank, editDistance(want, lower), n});
  }
  std::sort(all.begin(), all.end());
  std::vector<std::string> out;
  for (size_t i = 0; i < all.size() && out.size() < most; ++i) out.push_back(all[i].name);
  return out;
}

mcp::ServerTool ObjectSchemaTool() {
  mcp::Tool t;
  t.name = std::string(kObjectSchemaTool);
  t.description =
      "The full JSON schema of one object of the management API, by the name that a tool's "
      "input schema gives as (schema Name), such as User. Read it before composing a body with "
      "nested objects.";
  t.inputSchemaJSON =
      R"({"type":"object","properties":{"name":{"type":"string","description":"Name of the )"
      R"(object schema, such as User"}},"required":["name"]})";
  // These hints tell hosts that the tool only reads, gives the same answer for the same name, and
  // reaches nothing outside the built-in specification.
  t.annotations = {.readOnlyHint = true,
                   .destructiveHint = false,
                   .idempotentHint = true,
                   .openWorldHint = false};
  // Bad input comes back as a result with isError set rather than as a failed Result, so the model
  // receives the text and can retry; the context is not used.
  mcp::ToolHandler handler =
      [](const utilz::Context&,
         const mcp::CallToolRequest& req) -> utilz::Result<mcp::CallToolResult> {
    auto fail = [](std::string text) {
      mcp::CallToolResult r;
      r.isError = true;
      r.content.push_back({"text", std::move(text)});
      return r;
    };
    // A missing argument and a non-string one get the same message.
    const auto* arg = req.arguments.if_contains("name");
    if (arg == nullptr || !arg->is_string()) {
      return fail("the argument name is required: the name of an object schema, such as User");
    }
    const std::string_view name = arg->get_string();
    auto text = ObjectSchemaText(name);
    // Replaces the full known-schemas list from ObjectSchemaText with at most five close names.
    // When the specification fails to load, the message ends with an empty list.
    if (!text) {
      return fail(utilz::Format("no schema named %q; close names: %s", name,
                                utilz::Join(closeSchemaNames(name, 5), ", ")));
    }
    mcp::CallToolResult r;
    r.content.push_back({"text", std::move(*text)});
    return r;
  };
  return {std::move(t), std::move(handler)};
}

// Produces a heading, a blank line, then one line per entry of the form "- [title](" + kManualBase
// + path + "): description", so ten entries give twelve lines.
std::string manualIndex() {
  std::string out = "# Brimvale Server manual, pages for agents\n\n";
  for (const auto& page : kManualPages) {
    out +=
        utilz::Format("- [%s](%s%s): %s\n", page.title, kManualBase, page.path, page.description);
  }
  return out;
}

// The registration order is the order resources/list reports. plane is the path segment of the
// event catalog route, and client is shared by the two handlers that make requests.
void RegisterResources(mcp::Server& server, std::shared_ptr<const client::Transport> client,
                       std::string plane) {
  server.AddResource(
      {std::string(kOpenAPIURI), "OpenAPI specification",
       "The OpenAPI 3.0 specification of the management API: the one the server serves when "
       "it is enabled, otherwise the copy this adapter was built with",
       std::string(kJSON)},
      [client](const utilz::Context& ctx, const mcp::ReadResourceRequest&)
          -> utilz::Result<std::vector<mcp::ResourceContents>> {
        // The description is requested without the token, whereas the event catalog read below
        // sends it.
        client::Request req;
        req.NoAuth = true;
        client::DoResult got = client->Do(ctx, "GET", "/openapi.json", req);
        // Whatever keeps the server's own answer from us, the copy built in stands in.
        if (got.error || !got.response)
          return one(kOpenAPIURI, kJSON, std::string(spec::PinnedJSON()));
        // Served bytes pass through unparsed, so a body that is not JSON still reaches the agent
        // as it is.
        return one(kOpenAPIURI, kJSON, std::move(got.response->Body));
      });

  // Built once at registration and captured by copy; plane "adm" gives "/adm/events/catalog".
  const std::string eventsRoute = "/" + plane + "/events/catalog";
  server.AddResource(
      {std::string(kEventsURI), "Log event catalog",
       "The registry of log event IDs with their blocks, levels, fields and sources, as the "
       "server reports it",
       std::string(kJSON)},
      [client, eventsRoute](const utilz::Context& ctx, const mcp::ReadResourceRequest&)
          -> utilz::Result<std::vector<mcp::ResourceContents>> {
        // Unlike the description, this read has no fallback: a transport error or refusal becomes
        // the read's error.
        client::DoResult got = client->Do(ctx, "GET", eventsRoute, client::Request{});
        if (got.error) return utilz::Fail(*got.error);
        if (!got.response) return utilz::Fail(utilz::Error("no answer"));
        return one(kEventsURI, kJSON, std::move(got.response->Body));
      });

  server.AddResource(
      {std::string(kReasonCodesURI), "Reason codes",
       "Every stable reason code a refusal of the management API can carry, with its default "
       "text and parameters",
       std::string(kMarkdown)},
      [](const utilz::Context&,
         const mcp::ReadResourceRequest&) -> utilz::Result<std::vector<mcp::ResourceContents>> {
        return one(kReasonCodesURI, kMarkdown, std::string(ReasonCodePage()));
      });

  server.AddResource(
      {std::string(kManualURI), "Manual index",
       "Where the manual documents the management API, tokens, safe writes, webhooks and this "
       "adapter",
       std::string(kMarkdown)},
      [](const utilz::Context&,
         const mcp::ReadResourceRequest&) -> utilz::Result<std::vector<mcp::ResourceContents>> {
        return one(kManualURI, kMarkdown, manualIndex());
      });

  server.AddResourceTemplate(
      {std::string(kSchemaPrefix) + "{name}", "Object schema",
       "The full JSON schema of one object of the management API, such as "
       "brimvale://schema/User; the tool input schemas name it where they summarize a nested "
       "object",
       std::string(kJSON)},
      [](const utilz::Context&,
         const mcp::ReadResourceRequest& req) -> utilz::Result<std::vector<mcp::ResourceContents>> {
        // The name as the agent wrote it: no unescaping, so the answer names what was asked.
        std::string_view name = req.uri;
        // A URI without the prefix is used whole as the name, and the answer carries req.uri
        // unchanged.
        if (name.starts_with(kSchemaPrefix)) name.remove_prefix(kSchemaPrefix.size());
        auto text = ObjectSchemaText(name);
        if (!text) return utilz::Fail(text.error());
        return one(req.uri, kJSON, std::move(*text));
      });
}

}  // namespace tools
