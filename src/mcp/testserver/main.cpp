// A small MCP server built from the MCP layer alone, for the end-to-end test with the
// official TypeScript SDK client (e2e/). Its tools cover each path a client can see:
// a plain answer, a call that runs until it is cancelled, a handler that throws, and a
// tool added at run time (which sends list_changed).
//
// Exit codes: 0 when serving ended at end of input or by a signal, 1 otherwise.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>

#include "mcp/server.h"
#include "mcp/stdio.h"
#include "utilz/json.h"
#include "utilz/signals.h"

namespace {

using mcp::CallToolRequest;
using mcp::CallToolResult;
using utilz::Context;

std::atomic<int> gCancelledSlowCalls{0};

boost::json::value schema(std::string_view text) {
  return *utilz::ParseJSON(text);
}

CallToolResult text(std::string s) {
  return CallToolResult{{mcp::Content{"text", std::move(s)}}};
}

utilz::Result<CallToolResult> echo(const Context&, const CallToolRequest& req) {
  const auto* t = req.arguments.if_contains("text");
  return text(t != nullptr && t->is_string() ? std::string(t->get_string())
                                             : utilz::WriteJSON(req.arguments));
}

// Waits up to "ms" milliseconds (default one minute) unless the call is cancelled first.
utilz::Result<CallToolResult> slow(const Context& ctx, const CallToolRequest& req) {
  int64_t ms = 60000;
  if (const auto* v = req.arguments.if_contains("ms"); v != nullptr && v->is_int64()) {
    ms = v->get_int64();
  }
  if (ctx.WaitFor(std::chrono::milliseconds(ms))) {
    ++gCancelledSlowCalls;
    return utilz::Fail(*ctx.Err());
  }
  return text("done");
}

utilz::Result<CallToolResult> stats(const Context&, const CallToolRequest&) {
  boost::json::object o;
  o["cancelledSlowCalls"] = gCancelledSlowCalls.load();
  return text(utilz::WriteJSON(o));
}

}  // namespace

int main() {
  mcp::Server srv("mcp-testserver", "0.1.0",
                  {mcp::WithToolCapabilities(true), mcp::WithResourceCapabilities(false, false),
                   mcp::WithRecovery(), mcp::WithInstructions("A test server for the MCP layer.")});

  const auto noArgs = schema(R"({"type":"object","additionalProperties":false})");
  srv.AddTools({
      {{"echo",
        "Returns its text argument",
        schema(R"({"type":"object","properties":{"text":{"type":"string"}},"required":["text"]})"),
        {.readOnlyHint = true,
         .destructiveHint = false,
         .idempotentHint = true,
         .openWorldHint = false}},
       echo},
      {{"slow",
        "Waits until cancelled or until ms milliseconds have passed",
        schema(R"({"type":"object","properties":{"ms":{"type":"integer"}}})"),
        {.readOnlyHint = true}},
       slow},
      {{"panic", "Throws from its handler", noArgs, {}},
       [](const Context&, const CallToolRequest&) -> utilz::Result<CallToolResult> {
         throw std::runtime_error("deliberate failure");
       }},
      {{"stats", "Counts what the other tools saw", noArgs, {.readOnlyHint = true}}, stats},
      {{"add_tool", "Registers the tool \"dynamic\"", noArgs, {}},
       [&srv, noArgs](const Context&, const CallToolRequest&) -> utilz::Result<CallToolResult> {
         srv.AddTool({"dynamic", "Added at run time", noArgs, {.title = "Dynamic"}},
                     [](const Context&, const CallToolRequest&) -> utilz::Result<CallToolResult> {
                       return text("dynamic answer");
                     });
         return text("added");
       }},
  });

  srv.AddResource(
      {"test://greeting", "Greeting", "A fixed text", "text/plain"},
      [](const Context&,
         const mcp::ReadResourceRequest& req) -> utilz::Result<std::vector<mcp::ResourceContents>> {
        return std::vector<mcp::ResourceContents>{{req.uri, "text/plain", "hello"}};
      });
  srv.AddResourceTemplate(
      {"test://items/{id}", "Item", "One item by id", "application/json"},
      [](const Context&,
         const mcp::ReadResourceRequest& req) -> utilz::Result<std::vector<mcp::ResourceContents>> {
        const std::string& id = req.arguments.at("id");
        if (id == "missing") return utilz::Fail("no item named missing");
        boost::json::object o;
        o["id"] = id;
        return std::vector<mcp::ResourceContents>{
            {req.uri, "application/json", utilz::WriteJSON(o)}};
      });

  utilz::SignalBinding signals(utilz::Context::Background(), {SIGINT, SIGTERM});
  auto st = mcp::ServeStdio(srv, signals.Ctx(), {mcp::NewLineLogger("mcp-testserver mcp: ")});
  if (!st && !utilz::IsCancellation(st.error())) {
    std::fprintf(stderr, "mcp-testserver: %s\n", st.error().Text().c_str());
    return 1;
  }
  return 0;
}
