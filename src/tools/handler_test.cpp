#include "tools/handler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

#include "loglib/loglib.h"
#include "loglib/options.h"
#include "loglib/writers.h"
#include "testsupport/tls.h"
#include "tools/registry.h"
#include "tools/result.h"
#include "utilz/json.h"
#include "utilz/times.h"

namespace tools {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using tooldef::ToolDef;

json::object args(std::string_view text) {
  return utilz::ParseJSON(text)->as_object();
}

TEST(ScalarString, Texts) {
  struct Case {
    std::string name;
    json::value in;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"true", true, "true"},
      {"false", false, "false"},
      {"integer", 7, "7"},
      {"negative integer", -12, "-12"},
      {"fraction", 7.5, "7.5"},
      {"whole double", 7.0, "7"},
      {"negative zero", -0.0, "0"},
      {"shortest round trip", 0.1 + 0.2, "0.30000000000000004"},
      {"large whole double in plain notation", 1e21, "1000000000000000000000"},
      {"small double in plain notation", 1e-7, "0.0000001"},
      {"shortest digits padded, not the exact value", 1e23, "100000000000000000000000"},
      {"negative small fraction", -1.25e-5, "-0.0000125"},
      {"fraction above one", 123.456, "123.456"},
      {"fraction below one", 0.5, "0.5"},
      {"2^63 does not fit int64", 9223372036854775808.0, "9223372036854776000"},
      {"-2^63 fits int64", -9223372036854775808.0, "-9223372036854775808"},
      {"largest int64", json::value(int64_t{9223372036854775807}), "9223372036854775807"},
      {"unsigned beyond int64 as its double", json::value(uint64_t{18446744073709551615u}),
       "18446744073709552000"},
      {"string as it is", " a b ", " a b "},
      {"null", nullptr, "null"},
      {"list", json::array{1, "x"}, R"([1,"x"])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(scalarString(c.in), c.want);
  }
}

TEST(FillTemplate, RoutesAndErrors) {
  struct Case {
    std::string name;
    std::string tmpl;
    std::string args;
    std::string want;
    std::string wantErr;
  };
  const std::vector<Case> cases = {
      {"integer", "/adm/notifications/{id}/ack", R"({"id":7})", "/adm/notifications/7/ack", ""},
      {"fraction", "/adm/notifications/{id}/ack", R"({"id":7.5})", "/adm/notifications/7.5/ack",
       ""},
      {"boolean", "/adm/notifications/{id}/ack", R"({"id":true})", "/adm/notifications/true/ack",
       ""},
      {"slash and blank encoded", "/adm/users/{id}", R"({"id":"a/b c"})", "/adm/users/a%2Fb%20c",
       ""},
      {"sub-delimiters kept", "/adm/users/{id}", R"({"id":"x:y=z+1"})", "/adm/users/x:y=z+1", ""},
      {"kept set", "/a/{id}", R"({"id":"Az09-_.~$&+:=@"})", "/a/Az09-_.~$&+:=@", ""},
      {"others encoded upper case", "/a/{id}", R"({"id":"%;,?#é"})", "/a/%25%3B%2C%3F%23%C3%A9",
       ""},
      {"trimmed", "/a/{id}", R"({"id":"  u1\t"})", "/a/u1", ""},
      {"three dots are a name", "/a/{id}", R"({"id":"..."})", "/a/...", ""},
      {"two placeholders", "/sa/sites/{site}/nodes/{node}", R"({"site":"s1","node":2,"x":1})",
       "/sa/sites/s1/nodes/2", ""},
      {"empty braces are text", "/a/{}/{id}", R"({"id":1})", "/a/{}/1", ""},
      {"name not trimmed", "/a/{ id }", R"({" id ":"v","id":"w"})", "/a/v", ""},
      {"no placeholders", "/adm/users", R"({})", "/adm/users", ""},
      {"blanks only", "/a/{id}", R"({"id":"  "})", "", "the argument id must not be empty"},
      {"empty string", "/a/{id}", R"({"id":""})", "", "the argument id must not be empty"},
      {"missing", "/a/{id}", R"({})", "", "the argument id is required"},
      {"null", "/a/{id}", R"({"id":null})", "", "the argument id is required"},
      {"dot", "/adm/users/{id}", R"({"id":"."})", "", "the argument id must not be . or .."},
      {"dot dot with blanks", "/adm/users/{id}", R"({"id":" .. "})", "",
       "the argument id must not be . or .."},
      {"the last failure is reported", "/a/{first}/{second}", R"({})", "",
       "the argument second is required"},
      {"last failure after a good one", "/a/{first}/{ok}/{second}", R"({"ok":1,"second":" "})", "",
       "the argument second must not be empty"},
      {"last failure of different kinds", "/a/{first}/{second}", R"({"first":"","second":".."})",
       "", "the argument second must not be . or .."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = fillTemplate(c.tmpl, args(c.args));
    if (c.wantErr.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().Text();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got.has_value()) << *got;
      EXPECT_EQ(got.error().Text(), c.wantErr);
    }
  }
}

TEST(QueryOf, Values) {
  struct Case {
    std::string name;
    std::vector<std::string> params;
    std::string args;
    Query want;
    std::string wantErr;
  };
  const std::vector<Case> cases = {
      {"list of scalars", {"tag"}, R"({"tag":["x",2,true]})", {{"tag", {"x", "2", "true"}}}, ""},
      {"empty list adds nothing", {"tag"}, R"({"tag":[]})", {}, ""},
      {"missing and null skipped", {"a", "b"}, R"({"b":null})", {}, ""},
      {"scalars, not trimmed, empty kept",
       {"limit", "q", "e"},
       R"({"limit":10,"q":" a ","e":"","other":1,"confirm":"t"})",
       {{"limit", {"10"}}, {"q", {" a "}}, {"e", {""}}},
       ""},
      {"object refused",
       {"limit", "filter"},
       R"({"limit":1,"filter":{"a":1}})",
       {},
       "the argument filter must be a scalar or a list"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ToolDef row;
    row.QueryParams = c.params;
    auto got = queryOf(args(c.args), row);
    if (c.wantErr.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().Text();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Text(), c.wantErr);
    }
  }
}

TEST(IdempotencyKeyFor, DerivedFromTheTokenDigest) {
  struct Case {
    std::string token;
    std::string want;
  };
  const std::vector<Case> cases = {
      // SHA-256("abc") begins ba7816bf8f01cfea414140de5dae2223.
      {"abc", "bvmcp-ba7816bf8f01cfea414140de5dae2223"},
      // SHA-256("") begins e3b0c44298fc1c149afbf4c8996fb924.
      {"", "bvmcp-e3b0c44298fc1c149afbf4c8996fb924"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    EXPECT_EQ(IdempotencyKeyFor(c.token), c.want);
    EXPECT_EQ(IdempotencyKeyFor(c.token).size(), 38u);
  }
}

// What the console received.
struct Seen {
  std::string method, path, query, body, ifMatch, idempotencyKey, contentType;
};

struct Answer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers{};
  std::string body{};
};

class quiet final : public loglib::LineWriter {
 public:
  utilz::Status WriteLine(std::string_view) override { return {}; }
};

// A scripted console and a registry whose handlers talk to it.
struct Console {
  Console() {
    auto h = [this](const httplib::Request& r, httplib::Response& w) {
      Seen s;
      s.method = r.method;
      const size_t q = r.target.find('?');
      s.path = r.target.substr(0, q);
      s.query = q == std::string::npos ? "" : r.target.substr(q + 1);
      s.body = r.body;
      s.ifMatch = r.get_header_value("If-Match");
      s.idempotencyKey = r.get_header_value("Idempotency-Key");
      s.contentType = r.get_header_value("Content-Type");
      Answer a;
      {
        std::lock_guard lock(mu);
        seen.push_back(s);
        if (script) a = script(s);
      }
      w.status = a.status;
      for (const auto& [k, v] : a.headers) w.set_header(k, v);
      w.set_content(a.body, "application/json");
    };
    server.Http().Get(".*", h);
    server.Http().Post(".*", h);
    server.Http().Put(".*", h);
    server.Http().Patch(".*", h);
    server.Http().Delete(".*", h);
    server.Start();
    cl = client::New(server.URL(), "bvat_t", "ua", "", false, 5s).value();
    log = loglib::New("bv-mcp", {loglib::OptLineWriter(std::make_shared<quiet>())}).value();
    reg = std::make_unique<Registry>(srv, cl, "adm", false, std::vector<ToolDef>{}, *log);
  }
  void answer(std::function<Answer(const Seen&)> f) {
    std::lock_guard lock(mu);
    script = std::move(f);
  }
  std::vector<Seen> take() {
    std::lock_guard lock(mu);
    return std::exchange(seen, {});
  }
  mcp::CallToolResult run(const ToolDef& row, std::string_view argsText) {
    const json::object a = args(argsText);
    return handlerFor(*reg, row)(utilz::Context::Background(), mcp::CallToolRequest{row.Name, a})
        .value();
  }

