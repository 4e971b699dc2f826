// Protocol transcripts through Listen over pipes: client lines in, server lines out,
// compared word for word (a changed id type, a null instead of a missing member, a key
// out of order all show). Each table guards one behaviour of the conversation.
#include "mcp/session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "mcp/testing.h"
#include "utilz/format.h"

namespace mcp {
namespace {

using namespace mcp::testing;
using utilz::Context;

// A server whose tools and resources cover every outcome a handler can have.
struct Fixture {
  // One gate is shared by the block tool and the blocking template, so a test can hold several
  // handlers at once, count how many wait, and release them all with one Open.
  Gate gate;
  // Counts only block calls whose gate wait failed, that is calls cancelled while held; the
  // blocking template returns the context error without counting, so tests that mix both expect
  // one.
  std::atomic<int> cancelled{0};
  Server srv;

  // Tools declared with listChanged, resources declared without subscribe or listChanged, recovery
  // of handler exceptions, and instructions: initResult spells out the same capabilities, so
  // changing one side means changing the other.
  static std::vector<ServerOption> DefaultOptions() {
    return {WithToolCapabilities(true), WithResourceCapabilities(false, false), WithRecovery(),
            WithInstructions("Use the tools.")};
  }

  explicit Fixture(std::vector<ServerOption> opts = DefaultOptions())
      : srv("test-server", "9.9.9", std::move(opts)) {
    const auto schema = Schema(R"({"type":"object"})");
    srv.AddTools({
        {{"echo", "", schema},
         [](const Context&, const CallToolRequest& r) -> utilz::Result<CallToolResult> {
           // With no "s" string the whole arguments object is echoed back as JSON, which is how
           // the tests see what arguments the handler actually received, such as {} when none were
           // sent.
           const auto* s = r.arguments.if_contains("s");
           return TextResult(s && s->is_string() ? std::string(s->get_string())
                                                 : utilz::WriteJSON(r.arguments));
         }},
        {{"fail", "", schema},
         [](const Context&, const CallToolRequest&) -> utilz::Result<CallToolResult> {
           // An error value rather than a result with isError: the tests expect it to come back as
           // a JSON-RPC error with code -32603 and the message as given.
           return utilz::Fail("backend exploded");
         }},
        {{"soft_fail", "", schema},
         [](const Context&, const CallToolRequest&) -> utilz::Result<CallToolResult> {
           // The second argument marks the result as a failure the client sees as a result with
           // isError true, not as a protocol error.
           return TextResult("it did not work", true);
         }},
        {{"throw", "", schema},
         [](const Context&, const CallToolRequest&) -> utilz::Result<CallToolResult> {
           // Only a server built with WithRecovery turns this into an answer naming the tool;
           // without it the client gets a bare internal error and the logger the message.
           throw std::runtime_error("boom");
         }},
        {{"throw_int", "", schema},
         [](const Context&, const CallToolRequest&) -> utilz::Result<CallToolResult> { throw 42; }},
        // `unit` repeated `n` times: answers of a chosen length without a request as long.
        {{"repeat", "", schema},
         [](const Context&, const CallToolRequest& r) -> utilz::Result<CallToolResult> {
           // Both members are read with at(), so the tests always send unit and n; the answer
           // length is unit.size() * n before escaping, and the request stays a few dozen bytes.
           const std::string_view unit = r.arguments.at("unit").as_string();
           const auto n = r.arguments.at("n").to_number<size_t>();
           std::string s;
           s.reserve(unit.size() * n);
           for (size_t i = 0; i < n; ++i) s.append(unit);
           return TextResult(std::move(s));
         }},
        {{"block", "", schema},
         [this](const Context& ctx, const CallToolRequest&) -> utilz::Result<CallToolResult> {
           // Wait returns true when the test opens the gate and false when the call's context ends
           // first, which is what cancellation and Close look like from inside a handler.
           if (gate.Wait(ctx)) return TextResult("released");
           ++cancelled;
           // The context error becomes the handler's failure, so a call cancelled by Close answers
           // "context canceled" with -32603.
           return utilz::Fail(*ctx.Err());
         }},
    });
    srv.AddResource(
        {"test://a", "A", "first", "text/plain"},
        [](const Context&,
           const ReadResourceRequest& r) -> utilz::Result<std::vector<ResourceContents>> {
          return std::vector<ResourceContents>{{r.uri, "text/plain", "alpha"}};
        });
    srv.AddResource({"test://b", "B", "", ""},
                    [](const Context&,
                       const ReadResourceRequest&) -> utilz::Result<std::vector<ResourceContents>> {
                      // A failing fixed resource: its error text reaches the client unchanged as a
                      // -32603 error.
                      return utilz::Fail("b is gone");
                    });
    srv.AddResourceTemplate(
        {"test://items/{id}", "Item", "", "application/json"},
        [](const Context&,
           const ReadResourceRequest& r) -> utilz::Result<std::vector<ResourceContents>> {
          return std::vector<ResourceContents>{{r.uri, "", "item:" + r.arguments.at("id")}};
        });
    srv.AddResourceTemplate(
        {"test://blocking/{x}", "Blocking", "", ""},
        [this](const Context& ctx,
               const ReadResourceRequest& r) -> utilz::Result<std::vector<ResourceContents>> {
          // The read counterpart of block: held until the gate opens, else fails with the context
          // error without touching the cancelled counter.
          if (!gate.Wait(ctx)) return utilz::Fail(*ctx.Err());
          return std::vector<ResourceContents>{{r.uri, "", "unblocked"}};
        });
  }
};

// Builds the exact success line the session writes, with members in the order jsonrpc, id, result;
// id is raw JSON text, so "7" and 7 give different lines.
std::string ok(std::string_view id, std::string_view result) {
  return utilz::Format(R"({"jsonrpc":"2.0","id":%s,"result":%s})", id, result);
}
std::string err(std::string_view id, int code, std::string_view message) {
  // The message goes through the same JSON string escaping as the server, so quotes in messages
  // such as invalid params texts compare byte for byte.
  std::string m;
  utilz::AppendJSONString(m, message);
  return utilz::Format(R"({"jsonrpc":"2.0","id":%s,"error":{"code":%d,"message":%s}})", id, code,
                       m);
}
// The error line for messages without a usable id: the id member is left out entirely, not written
// as null.
std::string errNoID(int code, std::string_view message) {
  std::string m;
  utilz::AppendJSONString(m, message);
  return utilz::Format(R"({"jsonrpc":"2.0","error":{"code":%d,"message":%s}})", code, m);
}
// An empty params leaves the member out, which the session must treat like an object with no
// members.
std::string req(std::string_view id, std::string_view method, std::string_view params = "") {
  if (params.empty())
    return utilz::Format(R"({"jsonrpc":"2.0","id":%s,"method":"%s"})", id, method);
  return utilz::Format(R"({"jsonrpc":"2.0","id":%s,"method":"%s","params":%s})", id, method,
                       params);
}
std::string call(std::string_view id, std::string_view tool, std::string_view args = "") {
  // Without args the request carries only the name, which the echo tool answers with {} as the
  // arguments it saw.
  if (args.empty()) return req(id, "tools/call", utilz::Format(R"({"name":"%s"})", tool));
  return req(id, "tools/call", utilz::Format(R"({"name":"%s","arguments":%s})", tool, args));
}
std::string text(std::string_view t, bool isError = false) {
  // The text is escaped exactly as the server escapes it, and isError is appended only when true,
  // matching a result that omits the member otherwise.
  std::string s;
  utilz::AppendJSONString(s, t);
  return utilz::Format(R"({"content":[{"type":"text","text":%s}]%s})", s,
                       isError ? R"(,"isError":true)" : "");
}
// Always id 0, the id InitializeLine and initWith use; only the protocol version varies between
// cases.
std::string initResult(std::string_view version) {
  return ok("0",
            utilz::Format(R"({"protocolVersion":"%s","capabilities":{"tools":{"listChanged":true},)"
                          R"("resources":{"subscribe":false,"listChanged":false}},)"
                          R"("serverInfo":{"name":"test-server","version":"9.9.9"},)"
                          R"("instructions":"Use the tools."})",
                          version));
}

// One conversation per case, on a fresh connection, so no state leaks from one table row into the
// next.
struct Transcript {
  std::string name;
  std::vector<std::string> in;
  std::vector<std::string> want;
  // The session is initialized first with this version; empty leaves it fresh.
  std::string version = "2025-11-25";
  // For several tool calls, whose answers may come in any order.
  bool anyOrder = false;
};

// Sends the lines, expects exactly `want` in order, and nothing more by the end.
void runTranscripts(Server& srv, const std::vector<Transcript>& cases) {
  for (const auto& c : cases) {
    // Names the failing row in gtest's output, since one test runs many rows.
    SCOPED_TRACE(c.name);
    Conn conn(srv);
    // A non-empty version runs the full handshake first, so the row's own lines meet an
    // initialized session; rows that test the handshake itself pass an empty version.
    if (!c.version.empty()) conn.Initialize(c.version);
    for (const auto& l : c.in) conn.Send(l);
    // Reads just as many lines as expected, so an extra answer shows up in Finish instead and a
    // missing one as a shorter list.
    auto got = conn.ReadLines(c.want.size());
    auto want = c.want;
    if (c.anyOrder) {
      // Sorting both sides compares the answers as a set, for rows whose calls run on workers and
      // may finish in any order.
      std::sort(got.begin(), got.end());
      std::sort(want.begin(), want.end());
    }
    EXPECT_EQ(got, want);
    // Finish must return nothing: every answer was already read and nothing more was written after
    // the input ended.
    EXPECT_EQ(conn.Finish(), std::vector<std::string>{});
    // The session must end without an error value once the input is finished.
    EXPECT_TRUE(conn.Wait().has_value());
  }
}

TEST(Lifecycle, InitializeAndBeforeInitialize) {
  Fixture f;
  std::vector<Transcript> cases;
  // Each supported version, sent as asked, must come back unchanged.
  for (auto v : kProtocolVersions) {
    cases.push_back({"echoes " + std::string(v), {InitializeLine(v)}, {initResult(v)}, ""});
  }
  // A version not spoken here is answered with the newest in kProtocolVersions rather than
  // refused.
  cases.push_back({"unknown version gets the newest",
                   {InitializeLine("2099-01-01")},
                   {initResult("2025-11-25")},
                   ""});
  // A bad initialize leaves the session uninitialized: the next request still gets server not
  // initialized.
  cases.push_back({"protocolVersion must be a string",
                   {req("0", "initialize", R"({"protocolVersion":7})"), req("1", "tools/list")},
                   {err("0", -32602, R"(invalid params: "protocolVersion" must be a string)"),
                    err("1", -32600, "server not initialized")},
                   ""});
  // Before initialize only ping answers; the initialized notification and a cancellation produce
  // nothing, and calls are still refused afterwards, since only an answered initialize opens the
  // session.
  cases.push_back(
      {"before initialize only ping is answered",
       {req("1", "tools/list"), req("2", "ping"), std::string(kInitialized),
        R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})",
        call("3", "echo")},
       {err("1", -32600, "server not initialized"), ok("2", "{}"),
        err("3", -32600, "server not initialized")},
       ""});
  // This row keeps the default version, so the handshake has already happened and this initialize
  // is a second one.
  cases.push_back({"second initialize is refused",
                   {InitializeLine("2025-06-18")},
                   {err("0", -32600, "invalid request: initialize was already answered")}});
  // The initialized notification is never sent here: answering initialize alone is enough to serve
  // calls.
  cases.push_back({"requests are served before initialized arrives",
                   {InitializeLine("2025-06-18"), call("1", "echo", R"({"s":"early"})")},
                   {initResult("2025-06-18"), ok("1", text("early"))},
                   ""});
  runTranscripts(f.srv, cases);
}

