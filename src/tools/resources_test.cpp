/*
 * Drives the resources and the schema tool end to end, through a real MCP server and test
 * connection, against a scripted fake transport. Console answers the description route from one
 * status and body pair and every other route from another. It logs each route with whether a token
 * went out, and tests read and clear that log to check which requests a read made. Host registers
 * the resources for a plane, initializes the connection and sends numbered JSON-RPC requests,
 * parsing one line per answer.
 */
#include "tools/resources.h"

#include <gtest/gtest.h>

#include <mutex>

#include "mcp/testing.h"
#include "spec/spec.h"
#include "testsupport/fake_transport.h"
#include "utilz/format.h"
#include "utilz/json.h"

namespace tools {
namespace {

using namespace std::chrono_literals;
namespace json = boost::json;

// A console answering the description and the event catalog as the test sets, and
// recording each request's route and whether it carried the token.
struct Console {
  // The script runs on the server's request path while the test reads the log, so both sides take
  // mu. The test changes the answer pairs only between reads, when no request is in flight.
  Console() {
    fake->SetScript([this](const testsupport::Sent& s) {
      std::lock_guard lock(mu);
      seen.push_back(s.route + (s.noAuth ? " no-token" : " token"));
      // Only the exact route "/openapi.json" gets the description pair; any other route, such as
      // either plane's catalog, gets the events pair.
      const auto& [status, body] = s.route == "/openapi.json" ? openapi : events;
      return testsupport::Answer{status, {}, body};
    });
  }
  std::vector<std::string> requests() {
    std::lock_guard lock(mu);
    // Returns the log and leaves it empty, so each check sees only the requests made since the
    // previous one.
    return std::exchange(seen, {});
  }

  std::shared_ptr<testsupport::FakeTransport> fake = std::make_shared<testsupport::FakeTransport>();
  std::mutex mu;
  // The description route starts at 404, so by default a read falls back to the pinned copy.
  std::pair<int, std::string> openapi{404, R"({"message":"not found"})"};
  std::pair<int, std::string> events{200, R"({"events":[{"id":1001}]})"};
  std::vector<std::string> seen;
};

// The program's resources over the real MCP layer, for one plane and one console URL.
struct Host {
  // Resources are registered before the connection is made and initialized, so every list request
  // sees all of them.
  Host(std::shared_ptr<const client::Transport> transport, const std::string& plane) {
    RegisterResources(srv, std::move(transport), plane);
    conn = std::make_unique<mcp::testing::Conn>(srv);
    conn->Initialize();
  }
  // The answer to one request, parsed.
  json::object ask(std::string_view method, std::string_view params) {
    // Each request gets the next id, starting at 1, and its reply is expected as the next line.
    // Parsing uses value(), so a reply that is not JSON throws instead of yielding an empty
    // object.
    conn->Send(utilz::Format(R"({"jsonrpc":"2.0","id":%d,"method":"%s","params":%s})", ++id, method,
                             params));
    auto line = conn->ReadLine();
    EXPECT_TRUE(line.has_value());
    return line ? utilz::ParseJSON(*line).value().as_object() : json::object{};
  }
  json::object read(std::string_view uri) {
    json::object params{{"uri", uri}};
    return ask("resources/read", json::serialize(params));
  }
  // The one content item of a successful read.
  json::object item(std::string_view uri) {
    json::object answer = read(uri);
    EXPECT_TRUE(answer.contains("result")) << json::serialize(answer);
    if (!answer.contains("result")) return {};
    const auto& contents = answer["result"].at("contents").as_array();
    EXPECT_EQ(contents.size(), 1u);
    return contents.at(0).as_object();
  }
  std::string text(std::string_view uri) {
    json::object it = item(uri);
    return it.contains("text") ? std::string(it["text"].as_string()) : std::string("<none>");
  }
  std::string errorText(std::string_view uri) {
    json::object answer = read(uri);
    EXPECT_TRUE(answer.contains("error")) << json::serialize(answer);
    if (!answer.contains("error")) return {};
    return std::string(answer["error"].at("message").as_string());
  }