  mcp::Server srv{"t", "1", {mcp::WithToolCapabilities(true)}};
  std::shared_ptr<client::Client> cl;
  std::unique_ptr<loglib::Logger> log;
  std::unique_ptr<Registry> reg;
  std::mutex mu;
  std::vector<Seen> seen;
  std::function<Answer(const Seen&)> script;
  testsupport::TestServer server{nullptr};  // destroyed first: no handler outlives the above
};

std::string textOf(const mcp::CallToolResult& r) {
  EXPECT_EQ(r.content.size(), 1u);
  return r.content.empty() ? "" : r.content[0].text;
}

const ToolDef kGetUser{.Name = "get_user",
                       .Kind = tooldef::kRead,
                       .Plane = "adm",
                       .Method = "GET",
                       .Path = "/adm/users/{id}"};
const ToolDef kListUsers{.Name = "list_users",
                         .Kind = tooldef::kRead,
                         .Plane = "adm",
                         .Method = "GET",
                         .Path = "/adm/users",
                         .QueryParams = {"limit", "tag"}};
const ToolDef kAckNotification{.Name = "ack_notification",
                               .Kind = tooldef::kWrite,
                               .Plane = "adm",
                               .Method = "POST",
                               .Path = "/adm/notifications/{id}/ack",
                               .HasBody = true,
                               .Confirm = false};
const ToolDef kReadWithBody{.Name = "search_users",
                            .Kind = tooldef::kRead,
                            .Plane = "adm",
                            .Method = "POST",
                            .Path = "/adm/users/search",
                            .HasBody = false};

TEST(Call, ReadsAndOneStepWritesRunAtOnce) {
  Console c;
  c.answer([](const Seen&) { return Answer{200, {{"X-Total-Count", "3"}}, R"({"ok":true})"}; });
  struct Case {
    std::string name;
    ToolDef row;
    std::string args;
    std::vector<Seen> want;  // method, path, query, body, If-Match, Idempotency-Key
    std::string wantText;
    bool wantError = false;
  };
  const std::string okEnvelope = R"({"status":200,"body":{"ok":true},"total":3})";
  const std::vector<Case> cases = {
      {"read ignores confirm and unknown arguments",
       kGetUser,
       R"({"id":7,"confirm":"v1.1.x.00","extra":{"a":1}})",
       {{"GET", "/api/v1/adm/users/7", "", "", "", "", ""}},
       okEnvelope},
      {"query list and scalar",
       kListUsers,
       R"({"limit":10,"tag":["x",2,true]})",
       {{"GET", "/api/v1/adm/users", "limit=10&tag=x&tag=2&tag=true", "", "", "", ""}},
       okEnvelope},
      {"segment encoding reaches the server as it is",
       kGetUser,
       R"({"id":"a/b c"})",
       {{"GET", "/api/v1/adm/users/a%2Fb%20c", "", "", "", "", ""}},
       okEnvelope},
      {"one-step write sends its body, no dry run, no conditions",
       kAckNotification,
       R"({"id":"n1","body":{"b":2,"a":"<x>"}})",
       {{"POST", "/api/v1/adm/notifications/n1/ack", "", R"({"a":"<x>","b":2})", "", "",
         "application/json"}},
       okEnvelope},
      {"a null body is no body",
       kAckNotification,
       R"({"id":"n1","body":null})",
       {{"POST", "/api/v1/adm/notifications/n1/ack", "", "", "", "", ""}},
       okEnvelope},
      {"body ignored on a row without one",
       kReadWithBody,
       R"({"body":{"a":1}})",
       {{"POST", "/api/v1/adm/users/search", "", "", "", "", ""}},
       okEnvelope},
      {"missing placeholder sends nothing",
       kGetUser,
       R"({})",
       {},
       "the argument id is required",
       true},
      {"dot segment sends nothing",
       kGetUser,
       R"({"id":".."})",
       {},
       "the argument id must not be . or ..",
       true},
      {"object query argument sends nothing",
       kListUsers,
       R"({"limit":{"n":1}})",
       {},
       "the argument limit must be a scalar or a list",
       true},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    const auto r = c.run(tc.row, tc.args);
    EXPECT_EQ(r.isError, tc.wantError);
    EXPECT_EQ(textOf(r), tc.wantText);
    const auto seen = c.take();
    ASSERT_EQ(seen.size(), tc.want.size());
    for (size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i].method, tc.want[i].method);
      EXPECT_EQ(seen[i].path, tc.want[i].path);
      EXPECT_EQ(seen[i].query, tc.want[i].query);
      EXPECT_EQ(seen[i].body, tc.want[i].body);
      EXPECT_EQ(seen[i].ifMatch, "");
      EXPECT_EQ(seen[i].idempotencyKey, "");
      if (!tc.want[i].contentType.empty()) {
        EXPECT_EQ(seen[i].contentType, tc.want[i].contentType);
      }
    }
    EXPECT_FALSE(c.reg->wakePending());
  }
}

