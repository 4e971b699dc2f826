// The MCP layer through its stdio path (Listen over pipes): a ping round trip, which is
// the floor of every request (read, parse, dispatch, one serialised write), a tools/list
// of 120 tools, about the size of one plane's offer, and one long answer line written
// into a pipe that a host drains.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "mcp/line_io.h"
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

// A cut list's answer: up to 512 KiB of text, more once escaped into the JSON-RPC line,
// written into a pipe whose reader drains it 64 KiB at a time as a host does. Timed until
// the reader has the whole line.
void longLineThroughPipe(benchmark::State& state) {
  int out[2], stop[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(stop, O_CLOEXEC) != 0) {
    state.SkipWithError("pipe2");
    return;
  }
  std::atomic<int64_t> lines{0};
  std::thread reader([&] {
    std::vector<char> buf(64 * 1024);
    for (;;) {
      const ssize_t n = ::read(out[0], buf.data(), buf.size());
      if (n <= 0) return;
      for (ssize_t i = 0; i < n; ++i) {
        if (buf[static_cast<size_t>(i)] == '\n') lines.fetch_add(1, std::memory_order_release);
      }
    }
  });
  mcp::LineWriter writer(out[1], stop[0]);
  const std::string line(static_cast<size_t>(state.range(0)), 'x');
  int64_t sent = 0;
  for (auto _ : state) {
    if (!writer.WriteLine(line)) {
      state.SkipWithError("write failed");
      break;
    }
    ++sent;
    while (lines.load(std::memory_order_acquire) < sent) std::this_thread::yield();
  }
  state.SetBytesProcessed(sent * state.range(0));
  ::close(out[1]);
  reader.join();
  ::close(out[0]);
  ::close(stop[0]);
  ::close(stop[1]);
}
BENCHMARK(longLineThroughPipe)->Arg(600 * 1024)->UseRealTime();