  mcp::Server srv{"t", "1", {mcp::WithResourceCapabilities(false, false)}};
  std::unique_ptr<mcp::testing::Conn> conn;
  int id = 0;
};

// The four fixed resources must come back in registration order with their exact descriptions. The
// schema URI appears only as a template, and neither registering nor listing reaches the console.
TEST(Resources, AreListedInOrderWithTheirNamesAndTypes) {
  Console console;
  Host host(console.fake, "adm");
  const json::object list = host.ask("resources/list", "{}");
  const struct {
    const char* uri;
    const char* name;
    const char* mime;
    const char* descriptionStart;
  } want[] = {
      {"brimvale://openapi", "OpenAPI specification", "application/json",
       "The OpenAPI 3.0 specification of the management API: the one the server serves when it "
       "is enabled, otherwise the copy this adapter was built with"},
      {"brimvale://events", "Log event catalog", "application/json",
       "The registry of log event IDs with their blocks, levels, fields and sources, as the "
       "server reports it"},
      {"brimvale://reason-codes", "Reason codes", "text/markdown",
       "Every stable reason code a refusal of the management API can carry, with its default "
       "text and parameters"},
      {"brimvale://manual", "Manual index", "text/markdown",
       "Where the manual documents the management API, tokens, safe writes, webhooks and this "
       "adapter"},
  };
  const auto& got = list.at("result").at("resources").as_array();
  ASSERT_EQ(got.size(), std::size(want));
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].at("uri").as_string(), want[i].uri);
    EXPECT_EQ(got[i].at("name").as_string(), want[i].name);
    EXPECT_EQ(got[i].at("mimeType").as_string(), want[i].mime);
    EXPECT_EQ(got[i].at("description").as_string(), want[i].descriptionStart);
  }
  const json::object templates = host.ask("resources/templates/list", "{}");
  const auto& t = templates.at("result").at("resourceTemplates").as_array();
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].at("uriTemplate").as_string(), "brimvale://schema/{name}");
  EXPECT_EQ(t[0].at("name").as_string(), "Object schema");
  EXPECT_EQ(t[0].at("mimeType").as_string(), "application/json");
  EXPECT_EQ(t[0].at("description").as_string(),
            "The full JSON schema of one object of the management API, such as "
            "brimvale://schema/User; the tool input schemas name it where they summarize a "
            "nested object");
  EXPECT_TRUE(console.requests().empty()) << "registration makes no request";
}

// One host serves every case; only the console's answer changes between reads.
TEST(Resources, TheDescriptionIsTheServedOneOrThePinnedCopy) {
  Console console;
  Host host(console.fake, "adm");
  const struct {
    const char* name;
    int status;
    std::string body;
    std::string want;
  } cases[] = {
      // Served bytes are passed on as they are, even when they are no description at all.
      {"served", 200, "{\"openapi\": \"3.0.3\",  \"info\": {}}\n",
       "{\"openapi\": \"3.0.3\",  \"info\": {}}\n"},
      {"served, not JSON", 200, "not json", "not json"},
      {"serveOpenApi off", 404, "{}", std::string(spec::PinnedJSON())},
      {"server error", 503, "", std::string(spec::PinnedJSON())},
  };
  // Each read makes exactly one request to /openapi.json without the token, so nothing is cached.
  // Both 404 and 503 yield the pinned copy, which shows that an error status takes the fallback
  // path just as a refused connection does.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    console.openapi = {c.status, c.body};
    json::object it = host.item("brimvale://openapi");
    EXPECT_EQ(it["uri"].as_string(), "brimvale://openapi");
    EXPECT_EQ(it["mimeType"].as_string(), "application/json");
    EXPECT_TRUE(it["text"].as_string() == c.want);
    EXPECT_EQ(console.requests(), std::vector<std::string>{"/openapi.json no-token"});
  }

  // No console at all: the pinned copy, silently.
  Host lost(std::make_shared<testsupport::FakeTransport>([](const testsupport::Sent&) {
              // A transport error that carries no status is the other way to reach the pinned
              // copy.
              return testsupport::Answer{.transportError = "connection refused"};
            }),
            "adm");
  EXPECT_TRUE(lost.text("brimvale://openapi") == spec::PinnedJSON());
}