TEST(Call, RefusalsWakeTheRefreshOnlyOn403) {
  struct Case {
    int status;
    bool wantWake;
  };
  const std::vector<Case> cases = {
      {403, true}, {401, false}, {404, false}, {412, false}, {500, false}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.status);
    Console c;
    c.answer([&](const Seen&) { return Answer{tc.status, {}, "{}"}; });
    const auto r = c.run(kGetUser, R"({"id":1})");
    EXPECT_TRUE(r.isError);
    auto parsed = utilz::ParseJSON(textOf(r));
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->at("error").at("status").as_int64(), tc.status);
    EXPECT_EQ(c.reg->wakePending(), tc.wantWake);
    if (tc.wantWake) {
      // A second refusal in quick succession finds the wake pending and adds none.
      EXPECT_TRUE(c.run(kGetUser, R"({"id":1})").isError);
      EXPECT_TRUE(c.reg->wakePending());
    }
  }
}

TEST(Call, UnreachableConsole) {
  std::string url;
  {
    testsupport::TestServer gone(nullptr);
    gone.Start();
    url = gone.URL();
  }  // nothing listens there any more
  mcp::Server srv{"t", "1"};
  auto cl = client::New(url, "bvat_t", "ua", "", false, 5s).value();
  auto log = loglib::New("bv-mcp", {loglib::OptLineWriter(std::make_shared<quiet>())}).value();
  Registry reg(srv, cl, "adm", false, {}, *log);
  const auto r = call(reg, utilz::Context::Background(), nullptr, kListUsers);
  EXPECT_TRUE(r.isError);
  EXPECT_EQ(textOf(r).rfind("the server could not be reached: ", 0), 0u) << textOf(r);
  EXPECT_FALSE(reg.wakePending());
}

}  // namespace
}  // namespace tools