TEST(Lifecycle, UndeclaredCapabilitiesAreUnknownMethods) {
  // No options at all: the initialize result has empty capabilities and no instructions, and every
  // undeclared method is reported as not found, not as refused.
  Server bare("bare", "1");
  runTranscripts(
      bare, {{"no options, nothing registered",
              {InitializeLine("2025-03-26"), req("1", "tools/list"), req("2", "resources/list"),
               req("3", "resources/subscribe", R"({"uri":"x"})"), req("4", "logging/setLevel")},
              {ok("0", R"({"protocolVersion":"2025-03-26","capabilities":{},)"
                       R"("serverInfo":{"name":"bare","version":"1"}})"),
               err("1", -32601, "method not found: tools/list"),
               err("2", -32601, "method not found: resources/list"),
               err("3", -32601, "method not found: resources/subscribe"),
               err("4", -32601, "method not found: logging/setLevel")},
              ""}});

  // Subscriptions declared but nothing registered: subscribe and unsubscribe answer {} for any
  // uri, and only a missing uri is rejected.
  Server subscribing("sub", "1", {WithResourceCapabilities(true, false)});
  runTranscripts(subscribing, {{"declared subscriptions answer {}",
                                {req("1", "resources/subscribe", R"({"uri":"test://a"})"),
                                 req("2", "resources/unsubscribe", R"({"uri":"test://a"})"),
                                 req("3", "resources/subscribe")},
                                {ok("1", "{}"), ok("2", "{}"),
                                 err("3", -32602, R"(invalid params: "uri" must be a string)")}}});
}

TEST(Envelope, IdsErrorsAndNotifications) {
  Fixture f;
  std::vector<Transcript> cases;
  // Each id must come back with its JSON type and digits intact, including integers past what a
  // double holds exactly, negatives, the empty string, and "7" kept apart from 7.
  for (std::string id : {"0", "9007199254740993", "-5", "18446744073709551615", R"("abc")",
                         R"("7")", "7", R"("")"}) {
    cases.push_back({"id " + id + " keeps its type and value", {req(id, "ping")}, {ok(id, "{}")}});
  }
  const std::string mustBeObject = "invalid request: a message must be a JSON object";
  const std::string badID = R"(invalid request: "id" must be a string or an integer)";
  // The broken line is exactly 33 bytes long, so the parse error points at byte 33, the end of
  // input; the next line must still be answered.
  cases.push_back(
      {"unparseable line, then the session goes on",
       {R"({"jsonrpc":"2.0","id":1,"method":)", req("2", "ping")},
       {errNoID(-32700, "parse error: invalid JSON at byte 33: incomplete JSON"), ok("2", "{}")}});
  // Valid JSON that is not an object is refused with no id, one error per line.
  cases.push_back({"values that are not messages",
                   {"42", R"("ping")", "null"},
                   {errNoID(-32600, mustBeObject), errNoID(-32600, mustBeObject),
                    errNoID(-32600, mustBeObject)}});
  // null, fractional, object and boolean ids cannot be echoed back, so the error carries no id at
  // all.
  cases.push_back({"unusable ids are not echoed",
                   {R"({"jsonrpc":"2.0","id":null,"method":"ping"})",
                    R"({"jsonrpc":"2.0","id":1.5,"method":"ping"})",
                    R"({"jsonrpc":"2.0","id":{"a":1},"method":"ping"})",
                    R"({"jsonrpc":"2.0","id":true,"method":"ping"})"},
                   {errNoID(-32600, badID), errNoID(-32600, badID), errNoID(-32600, badID),
                    errNoID(-32600, badID)}});
  // When the envelope is wrong but the id is usable, the error does echo the id.
  cases.push_back({"invalid envelopes with a usable id",
                   {R"({"id":1,"method":"ping"})", R"({"jsonrpc":"1.0","id":2,"method":"ping"})",
                    R"({"jsonrpc":"2.0","id":3,"method":7})", R"({"jsonrpc":"2.0","id":4})"},
                   {err("1", -32600, R"(invalid request: "jsonrpc" must be "2.0")"),
                    err("2", -32600, R"(invalid request: "jsonrpc" must be "2.0")"),
                    err("3", -32600, R"(invalid request: "method" must be a string)"),
                    err("4", -32600, R"(invalid request: "method" is missing)")}});
  // Both an array and null are refused as params, which shows the check does not depend on the
  // method.
  cases.push_back({"params that are not an object",
                   {req("1", "ping", "[1]"), req("2", "tools/list", "null")},
                   {err("1", -32602, "invalid params: params must be an object"),
                    err("2", -32602, "invalid params: params must be an object")}});
  cases.push_back({"unknown method",
                   {req("1", "prompts/list")},
                   {err("1", -32601, "method not found: prompts/list")}});
  // None of these lines may produce output: unknown notifications, cancellations with unusable
  // params or unknown ids, and responses that match no request of this side.
  cases.push_back(
      {"notifications and responses are never answered",
       {R"({"jsonrpc":"2.0","method":"notifications/unknown"})",
        R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":{"x":1}}})",
        R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":[1]})",
        R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":99}})",
        R"({"jsonrpc":"2.0","id":9,"result":{}})", R"({"jsonrpc":"2.0","id":9,"error":{}})"},
       {}});
  // An invalid byte inside the id string is replaced in the answer rather than making the line
  // unparseable, and the id is still echoed.
  cases.push_back({"invalid UTF-8 is repaired and the id survives",
                   {"{\"jsonrpc\":\"2.0\",\"id\":\"a\xff\",\"method\":\"ping\"}"},
                   {ok("\"a\xEF\xBF\xBD\"", "{}")}});
  // Escapes in the argument come back as the server writes them: control characters stay escaped,
  // the non-ASCII characters go out as raw UTF-8, and the last one is written escaped.
  cases.push_back(
      {"control characters and non-ASCII survive a round trip",
       {call("1", "echo", R"({"s":"tab\there\nnew\u0001 \u00fc\u20ac \ud83d\ude00 \u2028"})")},
       {ok("1", R"({"content":[{"type":"text","text":"tab\there\nnew\u0001 )"
                "\xC3\xBC\xE2\x82\xAC \xF0\x9F\x98\x80 \\u2028\"}]}")}});
  runTranscripts(f.srv, cases);
}

TEST(Envelope, BatchesFollowTheNegotiatedVersion) {
  Fixture f;
  // Batches exist only in 2025-03-26; any other version, or no version yet, refuses a whole array
  // with one id-less error.
  const std::string notPart =
      "invalid request: batches are not part of the negotiated protocol version";
  const std::string pingNote = R"({"jsonrpc":"2.0","method":"notifications/unknown"})";
  // In a 2025-03-26 batch the answers keep the request order, a notification adds no element, and
  // an element that is not an object gets an id-less error inside the array.
  runTranscripts(
      f.srv,
      {{"2025-03-26 answers with an array in order",
        {"[" + req("1", "ping") + "," + call("2", "echo", R"({"s":"x"})") + "," + pingNote +
         ",42]"},
        {"[" + ok("1", "{}") + "," + ok("2", text("x")) + "," +
         errNoID(-32600, "invalid request: a message must be a JSON object") + "]"},
        "2025-03-26"},
       {"2025-03-26 empty batch",
        {"[]"},
        {errNoID(-32600, "invalid request: empty batch")},
        "2025-03-26"},
       {"2025-03-26 notifications only: nothing", {"[" + pingNote + "]"}, {}, "2025-03-26"},
       {"2025-03-26 initialize must not be batched",
        {"[" + InitializeLine("2025-03-26") + "]"},
        {"[" + err("0", -32600, "invalid request: initialize must not be part of a batch") + "]"},
        "2025-03-26"},
       {"2025-06-18 has no batches",
        {"[" + req("1", "ping") + "]"},
        {errNoID(-32600, notPart)},
        "2025-06-18"},
       {"2024-11-05 has no batches",
        {"[" + req("1", "ping") + "]"},
        {errNoID(-32600, notPart)},
        "2024-11-05"},
       {"before initialize", {"[" + req("1", "ping") + "]"}, {errNoID(-32600, notPart)}, ""}});
}

TEST(Tools, ListShapeOrderAndChanges) {
  // listChanged is false here, so the changes below send no notification and the next line read is
  // the next answer.
  Server s("s", "1", {WithToolCapabilities(false)});
  auto h = [](const Context&, const CallToolRequest&) -> utilz::Result<CallToolResult> {
    return TextResult("");
  };
  // Registration order differs from the listed order: the list comes out in byte order of the
  // names, so Mid precedes alpha and zeta.
  s.AddTools({
      {{"zeta",
        "last",
        Schema(R"({"type":"object","properties":{"b":{"type":"number","maximum":1.5},)"
               R"("a":{"type":"integer","minimum":10}},"required":["b"]})"),
        {.readOnlyHint = true,
         .destructiveHint = false,
         .idempotentHint = true,
         .openWorldHint = false}},
       h},
      {{"alpha", "first", nullptr, {}}, h},
      {{"Mid",
        "capital letters sort first",
        Schema(R"({"type":"object"})"),
        {.title = "Middle", .destructiveHint = true}},
       h},
  });
  // Only the annotations that were set appear; alpha, given no schema and no annotations, is
  // listed with {"type":"object"} and no annotations member.
  const std::string mid =
      R"({"name":"Mid","description":"capital letters sort first","inputSchema":{"type":"object"},)"
      R"("annotations":{"title":"Middle","destructiveHint":true}})";
  const std::string zeta =
      R"({"name":"zeta","description":"last","inputSchema":{"type":"object","properties":)"
      R"({"b":{"type":"number","maximum":1.5},"a":{"type":"integer","minimum":10}},)"
      R"("required":["b"]},"annotations":{"readOnlyHint":true,"destructiveHint":false,)"
      R"("idempotentHint":true,"openWorldHint":false}})";
  Conn c(s);
  c.Initialize();
  c.Send(req("1", "tools/list"));
  EXPECT_EQ(
      c.ReadLine(),
      ok("1", R"({"tools":[)" + mid +
                  R"(,{"name":"alpha","description":"first","inputSchema":{"type":"object"}},)" +
                  zeta + "]}"));

  // Adding a tool under an existing name replaces it in place rather than adding a second entry.
  s.AddTool({"alpha", "replaced", Schema(R"({"type":"object","additionalProperties":false})")}, h);
  // Raw schema text goes out byte for byte; text that could break the stream does not.
  s.AddTool(
      {.name = "raw",
       .description = "text",
       .inputSchema = nullptr,
       .annotations = {},
       .inputSchemaJSON = R"({"type":"object","properties":{"n":{"maximum":1.0,"default":1e3}}})"},
      h);
  // This schema text contains a line feed, which would split the line, so the list shows the
  // parsed inputSchema instead of the raw text.
  s.AddTool({.name = "raw2",
             .description = "bad text",
             .inputSchema = Schema(R"({"type":"object"})"),
             .annotations = {},
             .inputSchemaJSON = "{\"type\":\n\"object\"}"},
            h);
  // Deleting a name never registered is ignored alongside the real deletion.
  s.DeleteTools({"zeta", "never-there"});
  c.Send(req("2", "tools/list", "{}"));
  EXPECT_EQ(c.ReadLine(),
            ok("2", R"({"tools":[)" + mid +
                        R"(,{"name":"alpha","description":"replaced","inputSchema":)"
                        R"({"type":"object","additionalProperties":false}},)"
                        R"({"name":"raw","description":"text","inputSchema":)"
                        R"({"type":"object","properties":{"n":{"maximum":1.0,"default":1e3}}}},)"
                        R"({"name":"raw2","description":"bad text","inputSchema":)"
                        R"({"type":"object"}}]})"));
  EXPECT_EQ(s.ToolNames(), (std::vector<std::string>{"Mid", "alpha", "raw", "raw2"}));

  // Lists are not paged: any cursor is unknown.
  c.Send(req("3", "tools/list", R"({"cursor":"abc"})"));
  EXPECT_EQ(c.ReadLine(), err("3", -32602, "invalid params: unknown cursor"));
  EXPECT_EQ(c.Finish(), std::vector<std::string>{});
}

// Protocol errors come back as JSON-RPC errors, handler failures as -32603, and results with
// isError as ordinary results.
TEST(Tools, CallOutcomes) {
  Fixture f;
  runTranscripts(
      f.srv,
      {{"missing arguments mean {}", {call("1", "echo")}, {ok("1", text("{}"))}},
       {"arguments are handed over",
        {call("1", "echo", R"({"n":1,"m":[true]})")},
        {ok("1", text(R"({"m":[true],"n":1})"))}},
       {"arguments must be an object",
        {call("1", "echo", "[1]"), call("2", "echo", R"("x")")},
        {err("1", -32602, R"(invalid params: "arguments" must be an object)"),
         err("2", -32602, R"(invalid params: "arguments" must be an object)")}},
       {"name must be a string",
        {req("1", "tools/call", "{}"), req("2", "tools/call", R"({"name":3})")},
        {err("1", -32602, R"(invalid params: "name" must be a string)"),
         err("2", -32602, R"(invalid params: "name" must be a string)")}},
       {"unknown tool is a protocol error",
        {call("1", "nope")},
        {err("1", -32602, R"(invalid params: tool "nope" not found)")}},
       {"a failure result stays a result",
        {call("1", "soft_fail")},
        {ok("1", text("it did not work", true))}},
       {"a handler's error value is an internal error",
        {call("1", "fail")},
        {err("1", -32603, "backend exploded")}},
       {"recovery turns an exception into an error and the session goes on",
        {call("1", "throw"), call("2", "echo", R"({"s":"still here"})")},
        {err("1", -32603, "panic recovered in throw tool handler: boom"),
         ok("2", text("still here"))},
        "2025-11-25",
        true},
       {"recovery of a non-standard exception",
        {call("1", "throw_int")},
        {err("1", -32603, "panic recovered in throw_int tool handler: unknown exception")}}});

  // Without WithRecovery the exception detail goes only to the error logger, and the client sees
  // the generic internal error.
  Fixture plain({WithToolCapabilities(true)});
  Conn c(plain.srv);
  c.Initialize();
  c.Send(call("1", "throw"));
  EXPECT_EQ(c.ReadLine(), err("1", -32603, "internal error"));
  EXPECT_EQ(c.Finish(), std::vector<std::string>{});
  EXPECT_EQ(c.Errors(),
            std::vector<std::string>{"Unhandled exception in throw tool handler: boom"});
}

TEST(Tools, AnswerLinesOverTheLimitBecomeAnErrorResult) {
  Fixture f;
  struct Case {
    std::string name;
    std::string id;
    std::string unit;
    size_t n;
    bool whole;
  };
  // The line of an answer with no text, so that rows can land on exact line lengths.
  const auto bare = [](std::string_view id) { return ok(id, text("")).size(); };
  // Rows at and one past the limit, plus two whose raw text is far below it: 4194304 quotes become
  // 8388608 bytes escaped, and 2097152 control bytes become six times as many.
  const std::vector<Case> cases = {
      {"a line of exactly the limit goes out whole", "1", "x", kMaxToolAnswerLine - bare("1"),
       true},
      {"a line one byte over is replaced", R"("big")", "x",
       kMaxToolAnswerLine - bare(R"("big")") + 1, false},
      // Texts well under the limit whose escaping takes the line over it.
      {"quotes double in the line", "3", "\"", kMaxToolAnswerLine / 2, false},
      {"control characters grow sixfold in the line", R"("ctl")", "\x01", 2 << 20, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string unit;
    utilz::AppendJSONString(unit, c.unit);
    Conn conn(f.srv);
    conn.Initialize();
    conn.Send(call(c.id, "repeat", utilz::Format(R"({"unit":%s,"n":%d})", unit, c.n)));
    std::string answer;
    for (size_t i = 0; i < c.n; ++i) answer.append(c.unit);
    const std::string whole = ok(c.id, text(answer));
    // The raw answer never exceeds the limit, so any replacement is caused by the line with
    // escaping, not the text itself.
    ASSERT_LE(answer.size(), kMaxToolAnswerLine);
    // Guards the row itself: checks the expected line really falls on the side of the limit the
    // row claims.
    ASSERT_EQ(whole.size() <= kMaxToolAnswerLine, c.whole) << whole.size();
    const auto got = conn.ReadLine();
    ASSERT_TRUE(got.has_value());
    if (c.whole) {
      EXPECT_TRUE(*got == whole) << got->size();  // not printed: 8 MiB
    } else {
      // The replacement answers the same id with isError and quotes the size of the line that
      // would have been sent, the line feed not counted.
      EXPECT_EQ(*got,
                ok(c.id, text(utilz::Format("the answer is %d bytes, more than the 8388608 bytes a "
                                            "host takes in one message, so it was not sent; ask "
                                            "for less, such as one object or a narrower request",
                                            whole.size()),
                              true)));
    }
    // The session goes on after either.
    conn.Send(call("9", "echo", R"({"s":"next"})"));
    EXPECT_EQ(conn.ReadLine(), ok("9", text("next")));
    EXPECT_EQ(conn.Finish(), std::vector<std::string>{});
  }
}

// A list_changed goes out only when tools declared listChanged and the client has sent
// initialized, once for each registration that actually changed the list.
TEST(Tools, ListChangedOnlyWhenDeclaredAndInitialized) {
  const std::string changed = R"({"jsonrpc":"2.0","method":"notifications/tools/list_changed"})";
  auto h = [](const Context&, const CallToolRequest&) -> utilz::Result<CallToolResult> {
    return TextResult("");
  };
  struct Case {
    std::string name;
    bool declared;
    bool initialized;
    std::function<void(Server&)> change;
    int want;
  };
  // Adding nothing and deleting names never registered change nothing and send nothing; a delete
  // followed by an add sends two notifications.
  const std::vector<Case> cases = {
      {"add", true, true, [&](Server& s) { s.AddTool({"new"}, h); }, 1},
      {"add of nothing", true, true, [&](Server& s) { s.AddTools({}); }, 0},
      {"delete of a registered tool", true, true, [](Server& s) { s.DeleteTools({"old"}); }, 1},
      {"delete of unknown names", true, true,
       [](Server& s) {
         s.DeleteTools({"x", "y"});
       },
       0},
      {"delete then add", true, true,
       [&](Server& s) {
         s.DeleteTools({"old"});
         s.AddTool({"new"}, h);
       },
       2},
      {"before initialized", true, false, [&](Server& s) { s.AddTool({"new"}, h); }, 0},
      {"not declared", false, true, [&](Server& s) { s.AddTool({"new"}, h); }, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Server s("s", "1", {WithToolCapabilities(c.declared)});
    s.AddTool({"old"}, h);
    Conn conn(s);
    conn.Send(InitializeLine());
    conn.ReadLine();
    if (c.initialized) conn.Send(kInitialized);
    // The drain makes sure the reader has processed initialized before the change, so a missing
    // notification is not merely a race.
    EXPECT_EQ(conn.DrainToFence(), std::vector<std::string>{});  // initialized is processed
    c.change(s);
    // Finish gathers whatever the registration sent; the count must match want exactly.
    EXPECT_EQ(conn.Finish(), std::vector<std::string>(c.want, changed));
  }
}

TEST(Calls, CancellationSuppressesTheResponse) {
  Fixture f;
  Conn c(f.srv);
  c.Initialize();
  // A numeric and a string id, each blocking a worker, so cancellation is matched on both id
  // types.
  c.Send(call("5", "block"));
  c.Send(call(R"("s")", "block"));
  f.gate.AwaitWaiting(2);
  // The reader stays free while tools run.
  c.Send(req("6", "ping"));
  // A ping answered while both calls are held shows the reader does not wait for workers.
  EXPECT_EQ(c.ReadLine(), ok("6", "{}"));
  c.Send(
      R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":5,"reason":"x"}})");
  c.Send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"s"}})");
  // The string "5" does not match the numeric id 5, and the call is already cancelled anyway: this
  // must add nothing.
  c.Send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"5"}})");
  // A cancelled call is not answered at all: both handlers end with an error, yet nothing is
  // written.
  EXPECT_EQ(c.Finish(), std::vector<std::string>{});
  // Both held calls saw their context end, so each block handler counted once.
  EXPECT_EQ(f.cancelled, 2);
}