TEST(Resources, TheEventCatalogComesFromThePlaneWithTheToken) {
  Console console;
  // The console is shared across hosts; each plane gets its own catalog route, and that request
  // carries the token, unlike the description.
  for (const char* plane : {"adm", "sa"}) {
    SCOPED_TRACE(plane);
    Host host(console.fake, plane);
    json::object it = host.item("brimvale://events");
    EXPECT_EQ(it["uri"].as_string(), "brimvale://events");
    EXPECT_EQ(it["text"].as_string(), console.events.second);
    EXPECT_EQ(console.requests(),
              std::vector<std::string>{utilz::Format("/%s/events/catalog token", plane)});
  }

  Host host(console.fake, "adm");
  // A refusal surfaces as a JSON-RPC error whose message includes the status, because the catalog
  // has no fallback.
  console.events = {403, R"({"message":"Forbidden","messageCode":"webrest.forbidden"})"};
  const std::string refused = host.errorText("brimvale://events");
  EXPECT_NE(refused.find("403"), std::string::npos) << refused;
}

TEST(Resources, TheReasonCodesAndTheManualAreCompiledIn) {
  Console console;
  Host host(console.fake, "adm");
  json::object codes = host.item("brimvale://reason-codes");
  EXPECT_EQ(codes["mimeType"].as_string(), "text/markdown");
  const std::string page(codes["text"].as_string());
  EXPECT_TRUE(page == ReasonCodePage());
  // The reason-code page begins with front matter ahead of its level-one heading.
  EXPECT_TRUE(page.starts_with("---\ntitle: Reason codes\n")) << page.substr(0, 40);
  EXPECT_NE(page.find("\n# Reason codes\n"), std::string::npos);

  const std::string manual = host.text("brimvale://manual");
  EXPECT_EQ(manual, manualIndex());
  std::vector<std::string> lines;
  // Splits on line feeds and asserts that each line ends with one, so a missing final line feed
  // fails here.
  for (size_t at = 0; at < manual.size();) {
    const size_t nl = manual.find('\n', at);
    ASSERT_NE(nl, std::string::npos) << "every line ends with a line feed";
    lines.push_back(manual.substr(at, nl - at));
    at = nl + 1;
  }
  // A heading, a blank line and one line for each of the ten manual pages; the first and last link
  // lines check the first and last table entries with the manual base before each path.
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(lines[0], "# Brimvale Server manual, pages for agents");
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2],
            "- [Automation and AI agents](https://docs.brimvale.example/v8/docs/automation/): "
            "the chapter: the three verbs, the planes, the security model");
  EXPECT_EQ(lines[11],
            "- [Log events](https://docs.brimvale.example/v8/docs/general/logevents.html): the "
            "numeric log event registry with every field");
  EXPECT_TRUE(console.requests().empty());
}

TEST(Resources, SchemasAreIndentedSortedAndEscaped) {
  Console console;
  Host host(console.fake, "adm");
  const spec::Document& doc = *spec::Load().value();

  json::object secret = host.item("brimvale://schema/Secret");
  EXPECT_EQ(secret["uri"].as_string(), "brimvale://schema/Secret");
  EXPECT_EQ(secret["mimeType"].as_string(), "application/json");
  const std::string text(secret["text"].as_string());
  EXPECT_EQ(text, utilz::WriteJSON(*doc.Schema("Secret"),
                                   {.sortKeys = true, .escapeHTML = true, .indent = 2}));
  // A two-space indent, no trailing newline, and sorted keys that put "properties" before "type".
  EXPECT_TRUE(text.starts_with("{\n  \"")) << text.substr(0, 20);
  EXPECT_FALSE(text.ends_with("\n"));
  EXPECT_LT(text.find("\"properties\""), text.find("\"type\""));

  // The Branding schema contains markup; with HTML escaping no raw '<' appears, yet the text still
  // parses back to the same schema value.
  const std::string branding = host.text("brimvale://schema/Branding");
  EXPECT_NE(branding.find("\\u003cb\\u003e"), std::string::npos);
  EXPECT_EQ(branding.find('<'), std::string::npos);
  EXPECT_EQ(utilz::ParseJSON(branding, {.numbersAsDoubles = true}).value(),
            json::value(*doc.Schema("Branding")));
}