namespace tools {
namespace {

const ToolDef kUpdateUser{.Name = "update_user",
                          .Kind = tooldef::kWrite,
                          .Plane = "adm",
                          .Method = "PATCH",
                          .Path = "/adm/users/{id}",
                          .QueryParams = {"notify"},
                          .HasBody = true,
                          .DryRun = true,
                          .IfMatch = true,
                          .Idempotency = true,
                          .Confirm = true,
                          .GetPath = "/adm/users/{id}"};
const ToolDef kDeleteUser{.Name = "delete_user",
                          .Kind = tooldef::kDestructive,
                          .Plane = "adm",
                          .Method = "DELETE",
                          .Path = "/adm/users/{id}",
                          .IfMatch = true,
                          .Confirm = true,
                          .GetPath = "/adm/users/{id}"};
const ToolDef kStartSite{.Name = "start_vsite",
                         .Kind = tooldef::kService,
                         .Plane = "sa",
                         .Method = "POST",
                         .Path = "/sa/vsites/{site}/start",
                         .Confirm = true};

// A console that keeps one user whose entity tag changes with every real write.
struct UserConsole : Console {
  UserConsole() {
    answer([this](const Seen& s) {
      if (s.method == "GET") {
        if (etag.empty()) return Answer{200, {}, R"({"id":"u1"})"};
        return Answer{200, {{"ETag", etag}}, R"({"id":"u1"})"};
      }
      if (s.query.find("dryRun=true") != std::string::npos) return Answer{200, {}, dryRunBody};
      // A stored outcome is replayed before the precondition is looked at again.
      const bool replay = !s.idempotencyKey.empty() && s.idempotencyKey == lastKey;
      if (!replay && !s.ifMatch.empty() && s.ifMatch != etag) {
        return Answer{412, {}, R"({"messageCode":"precondition.failed"})"};
      }
      lastKey = s.idempotencyKey;
      if (!replay && !etag.empty()) etag = "\"v" + std::to_string(++version) + "\"";
      std::vector<std::pair<std::string, std::string>> h;
      if (!etag.empty()) h.emplace_back("ETag", etag);
      if (replay) h.emplace_back("Idempotency-Replayed", "true");
      return Answer{200, h, R"({"id":"u1","done":true})"};
    });
  }
  // Guarded by Console::mu, like the script that reads them.
  std::string etag = "\"v1\"";
  int version = 1;
  std::string lastKey;
  std::string dryRunBody = R"({"valid":true,"changes":{"email":"a@b"}})";
};

json::object parsedObject(const std::string& text) {
  auto v = utilz::ParseJSON(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v && v->is_object() ? v->as_object() : json::object{};
}

std::vector<std::string> keys(const json::object& o) {
  std::vector<std::string> k;
  for (const auto& kv : o) k.emplace_back(kv.key());
  return k;
}

std::string withConfirm(std::string_view argsText, std::string_view token) {
  json::object a = args(argsText);
  a["confirm"] = token;
  return utilz::WriteJSON(a);
}

TEST(TwoStep, PreviewThenConfirmedWrite) {
  UserConsole c;
  const std::string first = R"({"id":"u1","notify":5,"body":{"email":"a@b","n":5}})";
  const auto p = c.run(kUpdateUser, first);
  ASSERT_FALSE(p.isError) << textOf(p);
  const json::object pr = parsedObject(textOf(p));
  EXPECT_EQ(keys(pr), (std::vector<std::string>{"status", "tool", "preview", "etag", "confirmToken",
                                                "expiresAt", "next"}));
  EXPECT_EQ(pr.at("status").as_string(), "confirmationRequired");
  EXPECT_EQ(pr.at("tool").as_string(), "update_user");
  EXPECT_EQ(utilz::WriteJSON(pr.at("preview")), R"({"changes":{"email":"a@b"},"valid":true})");
  EXPECT_EQ(pr.at("etag").as_string(), "\"v1\"");
  EXPECT_EQ(pr.at("next").as_string(),
            "Review the preview with the user, then call update_user again with the same "
            "arguments plus confirm set to confirmToken. The token is valid for ten minutes and "
            "only for these exact arguments.");
  const std::string token(pr.at("confirmToken").as_string());
  // The expiry instant is written with its offset and agrees with the token's seconds.
  const auto at = utilz::ParseRFC3339(std::string(pr.at("expiresAt").as_string()));
  ASSERT_TRUE(at.has_value());
  EXPECT_EQ(token.substr(3, token.find('.', 3) - 3), std::to_string(at->seconds));

  auto seen = c.take();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].path, "/api/v1/adm/users/u1");
  EXPECT_EQ(seen[0].query, "");
  EXPECT_EQ(seen[1].method, "PATCH");
  EXPECT_EQ(seen[1].query, "dryRun=true&notify=5");
  EXPECT_EQ(seen[1].body, R"({"email":"a@b","n":5})");
  EXPECT_EQ(seen[1].ifMatch, "");
  EXPECT_EQ(seen[1].idempotencyKey, "");

