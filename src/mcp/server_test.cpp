// What the server reports of its tool list without serving it: the encoding of one tool
// and the size of the tools/list result, both held to what a session really sends.
#include "mcp/server.h"

#include <gtest/gtest.h>

#include "mcp/testing.h"

namespace mcp {
namespace {

using namespace mcp::testing;

Tool tool(std::string name, std::string schema) {
  Tool t;
  t.name = std::move(name);
  t.description = "Reads \"things\" <fast> & well";
  t.inputSchemaJSON = std::move(schema);
  t.annotations = {.readOnlyHint = true, .openWorldHint = false};
  return t;
}

TEST(ToolList, SizeAndEncodingMatchWhatIsSent) {
  const Tool a = tool("b_tool", R"({"type":"object","properties":{"x":{"type":"number"}}})");
  const Tool b = tool("a_tool", R"({"type":"object","properties":{}})");
  struct Case {
    std::string name;
    std::vector<Tool> tools;
  };
  const Case cases[] = {{"none", {}}, {"one", {a}}, {"two, listed by name", {a, b}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Server srv("s", "1", {WithToolCapabilities(false)});
    for (const auto& t : c.tools) srv.AddTool(t, nullptr);
    Conn conn(srv);
    conn.Initialize();
    conn.Send(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
    const auto line = conn.ReadLine();
    ASSERT_TRUE(line.has_value());
    const std::string_view head = R"({"jsonrpc":"2.0","id":1,"result":)";
    ASSERT_TRUE(line->starts_with(head)) << *line;
    const std::string result = line->substr(head.size(), line->size() - head.size() - 1);
    EXPECT_EQ(srv.ToolListBytes(), result.size());
    for (const auto& t : c.tools) EXPECT_NE(result.find(EncodeTool(t)), std::string::npos);
  }
}

}  // namespace
}  // namespace mcp
