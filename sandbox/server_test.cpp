// The sandbox on the network, met through the program's own REST client as bv-mcp meets
// it: TLS that verifies against the authority made at start, plain HTTP, the control
// channel, the faults it plays, and requests that are no HTTP at all.
#include "sandbox/server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "client/client.h"
#include "sandbox/testing.h"
#include "testsupport/tls.h"
#include "utilz/json.h"

namespace sandbox {
namespace {

using utilz::Context;

// A function-local static, made on first use and shared by every test in the binary, so each
// server and each written CA file come from one authority.
const MadeCerts& certs() {
  static const MadeCerts c = MakeCertificates();
  return c;
}

// Each test gets its own console, with the pinned routes and the test tokens, and a server started
// over it on a local port.
class ServerTest : public ::testing::Test {
 protected:
  // With http true the server gets no certificate or key and serves plain HTTP.
  explicit ServerTest(bool http = false)
      : console_(testing::PinnedRoutes(), testing::DefaultOptions()) {
    ServerConfig cfg;
    cfg.http = http;
    if (!http) {
      cfg.certPem = certs().certPem;
      cfg.keyPem = certs().keyPem;
    }
    auto started = Server::Start(console_, cfg);
    // A fixture constructor cannot use ASSERT, which needs a void function, so a failed start
    // throws and fails the test.
    if (!started) throw std::runtime_error(started.error().Text());
    server_ = std::move(*started);
    caFile_ = testsupport::WriteTempFile("ca.pem", certs().caPem);
  }

  // A new client for each call, so every request uses exactly the token and CA file given.
  std::shared_ptr<client::Client> clientFor(const std::string& token, const std::string& ca) {
    auto c = client::New(server_->URL(), token, "bv-mcp/test", ca, false, std::chrono::seconds(10));
    if (!c) throw std::runtime_error(c.error().Text());
    return *c;
  }

  // The default secret "admin" is the test token of an Admin of ftp-eu with every area.
  client::DoResult get(const std::string& route, const std::string& token = "admin") {
    return clientFor(token, caFile_)->Do(Context::Background(), "GET", route, {});
  }