  // Member order and 5.0 for 5 do not matter; confirm goes neither into the query nor
  // into the body, and the repeat carries the same key and is answered as a replay.
  const std::string second =
      withConfirm(R"({"body":{"n":5.0,"email":"a@b"},"notify":5.0,"id":"u1"})", "  " + token);
  const std::string okText = R"({"status":200,"body":{"done":true,"id":"u1"},"etag":"\"v2\""})";
  const auto w1 = c.run(kUpdateUser, second);
  EXPECT_FALSE(w1.isError);
  EXPECT_EQ(textOf(w1), okText);
  const auto w2 = c.run(kUpdateUser, second);
  EXPECT_EQ(textOf(w2),
            R"({"status":200,"body":{"done":true,"id":"u1"},"etag":"\"v2\"","replayed":true})");
  seen = c.take();
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& s : seen) {
    EXPECT_EQ(s.method, "PATCH");
    EXPECT_EQ(s.path, "/api/v1/adm/users/u1");
    EXPECT_EQ(s.query, "notify=5");
    EXPECT_EQ(s.body, R"({"email":"a@b","n":5})");
    EXPECT_EQ(s.ifMatch, "\"v1\"");
    EXPECT_EQ(s.idempotencyKey, IdempotencyKeyFor(token));
  }
}

