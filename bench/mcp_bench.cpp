// The MCP layer through its stdio path (Listen over pipes): a ping round trip, which is
// the floor of every request (read, parse, dispatch, one serialised write), and a
// tools/list of 120 tools, about the size of one plane's offer.
#include <benchmark/benchmark.h>

#include "mcp/testing.h"
#include "utilz/format.h"

namespace {

using mcp::testing::Conn;

void pingRoundTrip(benchmark::State& state) {
  mcp::Server srv("bench", "1");
  Conn conn(srv);
  conn.Initialize();
  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  for (auto _ : state) {
    conn.Send(ping);
    auto line = conn.ReadLine();
    benchmark::DoNotOptimize(line);
  }
  conn.Finish();
}
BENCHMARK(pingRoundTrip)->UseRealTime();

void toolsList120(benchmark::State& state) {
  mcp::Server srv("bench", "1", {mcp::WithToolCapabilities(true)});
  std::vector<mcp::ServerTool> tools;
  for (int i = 0; i < 120; ++i) {
    const std::string schema = utilz::Format(
        R"({"type":"object","properties":{"id":{"type":"string","description":"The id of )"
        R"(the object %d"},"body":{"type":"object","description":"The new state; see )"
        R"(brimvale://schema/Object%d"},"confirm":{"type":"string"}},"required":["id"]})",
        i, i);
    tools.push_back({{utilz::Format("tool_number_%03d", i),
                      "Reads or changes one object of the management API, as a tool would.",
                      mcp::testing::Schema(schema),
                      {.readOnlyHint = false,
                       .destructiveHint = false,
                       .idempotentHint = true,
                       .openWorldHint = false}},
                     [](const utilz::Context&, const mcp::CallToolRequest&)
                         -> utilz::Result<mcp::CallToolResult> { return mcp::CallToolResult{}; }});
  }
  srv.AddTools(std::move(tools));
  Conn conn(srv);
  conn.Initialize();
  const std::string list = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})";
  size_t bytes = 0;
  for (auto _ : state) {
    conn.Send(list);
    auto line = conn.ReadLine();
    bytes += line ? line->size() : 0;
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  conn.Finish();
}
BENCHMARK(toolsList120)->UseRealTime();

}  // namespace