TEST(Resources, AnUnknownSchemaIsNamedWithEveryKnownOne) {
  Console console;
  Host host(console.fake, "adm");
  const spec::Document& doc = *spec::Load().value();
  std::string all;
  // Joins the names with ", " in the same way the error message does.
  for (const auto& n : doc.SchemaNames()) all += (all.empty() ? "" : ", ") + n;
  ASSERT_EQ(doc.SchemaNames().size(), 271u);

  // The name as written, never unescaped.
  const struct {
    const char* uri;
    const char* quoted;
  } cases[] = {
      {"brimvale://schema/Nope", R"("Nope")"},
      {"brimvale://schema/User%20Group", R"("User%20Group")"},
      {"brimvale://schema/a\"b", R"("a\"b")"},
  };
  // The %20 stays as written, and the quote inside the name comes back escaped by the %q quoting
  // of the message.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(host.errorText(c.uri),
              utilz::Format("no schema named %s; known schemas: %s", c.quoted, all));
  }
}

// The schema reader tool answers with the resource's text, so a model that cannot read
// resources gets exactly what one that can would; a wrong name points at close ones.
TEST(ObjectSchemaTool, AnswersAsTheResourceDoes) {
  Console console;
  Host host(console.fake, "adm");
  const mcp::ServerTool tool = ObjectSchemaTool();
  EXPECT_EQ(tool.tool.name, "get_object_schema");
  // Calls the handler directly with a background context, without the MCP connection. value()
  // would throw on a failed Result, but this handler never returns one.
  auto call = [&](json::object args) {
    return tool.handler(utilz::Context::Background(), {"get_object_schema", std::move(args)})
        .value();
  };
  struct Case {
    std::string name;
    json::object args;
    bool isError;
    std::string want;  // the whole text, or for errors its start
  };
  // The success case must match the resource's text byte for byte. The error cases check only the
  // start of the text, since the close-name list can continue. "secret" folds to an exact match,
  // so Secret ranks 0 and leads.
  const Case cases[] = {
      {"a schema", {{"name", "Secret"}}, false, host.text("brimvale://schema/Secret")},
      {"wrong case: the right name comes first",
       {{"name", "secret"}},
       true,
       "no schema named \"secret\"; close names: Secret, "},
      {"a part of names",
       {{"name", "UserAut"}},
       true,
       "no schema named \"UserAut\"; close names: UserAuth"},
      {"no name",
       {},
       true,
       "the argument name is required: the name of an object schema, such as User"},
      {"not a string",
       {{"name", 3}},
       true,
       "the argument name is required: the name of an object schema, such as User"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const mcp::CallToolResult r = call(c.args);
    EXPECT_EQ(r.isError, c.isError);
    ASSERT_EQ(r.content.size(), 1u);
    if (c.isError) {
      EXPECT_TRUE(r.content[0].text.starts_with(c.want)) << r.content[0].text;
    } else {
      EXPECT_EQ(r.content[0].text, c.want);
    }
  }
  // "xyzzy" neither holds nor is held by any name, yet every name still ranks 2 with some
  // distance, so five come back whenever the description has at least five schemas.
  EXPECT_EQ(closeSchemaNames("xyzzy", 5).size(), 5u);  // always a few to try
}

}  // namespace
}  // namespace tools