TEST(TwoStep, Outcomes) {
  const std::string refusedPrefix =
      R"({"hint":"the server would refuse this write; fix the arguments and call again without confirm","preview":)";
  struct Case {
    std::string name{};
    ToolDef row{};
    std::string etag{};        // the object's tag ("" for none)
    std::string dryRunBody{};  // the dry run's answer
    std::string first{};       // arguments of the first call
    // The second call's arguments made from the token; none: the token is tried on another
    // tool.
    std::function<std::string(const std::string& token)> second{};
    std::function<void(UserConsole&)> between{};  // a change behind the program's back
    std::string wantFirst{};                      // exact text, or "" to expect a preview
    bool wantFirstError = false;
    std::string wantSecond{};  // exact text of the second call
    bool wantSecondError = false;
    std::vector<std::string> wantSecondRequests{};  // "METHOD path?query If-Match Key"
  };
  const auto same = [](std::string_view a) {
    return [a = std::string(a)](const std::string& t) { return withConfirm(a, t); };
  };
  const std::string okU1 = R"({"status":200,"body":{"done":true,"id":"u1"},"etag":"\"v2\""})";
  const std::vector<Case> cases = {
      {"dry run not valid is refused, no token", kUpdateUser, "\"v1\"",
       R"({"valid":false,"errors":["email"]})", R"({"id":"u1","body":{}})", nullptr, nullptr,
       refusedPrefix +
           R"({"errors":["email"],"valid":false},"status":"refused","tool":"update_user"})",
       true},
      {"dry run without valid is refused", kUpdateUser, "\"v1\"", R"({"changes":{}})",
       R"({"id":"u1"})", nullptr, nullptr,
       refusedPrefix + R"({"changes":{}},"status":"refused","tool":"update_user"})", true},
      {"dry run not JSON is refused", kUpdateUser, "\"v1\"", "oops", R"({"id":"u1"})", nullptr,
       nullptr, refusedPrefix + R"("oops","status":"refused","tool":"update_user"})", true},
      {"a changed value does not verify",
       kUpdateUser,
       "\"v1\"",
       R"({"valid":true})",
       R"({"id":"u1","body":{"n":5}})",
       [](const std::string& t) { return withConfirm(R"({"id":"u1","body":{"n":6}})", t); },
       nullptr,
       "",
       false,
       std::string(kNoMatch),
       true,
       {}},
      {"an added argument does not verify",
       kUpdateUser,
       "\"v1\"",
       R"({"valid":true})",
       R"({"id":"u1"})",
       [](const std::string& t) { return withConfirm(R"({"id":"u1","notify":true})", t); },
       nullptr,
       "",
       false,
       std::string(kNoMatch),
       true,
       {}},
      {"a token of another tool does not verify",
       kUpdateUser,
       "\"v1\"",
       R"({"valid":true})",
       R"({"id":"u1"})",
       nullptr,
       nullptr,
       "",
       false,
       "",
       false,
       {}},
      {"an altered token is not one of ours",
       kUpdateUser,
       "\"v1\"",
       R"({"valid":true})",
       R"({"id":"u1"})",
       [](const std::string& t) { return withConfirm(R"({"id":"u1"})", "v2" + t.substr(2)); },
       nullptr,
       "",
       false,
       std::string(kNotAToken),
       true,
       {}},
      {"the object changed between preview and write",
       kUpdateUser,
       "\"v1\"",
       R"({"valid":true})",
       R"({"id":"u1"})",
       same(R"({"id":"u1"})"),
       [](UserConsole& c) {
         std::lock_guard lock(c.mu);
         c.etag = "\"v9\"";
       },
       "",
       false,
       R"({"error":{"status":412,"code":"precondition.failed"},"hint":")" + std::string(kHint412) +
           "\"}",
       true,
       {"PATCH /api/v1/adm/users/u1 \"v1\" " + std::string("key")}},
      {"no entity tag: no If-Match",
       kUpdateUser,
       "",
       R"({"valid":true})",
       R"({"id":"u1"})",
       same(R"({"id":"u1"})"),
       nullptr,
       "",
       false,
       R"({"status":200,"body":{"done":true,"id":"u1"}})",
       false,
       {"PATCH /api/v1/adm/users/u1  key"}},
      {"a destructive row without dry run or idempotency",
       kDeleteUser,
       "\"v1\"",
       "",
       R"({"id":"u1","confirm":""})",
       same(R"({"id":"u1"})"),
       nullptr,
       "",
       false,
       okU1,
       false,
       {"DELETE /api/v1/adm/users/u1 \"v1\" "}},
      {"a service row without entity tag route",
       kStartSite,
       "\"v1\"",
       "",
       R"({"site":"s1","confirm":7})",
       same(R"({"site":"s1"})"),
       nullptr,
       "",
       false,
       okU1,
       false,
       {"POST /api/v1/sa/vsites/s1/start  "}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    UserConsole c;
    {
      std::lock_guard lock(c.mu);
      c.etag = tc.etag;
      c.dryRunBody = tc.dryRunBody;
    }
    const auto p = c.run(tc.row, tc.first);
    if (!tc.wantFirst.empty()) {
      EXPECT_EQ(p.isError, tc.wantFirstError);
      EXPECT_EQ(textOf(p), tc.wantFirst);
      continue;
    }
    ASSERT_FALSE(p.isError) << textOf(p);
    const json::object pr = parsedObject(textOf(p));
    const bool bound = tc.row.IfMatch && !tc.etag.empty();
    EXPECT_EQ(pr.contains("etag"), bound);
    const std::string token(pr.at("confirmToken").as_string());
    if (!bound) {
      EXPECT_NE(token.find(".."), std::string::npos) << token;
    }
    c.take();
    if (!tc.second) {
      // The same token and arguments, presented to another tool.
      ToolDef other = tc.row;
      other.Name = "replace_user";
      const auto r = c.run(other, withConfirm(tc.first, token));
      EXPECT_TRUE(r.isError);
      EXPECT_EQ(textOf(r), kNoMatch);
      EXPECT_TRUE(c.take().empty());
      continue;
    }
    if (tc.between) tc.between(c);
    const auto r = c.run(tc.row, tc.second(token));
    EXPECT_EQ(r.isError, tc.wantSecondError);
    EXPECT_EQ(textOf(r), tc.wantSecond);
    std::vector<std::string> got;
    for (const auto& s : c.take()) {
      got.push_back(s.method + " " + s.path + (s.query.empty() ? "" : "?" + s.query) + " " +
                    s.ifMatch + " " +
                    (s.idempotencyKey == IdempotencyKeyFor(token) ? "key" : s.idempotencyKey));
    }
    EXPECT_EQ(got, tc.wantSecondRequests);
  }
}

