// Input from the MCP host: the input is what the host writes, cut into lines as the
// reader cuts them, handed to one fresh session after initialize (unless the first line
// is an initialize of its own). The tools are catalog rows with their real handlers, one
// of every shape of row; their REST client is real too, but every request it is asked
// for stops at a cancelled context before anything is sent, so the call path runs to the
// request and comes back as a transport error.
//
// Every line the session writes must be one JSON-RPC 2.0 message, and the token must
// never appear in any of them.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <tuple>

#include "check.h"
#include "client/client.h"
#include "loglib/loglib.h"
#include "mcp/line_io.h"
#include "mcp/server.h"
#include "mcp/session.h"
#include "tooldef/tooldef.h"
#include "tools/def.h"
#include "tools/registry.h"
#include "utilz/json.h"

namespace {

constexpr std::string_view kToken = "bvat_FUZZ7oken-that-never-shows";
constexpr std::string_view kInitialize =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25",)"
    R"("capabilities":{},"clientInfo":{"name":"fuzz","version":"0"}}})";
constexpr std::string_view kInitialized =
    R"({"jsonrpc":"2.0","method":"notifications/initialized"})";

struct Harness {
  mcp::Server srv{"bv-mcp",
                  "0.0.0-fuzz",
                  {mcp::WithToolCapabilities(true), mcp::WithResourceCapabilities(false, false),
                   mcp::WithRecovery(), mcp::WithInstructions("Fuzzing.")}};
  std::unique_ptr<loglib::Logger> log;
  std::unique_ptr<tools::Registry> registry;
  utilz::Context cancelled = utilz::Context::Background();
  std::shared_ptr<mcp::StopPipe> stop;
  int out = -1;  // a memory file: writes never block, and it is read back after each run

  Harness() {
    auto c = utilz::Context::WithCancel(utilz::Context::Background());
    c.cancel();
    cancelled = c.ctx;
    auto l = loglib::New("bv-mcp-fuzz");
    auto cl = client::New("http://127.0.0.1:9", kToken, "bv-mcp-fuzz", "", false,
                          std::chrono::seconds(1));
    auto sp = mcp::StopPipe::Make();
    out = ::memfd_create("mcp-fuzz-out", MFD_CLOEXEC);
    if (!l || !cl || !sp || out < 0) fuzz::Broken("the fuzz harness cannot start");
    log = std::move(*l);
    stop = std::move(*sp);
    registry = std::make_unique<tools::Registry>(srv, *cl, "adm", false,
                                                 std::vector<tooldef::ToolDef>{}, *log);

    // One row of every shape: kind, confirmation, dry run, If-Match, body, query, path.
    std::set<std::tuple<std::string_view, bool, bool, bool, bool, bool, size_t>> shapes;
    std::set<std::string> names;
    for (const tooldef::ToolDef& row : tooldef::Catalog()) {
      auto shape = std::make_tuple(row.Kind.Text(), row.Confirm, row.DryRun, row.IfMatch,
                                   row.HasBody, row.QueryParams.empty(), row.PathParams.size());
      if (!shapes.insert(shape).second || !names.insert(row.Name).second) continue;
      auto schema = tools::InputSchema(row);
      if (!schema) fuzz::Broken("a catalog row has no input schema", row.Name);
      srv.AddTool(
          tools::mcpTool(row, *schema),
          [h = tools::handlerFor(registry->Calls(), row), this](
              const utilz::Context&, const mcp::CallToolRequest& r) { return h(cancelled, r); });
    }
    srv.AddResource(
        {"fuzz://fixed", "Fixed", "", "text/plain"},
        [](const utilz::Context&,
           const mcp::ReadResourceRequest& r) -> utilz::Result<std::vector<mcp::ResourceContents>> {
          return std::vector<mcp::ResourceContents>{{r.uri, "text/plain", "fixed"}};
        });
    srv.AddResourceTemplate(
        {"fuzz://schema/{name}", "Schema", "", "application/json"},
        [](const utilz::Context&,
           const mcp::ReadResourceRequest& r) -> utilz::Result<std::vector<mcp::ResourceContents>> {
          const auto& name = r.arguments.at("name");
          if (name.empty()) return utilz::Fail("no name");
          return std::vector<mcp::ResourceContents>{{r.uri, "", name}};
        });
  }

  std::string takeOutput() {
    std::string s;
    char buf[65536];
    ::lseek(out, 0, SEEK_SET);
    for (ssize_t n; (n = ::read(out, buf, sizeof buf)) > 0;) s.append(buf, static_cast<size_t>(n));
    if (::ftruncate(out, 0) != 0 || ::lseek(out, 0, SEEK_SET) != 0) fuzz::Broken("memfd reset");
    return s;
  }
};

void checkLine(std::string_view line) {
  fuzz::Check(line.find(kToken) == std::string_view::npos, "the token never reaches stdout", line);
  auto v = utilz::ParseJSON(line);
  fuzz::Check(v.has_value() && v->is_object(), "every line written is a JSON object", line);
  const boost::json::object& o = v->get_object();
  const auto* version = o.if_contains("jsonrpc");
  fuzz::Check(version && version->is_string() && version->get_string() == "2.0",
              "every message is JSON-RPC 2.0", line);
  const bool result = o.contains("result"), error = o.contains("error");
  if (o.contains("method")) {
    fuzz::Check(!o.contains("id") && !result && !error, "a notification is only a notification",
                line);
    return;
  }
  fuzz::Check(result != error, "a response has a result or an error", line);
  if (error) {
    const auto& e = o.at("error");
    fuzz::Check(e.is_object() && e.as_object().contains("code") &&
                    e.as_object().at("code").is_int64() && e.as_object().contains("message"),
                "an error has a code and a message", line);
  } else {
    fuzz::Check(o.contains("id"), "a result answers an id", line);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Harness* h = new Harness;
  auto lines = fuzz::Lines(fuzz::Bytes(data, size));
  {
    mcp::LineWriter writer(h->out, h->stop->ReadFd());
    mcp::LineOutput output(writer);
    mcp::Session session(h->srv, utilz::Context::Background(), output, h->stop,
                         [](std::string_view) {});
    if (lines.front().find("\"initialize\"") == std::string_view::npos) {
      session.HandleLine(kInitialize);
      session.HandleLine(kInitialized);
    }
    for (std::string_view line : lines) {
      if (line.ends_with('\r')) line.remove_suffix(1);
      session.HandleLine(line);
    }
    session.Close();
  }
  const std::string out = h->takeOutput();
  for (std::string_view line : fuzz::Lines(out)) {
    if (!line.empty()) checkLine(line);
  }
  fuzz::Check(out.empty() || out.back() == '\n', "every line written ends with a line break");
  return 0;
}