TEST(Calls, EndOfServingCancelsAndWaitsForCalls) {
  Fixture f;
  Conn c(f.srv);
  c.Initialize();
  c.Send(call("1", "block"));
  c.Send(req("2", "resources/read", R"({"uri":"test://blocking/x"})"));
  f.gate.AwaitWaiting(2);
  // Ending the input closes the session, which cancels the held tool call and resource read;
  // unlike a client's cancellation, these do send their context canceled errors.
  auto rest = c.Finish();
  std::sort(rest.begin(), rest.end());
  EXPECT_EQ(rest, (std::vector<std::string>{err("1", -32603, "context canceled"),
                                            err("2", -32603, "context canceled")}));
  // Only the block tool counts; the blocking read fails without counting.
  EXPECT_EQ(f.cancelled, 1);
  EXPECT_TRUE(c.Wait().has_value());
}

TEST(Calls, ConcurrentResponsesStayWhole) {
  Fixture f;
  Conn c(f.srv);
  c.Initialize();
  // Each answer is larger than a pipe's capacity, so interleaved writes would show.
  const std::string big(100 * 1024, 'x');
  constexpr int kCalls = 24;
  std::string burst;
  for (int i = 0; i < kCalls; ++i) {
    burst += call(std::to_string(i), "echo", R"({"s":")" + big + "\"}") + "\n";
    burst += req(utilz::Format("\"p%d\"", i), "ping") + "\n";
  }
  // The burst is written on its own thread, since the server's answers fill the pipe until they
  // are read here and both sides would otherwise wait forever.
  std::thread writer([&] { c.Write(burst); });
  std::set<std::string> ids;
  for (const auto& line : c.ReadLines(2 * kCalls)) {
    auto v = utilz::ParseJSON(line);
    ASSERT_TRUE(v.has_value()) << line.substr(0, 200);
    ids.insert(utilz::WriteJSON(v->at("id")));
    // Only the calls carry integer ids; the pings use string ids p0 to p23 and are counted in the
    // set but not compared.
    if (v->at("id").is_int64()) {
      EXPECT_EQ(line, ok(utilz::WriteJSON(v->at("id")), text(big)));
    }
  }
  writer.join();
  // Forty-eight distinct ids: every request answered once, none lost or repeated.
  EXPECT_EQ(ids.size(), 2u * kCalls);
  EXPECT_EQ(c.Finish(), std::vector<std::string>{});
}

TEST(Calls, FullQueueRunsTheCallOnTheReader) {
  Fixture f;
  Conn c(f.srv);
  c.Initialize();
  // Five held calls occupy all kToolWorkers, then a hundred more fill the queue to kToolQueue.
  for (size_t i = 0; i < kToolWorkers; ++i) c.Send(call(std::to_string(i), "block"));
  f.gate.AwaitWaiting(kToolWorkers);
  std::string queued;
  for (size_t i = 0; i < kToolQueue; ++i) {
    queued += call(std::to_string(100 + i), "block") + "\n";
  }
  c.Write(queued);
  // The one call beyond the queue runs on the reader itself; since it is echo it answers at once,
  // ahead of every held call.
  c.Send(call(R"("overflow")", "echo", R"({"s":"inline"})"));
  EXPECT_EQ(c.ReadLine(), ok(R"("overflow")", text("inline")));
  // The overflow is reported once through the error logger.
  EXPECT_EQ(c.Errors(), std::vector<std::string>{"Tool call queue full, processing synchronously"});
  f.gate.Open();
  // Opening the gate lets all 105 held calls finish, the queued ones as workers free up.
  const auto released = c.ReadLines(kToolWorkers + kToolQueue);
  EXPECT_EQ(released.size(), kToolWorkers + kToolQueue);
  for (const auto& l : released) EXPECT_NE(l.find(text("released")), std::string::npos) << l;
  EXPECT_EQ(c.Finish(), std::vector<std::string>{});
}

TEST(Resources, ListsAndReads) {
  Fixture f;
  runTranscripts(
      f.srv,
      {{"lists keep registration order and leave empty members out",
        {req("1", "resources/list"), req("2", "resources/templates/list", "{}"),
         req("3", "resources/list", R"({"cursor":"x"})")},
        {ok("1", R"({"resources":[{"uri":"test://a","name":"A","description":"first",)"
                 R"("mimeType":"text/plain"},{"uri":"test://b","name":"B"}]})"),
         ok("2", R"({"resourceTemplates":[{"uriTemplate":"test://items/{id}","name":"Item",)"
                 R"("mimeType":"application/json"},)"
                 R"({"uriTemplate":"test://blocking/{x}","name":"Blocking"}]})"),
         err("3", -32602, "invalid params: unknown cursor")}},
       {"fixed resource",
        {req("1", "resources/read", R"({"uri":"test://a"})")},
        {ok("1", R"({"contents":[{"uri":"test://a","mimeType":"text/plain","text":"alpha"}]})")}},
       {"template hands over decoded variables",
        {req("1", "resources/read", R"({"uri":"test://items/User%20Group"})")},
        {ok("1",
            R"({"contents":[{"uri":"test://items/User%20Group","text":"item:User Group"}]})")}},
       {"handler error",
        {req("1", "resources/read", R"({"uri":"test://b"})")},
        {err("1", -32603, "b is gone")}},
       {"unknown uri",
        {req("1", "resources/read", R"({"uri":"test://items/a/b"})"),
         req("2", "resources/read", R"({"uri":"other://a"})")},
        {R"({"jsonrpc":"2.0","id":1,"error":{"code":-32002,"message":"Resource not found",)"
         R"("data":{"uri":"test://items/a/b"}}})",
         R"({"jsonrpc":"2.0","id":2,"error":{"code":-32002,"message":"Resource not found",)"
         R"("data":{"uri":"other://a"}}})"}},
       {"uri must be a string",
        {req("1", "resources/read", "{}")},
        {err("1", -32602, R"(invalid params: "uri" must be a string)")}}});
}

TEST(Resources, ReadDoesNotBlockTheReader) {
  Fixture f;
  Conn c(f.srv);
  c.Initialize();
  // The first read is held at the gate on its own task, and the second, to a fixed resource, must
  // be answered meanwhile.
  c.Send(req("1", "resources/read", R"({"uri":"test://blocking/q"})"));
  f.gate.AwaitWaiting(1);
  c.Send(req("2", "resources/read", R"({"uri":"test://a"})"));
  EXPECT_NE(c.ReadLine()->find(R"("id":2)"), std::string::npos);
  // Cancelling the held read suppresses its answer, so nothing is left for Finish.
  c.Send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})");
  EXPECT_EQ(c.Finish(), std::vector<std::string>{});
}

// Requests of this side to the client, through the ClientPeer a handler gets: `ask`
// sends elicitation/create with its arguments as params and shows what came back.
struct AskFixture {
  std::vector<ClientInfo> seen;
  Server srv{"test-server",
             "9.9.9",
             {WithToolCapabilities(true), WithInstructions("configured"),
              WithInitializeHook([this](const ClientInfo& c) -> std::optional<std::string> {
                seen.push_back(c);
                if (c.formElicitation) return "ask the person";
                return std::nullopt;
              })}};
  AskFixture() {
    const auto schema = Schema(R"({"type":"object"})");
    srv.AddTools({
        {{"ask", "", schema},
         [](const Context& ctx, const CallToolRequest& r) -> utilz::Result<CallToolResult> {
           // Asks only when the session has a peer and the client can be asked, else answers a
           // failure result instead of sending a request.
           if (r.client == nullptr || !r.client->CanElicit()) return TextResult("cannot ask", true);
           // Blocks this worker up to 5 s for the client's answer, which the reader delivers; the
           // last argument is the progress text given to the request.
           auto got = r.client->Request(ctx, "elicitation/create", utilz::WriteJSON(r.arguments),
                                        5s, "waiting for the person");
           // A refusal by the client or a timeout becomes an isError result with the error text,
           // not a protocol error.
           if (!got) return TextResult(got.error().Text(), true);
           return TextResult(utilz::WriteJSON(*got));
         }},
        {{"can_ask", "", schema},
         [](const Context&, const CallToolRequest& r) -> utilz::Result<CallToolResult> {
           // Reports what the session decided about this client, so the table can check every
           // combination without a round trip.
           return TextResult(r.client && r.client->CanElicit() ? "yes" : "no");
         }},
    });
  }
};

std::string initWith(std::string_view version, std::string_view capabilities) {
  // Like InitializeLine but with chosen client capabilities; the id is always 0.
  return req("0", "initialize",
             utilz::Format(R"({"protocolVersion":"%s","capabilities":%s,)"
                           R"("clientInfo":{"name":"t","version":"0"}})",
                           version, capabilities));
}

// The first request this side sends on a session: id 1, params exactly the ask tool's arguments.
constexpr std::string_view kAsk =
    R"({"jsonrpc":"2.0","id":1,"method":"elicitation/create","params":{"message":"ok?"}})";

TEST(ClientRequests, WhoMayBeAskedAndWhatTheyAreTold) {
  struct Case {
    std::string name, version, capabilities;
    bool initialized;
    std::string want;  // can_ask's answer
    std::string instructions;
  };
  // Only a form-capable client on a version that has elicitation, after initialized, may be asked;
  // an empty elicitation object means form, url alone does not, and 2025-03-26 ignores it.
  const std::vector<Case> cases = {
      {"no capability", "2025-11-25", "{}", true, "no", "configured"},
      {"form by the empty object", "2025-06-18", R"({"elicitation":{}})", true, "yes",
       "ask the person"},
      {"form by name", "2025-11-25", R"({"elicitation":{"form":{},"url":{}}})", true, "yes",
       "ask the person"},
      {"url mode only", "2025-11-25", R"({"elicitation":{"url":{}}})", true, "no", "configured"},
      {"a version before elicitation", "2025-03-26", R"({"elicitation":{}})", true, "no",
       "configured"},
      {"not yet initialized", "2025-11-25", R"({"elicitation":{}})", false, "no", "ask the person"},
  };
  // The hook sees the client already at initialize, so the uninitialized row still gets the
  // changed instructions even though can_ask says no.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AskFixture f;
    Conn conn(f.srv);
    conn.Send(initWith(c.version, c.capabilities));
    auto init = utilz::ParseJSON(*conn.ReadLine());
    ASSERT_TRUE(init.has_value());
    EXPECT_EQ(init->at("result").at("instructions").as_string(), c.instructions);
    if (c.initialized) conn.Send(kInitialized);
    conn.Send(call("1", "can_ask"));
    EXPECT_EQ(conn.ReadLine(), ok("1", text(c.want)));
    EXPECT_EQ(conn.Finish(), std::vector<std::string>{});
    ASSERT_EQ(f.seen.size(), 1u);
    // The hook is called once per session with the version that was negotiated.
    EXPECT_EQ(f.seen[0].protocolVersion, c.version);
  }
}

TEST(ClientRequests, RoundTripsAndWhatTheClientMaySendBack) {
  const std::string cancelCall =
      R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"c"}})";
  const std::string cancelAsk =
      R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1,)"
      R"("reason":"context canceled"}})";
  struct Case {
    std::string name;
    std::vector<std::string> after;  // the client's lines once the request came
    std::vector<std::string> want;   // the server's lines after the request
  };
  // A client error becomes an isError result naming the method and code; unrelated answers,
  // including one whose id is the string "1", are dropped while the worker waits.
  const std::vector<Case> cases = {
      {"accepted",
       {R"({"jsonrpc":"2.0","id":1,"result":{"action":"accept","content":{"approve":true}}})"},
       {ok("\"c\"", text(R"({"action":"accept","content":{"approve":true}})"))}},
      {"refused by the client",
       {R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"Method not found"}})"},
       {ok("\"c\"",
           text("the client answered elicitation/create with error -32601: Method not found",
                true))}},
      {"other messages are served while the person thinks; strangers' answers are dropped",
       {req("2", "ping"), R"({"jsonrpc":"2.0","id":7,"result":{}})",
        R"({"jsonrpc":"2.0","id":"1","result":{}})", call("3", "can_ask"),
        R"({"jsonrpc":"2.0","id":1,"result":{"action":"decline"}})"},
       {ok("2", "{}"), ok("3", text("yes")), ok("\"c\"", text(R"({"action":"decline"})"))}},
      {"the call is cancelled: the request is cancelled and the call not answered",
       {cancelCall, std::string(kFence)},
       {cancelAsk, std::string(kFenceAnswer)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AskFixture f;
    Conn conn(f.srv);
    conn.Send(initWith("2025-11-25", R"({"elicitation":{}})"));
    conn.ReadLine();
    conn.Send(kInitialized);
    conn.Send(call("\"c\"", "ask", R"({"message":"ok?"})"));
    EXPECT_EQ(conn.ReadLine(), std::string(kAsk));
    for (const auto& l : c.after) conn.Send(l);
    auto got = conn.ReadLines(c.want.size());
    // The cancellation and the fence's answer race; only their order among themselves
    // is fixed by the test's own sends.
    std::sort(got.begin(), got.end());
    auto want = c.want;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
    // However the request ended, an answer to it now belongs to nobody.
    conn.Send(R"({"jsonrpc":"2.0","id":1,"result":{"action":"accept"}})");
    EXPECT_EQ(conn.DrainToFence(), std::vector<std::string>{});
    EXPECT_EQ(conn.Finish(), std::vector<std::string>{});
  }
}

TEST(ClientRequests, EndOfInputWhileWaitingCancelsTheRequest) {
  AskFixture f;
  Conn conn(f.srv);
  conn.Send(initWith("2025-11-25", R"({"elicitation":{}})"));
  conn.ReadLine();
  conn.Send(kInitialized);
  conn.Send(call("1", "ask", R"({"message":"ok?"})"));
  EXPECT_EQ(conn.ReadLine(), std::string(kAsk));
  // Ending the input while a worker waits on the client cancels the request first, before any
  // answer for the call.
  const auto rest = conn.Finish();
  ASSERT_FALSE(rest.empty());
  EXPECT_EQ(rest[0],
            R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1,)"
            R"("reason":"context canceled"}})");
  EXPECT_TRUE(conn.Wait().has_value());
}

}  // namespace
}  // namespace mcp

namespace mcp {
namespace {

// Sessions of a listener: decoded messages in, replies and routed lines out, the work on
// one pool that several sessions share.
class Captured final : public Output {
 public:
  utilz::Status Write(std::string line, std::string_view about) override {
    std::lock_guard lock(mu_);
    // about is written before each line, so a line of the session itself, with empty about, begins
    // with a single space.
    lines_.push_back(std::string(about) + " " + line);
    cv_.notify_all();
    return {};
  }
  void Reply(std::optional<std::string> r) {
    std::lock_guard lock(mu_);
    lines_.push_back("reply " + r.value_or("<none>"));
    cv_.notify_all();
  }
  // The next `n` lines (in any order), waiting at most 10 s.
  std::vector<std::string> Take(size_t n) {
    std::unique_lock lock(mu_);
    // Waits until at least n lines have come or 10 s pass, then takes them all, so a test sees
    // extra lines and, after a timeout, fewer.
    cv_.wait_for(lock, 10s, [&] { return lines_.size() >= n; });
    // Sorted, because workers of a shared pool finish in any order.
    auto out = std::exchange(lines_, {});
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
};

struct SharedSession {
  Captured out;
  Session session;
  // No stop pipe and a logger that drops everything; all work goes to the given pool, limited to
  // maxInFlight per session.
  SharedSession(Server& srv, WorkerPool& pool, size_t maxInFlight)
      : session(
            srv, Context::Background(), out, nullptr, [](std::string_view) {},
            Shared{.pool = &pool, .maxInFlight = maxInFlight}) {}
  void Send(std::string_view line) {
    // Every message is parsed up front and answered through Reply, as a transport with a channel
    // per request would do.
    session.Handle(*utilz::ParseJSON(line), [this](std::optional<std::string> r) { out.Reply(r); });
  }
  void Initialize() {
    Send(InitializeLine());
    out.Take(1);
    Send(kInitialized);
    // Notifications still get exactly one reply call, with no text, which must be taken before the
    // next test step.
    out.Take(1);  // the notification's empty reply
  }
};

TEST(SharedPool, FullMeansBusyNeverTheReader) {
  Fixture f;
  // One worker and one queue place for both sessions together.
  WorkerPool pool(1, 1);
  SharedSession a(f.srv, pool, 16), b(f.srv, pool, 16);
  a.Initialize();
  b.Initialize();
  // a's first call takes the one worker, its second the one place in the queue: b's call
  // is refused, not run on this thread.
  a.Send(call("1", "block"));
  f.gate.AwaitWaiting(1);
  a.Send(call("2", "block"));
  // With the pool full, b's call is refused with kBusy rather than run on the thread that handed
  // it over.
  b.Send(call("3", "echo", R"({"s":"hi"})"));
  const std::string busy =
      "reply " + err("3", kBusy, "the server is busy: too many requests in flight; try again");
  EXPECT_EQ(b.out.Take(1), std::vector<std::string>{busy});
  f.gate.Open();
  EXPECT_EQ(a.out.Take(2), (std::vector<std::string>{"reply " + ok("1", text("released")),
                                                     "reply " + ok("2", text("released"))}));
}

// maxInFlight is 2 while the pool has four workers: the session's own share runs out first.
TEST(SharedPool, ASessionsShareIsBoundedAndClosingWaitsItOut) {
  Fixture f;
  WorkerPool pool(4, 16);
  auto s = std::make_unique<SharedSession>(f.srv, pool, 2);
  s->Initialize();
  // A tool call and a resource read both count toward the share.
  s->Send(call("1", "block"));
  s->Send(req("2", "resources/read", R"({"uri":"test://blocking/x"})"));
  f.gate.AwaitWaiting(2);
  // Third in flight, so refused with kBusy although the pool has room.
  s->Send(call("3", "echo", R"({"s":"hi"})"));
  EXPECT_EQ(s->out.Take(1), std::vector<std::string>{
                                "reply " + err("3", kBusy,
                                               "the server is busy: too many requests in flight; "
                                               "try again")});
  // A list change goes straight to the output, as a line of the session itself.
  f.srv.AddTool({"added", "", Schema(R"({"type":"object"})")}, nullptr);
  EXPECT_EQ(s->out.Take(1),
            std::vector<std::string>{
                R"( {"jsonrpc":"2.0","method":"notifications/tools/list_changed"})"});
  // Closing cancels both and returns once they are done.
  s->session.Close();
  EXPECT_EQ(f.cancelled, 1);
  // The cancelled jobs still reply with context canceled, as they do at the end of a line channel.
  EXPECT_EQ(s->out.Take(2),
            (std::vector<std::string>{"reply " + err("1", -32603, "context canceled"),
                                      "reply " + err("2", -32603, "context canceled")}));
}

}  // namespace
}  // namespace mcp