  Console console_;
  std::unique_ptr<Server> server_;
  std::string caFile_;
};

TEST_F(ServerTest, TheClientVerifiesTheMadeCertificateAndReadsTheScope) {
  client::DoResult r = get("/adm/automation-tokens/self");
  ASSERT_FALSE(r.error) << r.error->Text();
  EXPECT_EQ(r.response->Status, 200);
  auto scope = r.response->JSON();
  ASSERT_TRUE(scope);
  // These values come from the "admin" test token: plane admin, virtual site ftp-eu.
  EXPECT_EQ(scope->at("plane"), "admin");
  EXPECT_EQ(scope->at("vsite"), "ftp-eu");
  EXPECT_TRUE(server_->URL().starts_with("https://127.0.0.1:"));
}

TEST_F(ServerTest, AnotherAuthorityIsNotTrusted) {
  // MakeCerts("other") makes a separate authority that did not sign the server's certificate, so
  // verification must fail in the handshake.
  const std::string otherCA =
      testsupport::WriteTempFile("other.pem", testsupport::MakeCerts("other").caPem);
  client::DoResult r =
      clientFor("admin", otherCA)->Do(Context::Background(), "GET", "/adm/info", {});
  ASSERT_TRUE(r.error);
  // A failed handshake must surface as a transport error, since no HTTP answer ever arrived.
  EXPECT_NE(client::AsTransportError(*r.error), nullptr) << r.error->Text();
}

TEST_F(ServerTest, RefusalsArriveAsTheClientReadsThem) {
  client::DoResult r = get("/adm/users/u-nobody");
  ASSERT_TRUE(r.error);
  auto api = client::AsAPIError(*r.error);
  ASSERT_TRUE(api);
  EXPECT_EQ(api->Status, 404);
  EXPECT_EQ(api->Code, "webrest.user.notFound");
  EXPECT_EQ(api->Message, "User u-nobody not found in this virtual site");

  client::Request bad;
  // A number where the user name should be is a validation failure, and Error() joins the status,
  // code, message and each field's error into one line.
  bad.Body = boost::json::object{{"name", 5}};
  r = clientFor("admin", caFile_)->Do(Context::Background(), "POST", "/adm/users", bad);
  api = client::AsAPIError(*r.error);
  ASSERT_TRUE(api);
  EXPECT_EQ(
      api->Error(),
      "HTTP 400 webrest.request.validationFailed: The request has 1 invalid fields; see errors "
      "for each; name: model.user.name.invalid The user name 5 contains characters that are "
      "not allowed, such as a slash or a space");
}

TEST_F(ServerTest, TheWriteContractHoldsOverTheWire) {
  auto c = clientFor("admin", caFile_);
  client::DoResult list =
      c->Do(Context::Background(), "GET", "/adm/users", {.Query = {{"limit", {"1"}}}});
  ASSERT_FALSE(list.error);
  // With limit 1 the page holds one user, while Total() still reports all 120 and that the total
  // was given.
  EXPECT_EQ(list.response->Total(), std::make_pair(int64_t{120}, true));
  const std::string id(list.response->JSON()->at(0).at("id").as_string());

  client::DoResult read = c->Do(Context::Background(), "GET", "/adm/users/" + id, {});
  const std::string tag = read.response->ETag();
  client::Request dry{.Body = boost::json::object{{"displayName", "X"}}, .DryRun = true};
  client::DoResult preview = c->Do(Context::Background(), "PATCH", "/adm/users/" + id, dry);
  ASSERT_FALSE(preview.error);
  EXPECT_EQ(preview.response->Header.Get("X-Dry-Run"), "true");
  EXPECT_EQ(preview.response->JSON()->at("valid"), true);

  // Changing the user outside this client raises its revision, so the tag read earlier no longer
  // matches.
  ASSERT_TRUE(console_.ChangeObject("", "/adm/users/" + id, {{"description", "behind your back"}}));
  client::Request write{.Body = boost::json::object{{"displayName", "X"}}, .IfMatch = tag};
  client::DoResult stale = c->Do(Context::Background(), "PATCH", "/adm/users/" + id, write);
  ASSERT_TRUE(stale.error);
  EXPECT_TRUE(client::IsAPIError(*stale.error,
                                 {.Status = 412, .Code = "webrest.request.preconditionFailed"}));

  client::Request create{.Body = boost::json::object{{"name", "wire.user"}},
                         .IdempotencyKey = "key-1"};
  client::DoResult made = c->Do(Context::Background(), "POST", "/adm/users", create);
  // The same Idempotency-Key with the same body replays the first answer rather than making a
  // second user, so both answers name the same object.
  client::DoResult again = c->Do(Context::Background(), "POST", "/adm/users", create);
  ASSERT_FALSE(made.error);
  ASSERT_FALSE(again.error);
  EXPECT_EQ(made.response->Status, 201);
  EXPECT_EQ(again.response->Header.Get("Idempotency-Replayed"), "true");
  EXPECT_EQ(again.response->Header.Get("X-ObjectID"), made.response->Header.Get("X-ObjectID"));
  EXPECT_EQ(again.response->Header.Get("Location"), made.response->Header.Get("Location"));
}

TEST_F(ServerTest, TheOpenApiRouteNeedsNoToken) {
  // NoAuth and an empty token send no credentials; the body must be the pinned document byte for
  // byte.
  client::DoResult r =
      clientFor("", caFile_)->Do(Context::Background(), "GET", "/openapi.json", {.NoAuth = true});
  ASSERT_FALSE(r.error);
  EXPECT_EQ(r.response->Body, spec::PinnedJSON());
}

TEST_F(ServerTest, FaultsPlayTheFailuresTheProgramMustSurvive) {
  auto fault = [](std::string path, Fault::Mode mode) {
    Fault f;
    f.path = std::move(path);
    f.mode = mode;
    // times = 1 makes each fault hit one request only, which the check of the following request
    // relies on.
    f.times = 1;
    return f;
  };
  Fault redirect = fault("/adm/info", Fault::Redirect);
  redirect.location = "https://elsewhere.example/";
  Fault unavailable = fault("/adm/info", Fault::Status);
  unavailable.status = 503;
  Fault limited = fault("/adm/*", Fault::Status);
  limited.status = 429;
  Fault slow = fault("/adm/info", Fault::Slow);
  slow.delayMs = 20;
  struct Case {
    std::string name;
    Fault fault;
    // A zero status means the connection fails before any answer, which the client must report as
    // a transport error.
    int wantStatus;  // 0: no answer at all
    std::string wantCode;
  };
  const std::vector<Case> cases = {
      {"a connection cut in the middle of the answer", fault("/adm/info", Fault::Cut), 0, ""},
      {"a connection reset", fault("/adm/info", Fault::Reset), 0, ""},
      {"garbage", fault("/adm/info", Fault::Garbage), 200, ""},
      {"a redirect", redirect, 302, ""},
      {"an unavailable server", unavailable, 503, "webrest.server.unavailable"},
      {"a rate limit", limited, 429, "webrest.request.rateLimited"},
      {"a slow answer", slow, 200, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Fault& f = c.fault;
    console_.AddFault(f);
    client::DoResult r = get("/adm/info");
    if (c.wantStatus == 0) {
      ASSERT_TRUE(r.error);
      EXPECT_NE(client::AsTransportError(*r.error), nullptr) << r.error->Text();
    } else {
      ASSERT_TRUE(r.response);
      EXPECT_EQ(r.response->Status, c.wantStatus);
      if (!c.wantCode.empty()) {
        EXPECT_EQ(client::AsAPIError(*r.error)->Code, c.wantCode);
      }
    }
    if (c.fault.mode == Fault::Garbage) {
      EXPECT_TRUE(r.response->JSON()->is_string()) << "not JSON";
    }
    if (c.fault.mode == Fault::Redirect) {
      EXPECT_EQ(r.response->Header.Get("Location"), "https://elsewhere.example/");
    }
    // A fault for one request leaves the next one alone.
    client::DoResult next = get("/adm/info");
    ASSERT_FALSE(next.error) << next.error->Text();
    EXPECT_EQ(next.response->Status, 200);
  }
}

TEST_F(ServerTest, TheControlChannelIsOnTheSamePort) {
  auto c = clientFor("", caFile_);
  // The client puts /api/v1 before every route; the control channel lies beside it.
  auto control = [&](const std::string& method, const std::string& path, const std::string& body) {
    // Control routes lie outside /api/v1, so they are called with a plain httplib client that
    // checks the server against the same CA file.
    httplib::SSLClient h("127.0.0.1", server_->Port());
    h.set_ca_cert_path(caFile_.c_str());
    h.enable_server_certificate_verification(true);
    if (method == "PATCH") return h.Patch(path.c_str(), body, "application/json");
    if (method == "DELETE") return h.Delete(path.c_str());
    return h.Get(path.c_str());
  };
  auto health = control("GET", "/_sandbox/health", "");
  httplib::SSLClient raw("127.0.0.1", server_->Port());
  // OPTIONS is sent without verifying the certificate; the route exists but not for this method,
  // so the answer is 405.
  raw.enable_server_certificate_verification(false);
  auto options = raw.Options("/api/v1/adm/users");
  ASSERT_TRUE(options);
  EXPECT_EQ(options->status, 405);
  EXPECT_NE(options->body.find("webrest.request.methodNotAllowed"), std::string::npos)
      << options->body;
  ASSERT_TRUE(health);
  EXPECT_EQ(health->body, R"({"ok":true})");
  // Making the admin token read-only here is what the next scope request reads back.
  auto patched = control("PATCH", "/_sandbox/tokens/at_admin", R"({"readOnly":true})");
  ASSERT_TRUE(patched);
  EXPECT_EQ(patched->status, 200);
  client::DoResult scope = get("/adm/automation-tokens/self");
  EXPECT_EQ(scope.response->JSON()->at("readOnly"), true);
  // Deleting the token revokes it, so the next request with it is refused as revoked.
  control("DELETE", "/_sandbox/tokens/at_admin", "");
  client::DoResult revoked = get("/adm/automation-tokens/self");
  EXPECT_EQ(client::AsAPIError(*revoked.error)->Code, "webrest.auth.tokenRevoked");
}

// Bytes that are no HTTP request, and a request cut short, leave the server serving.
TEST_F(ServerTest, AMalformedRequestDoesNotStopTheServer) {
  for (const std::string& junk :
       {std::string("\x16\x03\x01garbage\r\n\r\n"), std::string("GET / HTTP/1.1\r\nHost")}) {
    // A raw TCP connection, so the bytes reach the server exactly as written, outside any client.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(server_->Port()));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::write(fd, junk.data(), junk.size()), static_cast<ssize_t>(junk.size()));
    ::shutdown(fd, SHUT_WR);
    char buf[256];
    // Reads until the server closes the connection, so the next connection starts only after this
    // one is finished.
    while (::read(fd, buf, sizeof buf) > 0) {
    }
    ::close(fd);
  }
  // A normal request after both connections shows the server kept serving.
  client::DoResult r = get("/adm/info");
  ASSERT_FALSE(r.error) << r.error->Text();
  EXPECT_EQ(r.response->Status, 200);
}

class PlainServerTest : public ServerTest {
 protected:
  // Passing true starts the same console over plain HTTP.
  PlainServerTest() : ServerTest(true) {}
};

TEST_F(PlainServerTest, PlainHTTPServesTheSameConsole) {
  EXPECT_TRUE(server_->URL().starts_with("http://127.0.0.1:"));
  // The empty CA path goes with the http URL; "sa" is the SuperAdmin test token, which sees all
  // three virtual sites.
  auto c = client::New(server_->URL(), "sa", "bv-mcp/test", "", false, std::chrono::seconds(10));
  ASSERT_TRUE(c);
  client::DoResult r = (*c)->Do(Context::Background(), "GET", "/sa/vsites", {});
  ASSERT_FALSE(r.error) << r.error->Text();
  EXPECT_EQ(r.response->Total(), std::make_pair(int64_t{3}, true));
}

// The whole answer to `request`, written as is to the plain HTTP port and kept open for
// writing, as curl keeps it; empty when none comes within three seconds.
std::string exchange(int port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const timeval wait{3, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string out;
  // Only the read side is ever closed, so a server waiting for a body would stay silent and the
  // answer would come back empty; a failed connect or short write also leaves it empty.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

// curl -X PUT without data sends neither Content-Length nor Transfer-Encoding: a request
// without a body, to be answered at once for what it is, not after a wait for a body.
TEST_F(PlainServerTest, ARequestWithoutABodyIsAnsweredForWhatItIs) {
  struct Case {
    std::string method, target, auth;
    std::string wantStatus, wantBody;
  };
  const Case cases[] = {
      {"PUT", "/_sandbox/openapi", "", "HTTP/1.1 400 ",
       R"({"error":"PUT /_sandbox/openapi needs a JSON body, and the request has none"})"},
      {"PATCH", "/_sandbox/tokens/at_admin", "", "HTTP/1.1 400 ",
       R"({"error":"PATCH /_sandbox/tokens/at_admin needs a JSON body, and the request has none"})"},
      // A control route that takes no body works without one.
      {"PUT", "/_sandbox/collections/adm/webhooks?count=3", "", "HTTP/1.1 200 ", R"({"count":3})"},
      {"POST", "/_sandbox/reset", "", "HTTP/1.1 200 ", R"({"reset":true})"},
      // The API answers as for an empty body.
      {"POST", "/api/v1/adm/users", "Authorization: Bearer admin\r\n", "HTTP/1.1 400 ",
       "\"messageCode\":\"webrest.request.bodyRequired\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    // Each request has a blank line after its headers and no body headers, as curl sends it.
    const std::string got =
        exchange(server_->Port(), c.method + " " + c.target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                                      c.auth + "Connection: close\r\n\r\n");
    ASSERT_FALSE(got.empty()) << "no answer within three seconds";
    EXPECT_TRUE(got.starts_with(c.wantStatus)) << got;
    EXPECT_NE(got.find(c.wantBody), std::string::npos) << got;
    // No answer may be a missing route, so each case must reach the route it names.
    EXPECT_EQ(got.find("routeNotFound"), std::string::npos) << got;
  }
}

TEST(ServerStart, RefusesACertificateThatIsNotOne) {
  Console console(testing::PinnedRoutes(), testing::DefaultOptions());
  ServerConfig cfg;
  // Text that is not PEM at all must be refused before the server starts.
  cfg.certPem = "not a certificate";
  cfg.keyPem = certs().keyPem;
  auto s = Server::Start(console, cfg);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Text(), "the server certificate is not a PEM certificate");
  cfg.certPem = certs().certPem;
  // A key from a second MakeCerts call is well-formed but does not match the certificate.
  cfg.keyPem = testsupport::MakeCerts().keyPem;
  s = Server::Start(console, cfg);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Text(), "the server certificate and key do not go together");
}

}  // namespace
}  // namespace sandbox