TEST(TwoStep, LocalPreview) {
  struct Case {
    std::string name;
    ToolDef row;
    std::string args;
    std::string wantPreview;
  };
  ToolDef withBodyAndQuery = kStartSite;
  withBodyAndQuery.HasBody = true;
  withBodyAndQuery.QueryParams = {"mode", "force"};
  const std::vector<Case> cases = {
      {"no query, no body", kStartSite, R"({"site":"s 1","confirm":"   "})",
       R"({"note":"this operation has no server side dry run; review the request before confirming","request":{"body":null,"method":"POST","path":"/sa/vsites/s%201/start","query":{}}})"},
      {"query and body", withBodyAndQuery,
       R"({"site":"s1","mode":["a","b"],"force":true,"body":{"z":1,"a":"<&>"}})",
       R"({"note":"this operation has no server side dry run; review the request before confirming","request":{"body":{"a":"<&>","z":1},"method":"POST","path":"/sa/vsites/s1/start","query":{"force":["true"],"mode":["a","b"]}}})"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    UserConsole c;
    const auto p = c.run(tc.row, tc.args);
    ASSERT_FALSE(p.isError) << textOf(p);
    const json::object pr = parsedObject(textOf(p));
    EXPECT_FALSE(pr.contains("etag"));
    EXPECT_EQ(utilz::WriteJSON(pr.at("preview")), tc.wantPreview);
    EXPECT_TRUE(c.take().empty());  // nothing is sent for a local preview
  }
}

TEST(TwoStep, PreviewFailures) {
  struct Case {
    std::string name;
    ToolDef row;
    Answer get, dryRun;
    std::string args;
    std::string want;
    bool wantWake = false;
  };
  ToolDef badGetPath = kUpdateUser;
  badGetPath.GetPath = "/adm/users/{id}/{owner}";
  const std::vector<Case> cases = {
      {"the object cannot be read",
       kUpdateUser,
       {404, {}, R"({"messageCode":"user.missing"})"},
       {},
       R"({"id":"u1"})",
       R"({"error":{"status":404,"code":"user.missing"}})"},
      {"the dry run refused by status",
       kUpdateUser,
       {200, {}, "{}"},
       {403, {}, R"({"messageCode":"denied"})"},
       R"({"id":"u1"})",
       R"({"error":{"status":403,"code":"denied"},"hint":")" + std::string(kHint403) + "\"}",
       true},
      {"the entity tag route cannot be filled",
       badGetPath,
       {},
       {},
       R"({"id":"u1"})",
       "the argument owner is required"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Console c;
    c.answer([&](const Seen& s) { return s.method == "GET" ? tc.get : tc.dryRun; });
    const auto r = c.run(tc.row, tc.args);
    EXPECT_TRUE(r.isError);
    EXPECT_EQ(textOf(r), tc.want);
    EXPECT_EQ(c.reg->wakePending(), tc.wantWake);
  }
}

}  // namespace
}  // namespace tools
