// The client against a real HTTPS server on 127.0.0.1 with a throw-away authority.
#include "client/client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>

#include <zlib.h>

#include "testsupport/tls.h"
#include "utilz/json.h"

namespace client {
namespace {

using namespace std::chrono_literals;
using testsupport::Certs;
using testsupport::TestServer;
using utilz::Context;

const Certs& certs() {
  static const Certs c = testsupport::MakeCerts();
  return c;
}
const std::string& caFile() {
  static const std::string path = testsupport::WriteTempFile("ca.pem", certs().caPem);
  return path;
}

// A gzip stream of `in`, or with `windowBits` 15 a zlib one (HTTP's "deflate").
std::string gzip(const std::string& in, int windowBits = 15 + 16) {
  z_stream z{};
  deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, in.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// What the server saw of the last request.
struct Seen {
  std::string method, target, body;
  httplib::Headers headers;
  int remotePort = 0;
};

class ClientTest : public testing::Test {
 protected:
  void SetUp() override {
    auto& s = server_.Http();
    auto record = [this](const httplib::Request& r) {
      std::lock_guard lock(mu_);
      seen_ = Seen{r.method, r.target, r.body, r.headers, r.remote_port};
    };
    s.Get("/api/v1/status/(\\d+)", [](const httplib::Request& r, httplib::Response& w) {
      w.status = std::stoi(r.matches[1]);
      if (w.status == 302) w.set_header("Location", "https://elsewhere.example/x");
      if (w.status >= 400)
        w.set_content(R"({"messageCode":"nope","message":"no"})", "application/json");
    });
    s.Get("/api/v1/size/(\\d+)", [](const httplib::Request& r, httplib::Response& w) {
      w.set_content(std::string(std::stoul(r.matches[1]), 'a'), "application/octet-stream");
    });
    s.Get("/api/v1/gzsize/(\\d+)", [](const httplib::Request& r, httplib::Response& w) {
      w.set_header("Content-Encoding", "gzip");
      w.set_content(gzip(std::string(std::stoul(r.matches[1]), 'a')), "application/octet-stream");
    });
    // /coded/{Content-Encoding or "none"}/{gzip, zlib, plain, corrupt or cut}
    s.Get("/api/v1/coded/([\\w-]+)/(\\w+)", [](const httplib::Request& r, httplib::Response& w) {
      const std::string coding = r.matches[1], how = r.matches[2];
      const std::string body = R"({"n":"hello hello hello hello"})";
      std::string sent = how == "plain" ? body : gzip(body, how == "zlib" ? 15 : 15 + 16);
      if (how == "corrupt") sent[sent.size() / 2] ^= 0x55;
      if (how == "cut") sent.resize(sent.size() - 6);
      if (coding != "none") w.set_header("Content-Encoding", coding);
      // Not a JSON type: cpp-httplib would compress that once more on its own.
      w.set_content(sent, "application/octet-stream");
    });
    s.Get("/api/v1/hang", [this](const httplib::Request&, httplib::Response& w) {
      std::unique_lock lock(mu_);
      cv_.wait_for(lock, 20s, [this] { return released_; });
      w.set_content("late", "text/plain");
    });
    s.Get("/api/v1/trickle", [](const httplib::Request&, httplib::Response& w) {
      w.set_chunked_content_provider("application/json", [](size_t, httplib::DataSink& sink) {
        std::this_thread::sleep_for(50ms);
        return sink.write("[1,", 3);
      });
    });
    s.Get(".*", [record](const httplib::Request& r, httplib::Response& w) {
      record(r);
      w.set_header("X-Total-Count", r.get_header_value("X-Want-Total"));
      w.set_content(R"({"ok":true})", "application/json");
    });
    for (const char* m : {"POST", "PUT", "PATCH", "DELETE"}) {
      auto h = [record](const httplib::Request& r, httplib::Response& w) {
        record(r);
        w.set_content(R"({"done":1})", "application/json");
      };
      if (std::string(m) == "POST") s.Post(".*", h);
      if (std::string(m) == "PUT") s.Put(".*", h);
      if (std::string(m) == "PATCH") s.Patch(".*", h);
      if (std::string(m) == "DELETE") s.Delete(".*", h);
    }
    server_.Start();
  }
  void TearDown() override {
    {
      std::lock_guard lock(mu_);
      released_ = true;
    }
    cv_.notify_all();
  }

  std::shared_ptr<Client> make(std::string server = "", std::chrono::milliseconds timeout = 10s) {
    auto c = New(server.empty() ? server_.URL() : server, "bvat_secret", "bv-mcp/1.0.0", caFile(),
                 false, timeout);
    EXPECT_TRUE(c.has_value()) << c.error().Text();
    return c.value_or(nullptr);
  }
  Seen seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }

  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
  Seen seen_;
  TestServer server_{&certs()};  // destroyed first: no handler outlives the above
};

TEST_F(ClientTest, BuildsPathQueryHeadersAndBody) {
  struct Case {
    std::string name;
    std::string baseSuffix;
    std::string method;
    std::string route;
    Request req;
    std::string target;
    std::string body;
  };
  const Case cases[] = {
      {"plain GET",
       "",
       "GET",
       "/sa/automation-tokens/self",
       {},
       "/api/v1/sa/automation-tokens/self",
       ""},
      {"base of a slash", "/", "GET", "/sa/x", {}, "/api/v1/sa/x", ""},
      {"base path kept",
       "/admin//",
       "GET",
       "/sa/automation-tokens/self",
       {},
       "/admin/api/v1/sa/automation-tokens/self",
       ""},
      {"route sent as it is",
       "",
       "GET",
       "/adm/vfs/a%2Fb/files/my%20folder/../x",
       {},
       "/api/v1/adm/vfs/a%2Fb/files/my%20folder/../x",
       ""},
      {"query sorted and form-escaped", "", "GET", "/adm/users",
       Request{.Query = {{"order", {"name desc"}}, {"limit", {"10"}}, {"a&b", {"x=y", "ü"}}}},
       "/api/v1/adm/users?a%26b=x%3Dy&a%26b=%C3%BC&limit=10&order=name+desc", ""},
      {"dry run replaces a given value", "", "PATCH", "/adm/users/7",
       Request{.Query = {{"dryRun", {"false", "0"}}},
               .Body = boost::json::value(nullptr),
               .DryRun = true},
       "/api/v1/adm/users/7?dryRun=true", "null"},
      {"body compact with sorted keys", "", "POST", "/adm/users",
       Request{.Body = utilz::ParseJSON(R"({"z":1,"a":{"y":"<&>","b":[2.5,1e21]}})").value()},
       "/api/v1/adm/users", R"({"a":{"b":[2.5,1e+21],"y":"<&>"},"z":1})"},
      {"delete without body", "", "DELETE", "/adm/users/7", {}, "/api/v1/adm/users/7", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto cl = make(server_.URL() + c.baseSuffix);
    ASSERT_TRUE(cl);
    const auto query = c.req.Query;
    auto r = cl->Do(Context::Background(), c.method, c.route, c.req);
    ASSERT_FALSE(r.error) << r.error->Text();
    ASSERT_TRUE(r.response);
    EXPECT_LT(r.response->Status, 300);
    const Seen s = seen();
    EXPECT_EQ(s.method, c.method);
    EXPECT_EQ(s.target, c.target);
    EXPECT_EQ(s.body, c.body);
    EXPECT_EQ(c.req.Query, query);  // the caller's map is never changed
    EXPECT_EQ(std::string(httplib::detail::get_header_value(s.headers, "Content-Type", 0, "")),
              c.req.Body ? "application/json" : "");
  }
}

TEST_F(ClientTest, SendsTheSixHeaders) {
  auto cl = make();
  ASSERT_TRUE(cl);
  auto r = cl->Do(Context::Background(), "PUT", "/adm/users/1",
                  Request{.Body = boost::json::object{{"a", 1}},
                          .IfMatch = "\"v7\"",
                          .IdempotencyKey = "bvmcp-0123"});
  ASSERT_FALSE(r.error);
  Seen s = seen();
  auto h = [&](const char* n) {
    return httplib::detail::get_header_value(s.headers, n, 0, "<none>");
  };
  EXPECT_EQ(std::string(h("Authorization")), "Bearer bvat_secret");
  EXPECT_EQ(std::string(h("Accept")), "application/json");
  EXPECT_EQ(std::string(h("Accept-Encoding")), "<none>");
  EXPECT_EQ(std::string(h("User-Agent")), "bv-mcp/1.0.0");
  EXPECT_EQ(std::string(h("Content-Type")), "application/json");
  EXPECT_EQ(std::string(h("If-Match")), "\"v7\"");
  EXPECT_EQ(std::string(h("Idempotency-Key")), "bvmcp-0123");

  r = cl->Do(Context::Background(), "GET", "/openapi.json", Request{.NoAuth = true});
  ASSERT_FALSE(r.error);
  s = seen();
  EXPECT_EQ(std::string(h("Authorization")), "<none>");
  EXPECT_EQ(std::string(h("Accept")), "application/json");
  EXPECT_EQ(std::string(h("User-Agent")), "bv-mcp/1.0.0");
  EXPECT_EQ(std::string(h("Content-Type")), "<none>");
  EXPECT_EQ(std::string(h("If-Match")), "<none>");
  EXPECT_EQ(std::string(h("Idempotency-Key")), "<none>");

  // User information in the server URL never turns into credentials on the public route,
  // and the token still wins on every other one.
  const std::string withUser = "https://admin:s3cret@" + server_.URL().substr(8);
  auto userCl = make(withUser);
  ASSERT_TRUE(userCl);
  ASSERT_FALSE(
      userCl->Do(Context::Background(), "GET", "/openapi.json", Request{.NoAuth = true}).error);
  s = seen();
  EXPECT_EQ(std::string(h("Authorization")), "<none>");
  ASSERT_FALSE(userCl->Do(Context::Background(), "GET", "/adm/users", {}).error);
  s = seen();
  EXPECT_EQ(std::string(h("Authorization")), "Bearer bvat_secret");
}

TEST_F(ClientTest, StatusesAndAnswers) {
  auto cl = make();
  ASSERT_TRUE(cl);
  auto redirect = cl->Do(Context::Background(), "GET", "/status/302", {});
  ASSERT_FALSE(redirect.error);
  EXPECT_EQ(redirect.response->Status, 302);
  EXPECT_EQ(redirect.response->Header.Get("location"), "https://elsewhere.example/x");

  auto empty = cl->Do(Context::Background(), "GET", "/status/204", {});
  ASSERT_FALSE(empty.error);
  EXPECT_EQ(empty.response->Status, 204);
  EXPECT_FALSE(empty.response->JSON().has_value());

  auto missing = cl->Do(Context::Background(), "GET", "/status/404", {});
  ASSERT_TRUE(missing.response);
  ASSERT_TRUE(missing.error);
  EXPECT_EQ(missing.error->Text(), "HTTP 404 nope: no");
  EXPECT_EQ(AsAPIError(*missing.error)->Status, 404);
  EXPECT_EQ(AsTransportError(*missing.error), nullptr);

  auto ok = cl->Do(Context::Background(), "GET", "/x", {});
  ASSERT_TRUE(ok.response);
  EXPECT_EQ(ok.response->JSON().value(), boost::json::value(boost::json::object{{"ok", true}}));
  EXPECT_EQ(ok.response->Header.Get("CONTENT-TYPE"), "application/json");
}

TEST(Response, TotalAndJSON) {
  struct TotalCase {
    std::string header;
    bool present;
    int64_t want;
    bool valid;
  };
  const TotalCase totals[] = {{"12", true, 12, true},  {"twelve", true, 0, false},
                              {"", false, 0, false},   {"", true, 0, false},
                              {"-3", true, -3, true},  {"+4", true, 4, true},
                              {"1.5", true, 0, false}, {"99999999999999999999", true, 0, false},
                              {" 7", true, 0, false}};
  for (const auto& c : totals) {
    SCOPED_TRACE(c.header);
    Response r;
    if (c.present) r.Header.Add("x-total-count", c.header);
    EXPECT_EQ(r.Total(), std::make_pair(c.want, c.valid));
  }
  Response blank;
  blank.Body = "  \n";
  EXPECT_FALSE(blank.JSON().has_value());
  Response hello;
  hello.Body = "hello";
  EXPECT_EQ(hello.JSON().value(), boost::json::value("hello"));
  Response list;
  list.Body = R"([1, 2.5, "x", null])";
  EXPECT_EQ(utilz::WriteJSON(list.JSON().value()), R"([1,2.5,"x",null])");
  Response etag;
  etag.Header.Add("Etag", "\"abc\"");
  EXPECT_EQ(etag.ETag(), "\"abc\"");
  EXPECT_EQ(Response().ETag(), "");
}

TEST_F(ClientTest, AnswerSizeLimitIsExact) {
  auto cl = make();
  ASSERT_TRUE(cl);
  // Plain and gzip-compressed: the limit holds for the decompressed body.
  for (const std::string route : {"/size/", "/gzsize/"}) {
    SCOPED_TRACE(route);
    auto atLimit = cl->Do(Context::Background(), "GET", route + "33554432", {});
    ASSERT_FALSE(atLimit.error) << atLimit.error->Text();
    EXPECT_EQ(atLimit.response->Body.size(), kMaxAnswerBytes);

    auto over = cl->Do(Context::Background(), "GET", route + "33554433", {});
    EXPECT_FALSE(over.response);
    ASSERT_TRUE(over.error);
    const TransportError* te = AsTransportError(*over.error);
    ASSERT_NE(te, nullptr);
    EXPECT_EQ(te->Err.Text(), "the answer is larger than the adapter accepts");
    EXPECT_EQ(over.error->Text(), "GET " + server_.URL() + "/api/v1" + route +
                                      "33554433: the answer is larger than the adapter accepts");
  }
}

TEST_F(ClientTest, TimeLimitAndCancellation) {
  auto quick = make("", 300ms);
  ASSERT_TRUE(quick);
  auto timedOut = quick->Do(Context::Background(), "GET", "/hang", {});
  ASSERT_TRUE(timedOut.error);
  EXPECT_FALSE(timedOut.response);
  EXPECT_NE(AsTransportError(*timedOut.error), nullptr);

  auto cl = make();
  ASSERT_TRUE(cl);
  auto ctx = Context::WithCancel(Context::Background());
  std::thread canceller([&] {
    std::this_thread::sleep_for(200ms);
    ctx.cancel();
  });
  auto midBody = cl->Do(ctx.ctx, "GET", "/trickle", {});
  canceller.join();
  ASSERT_TRUE(midBody.error);
  EXPECT_TRUE(midBody.error->Is(utilz::ErrCanceled())) << midBody.error->Text();
  ASSERT_NE(AsTransportError(*midBody.error), nullptr);

  auto deadline = Context::WithTimeout(Context::Background(), 200ms);
  auto late = cl->Do(deadline.ctx, "GET", "/hang", {});
  ASSERT_TRUE(late.error);
  EXPECT_TRUE(late.error->Is(utilz::ErrDeadlineExceeded())) << late.error->Text();

  auto already = Context::WithCancel(Context::Background());
  already.cancel();
  auto before = cl->Do(already.ctx, "GET", "/x", {});
  ASSERT_TRUE(before.error);
  EXPECT_TRUE(before.error->Is(utilz::ErrCanceled()));
}

// One client and its decompressor, reused across the answers in this order: a failed
// answer must not spoil the next one.
TEST_F(ClientTest, ContentCodings) {
  auto cl = make();
  ASSERT_TRUE(cl);
  const std::string body = R"({"n":"hello hello hello hello"})";
  struct Case {
    const char* route;
    const char* wantError;  // empty: the body comes back as sent before encoding
  };
  const Case cases[] = {
      {"/coded/gzip/gzip", ""},
      {"/coded/none/plain", ""},
      {"/coded/identity/plain", ""},
      {"/coded/deflate/zlib", ""},
      {"/coded/x-gzip/gzip", ""},
      {"/coded/GZIP/gzip", ""},
      {"/coded/gzip/corrupt", "the compressed answer could not be read: "},
      {"/coded/gzip/gzip", ""},
      {"/coded/gzip/cut", "the compressed answer ends before its stream does"},
      {"/coded/gzip/gzip", ""},
      {"/coded/br/plain", "the answer is encoded as \"br\", which the adapter does not read"},
      {"/coded/gzip/plain", "the compressed answer could not be read: "},
      {"/coded/deflate/zlib", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.route);
    auto r = cl->Do(Context::Background(), "GET", c.route, {});
    if (*c.wantError == '\0') {
      ASSERT_FALSE(r.error) << r.error->Text();
      EXPECT_EQ(r.response->Body, body);
    } else {
      ASSERT_TRUE(r.error);
      EXPECT_FALSE(r.response);
      const TransportError* te = AsTransportError(*r.error);
      ASSERT_NE(te, nullptr);
      EXPECT_EQ(te->Err.Text().rfind(c.wantError, 0), 0u) << te->Err.Text();
    }
  }
}

// A reader takes the decoded body of an answer below 400 and the client keeps none of
// it; a refusal's body stays with the response, where its APIError comes from. One client
// throughout, so that a reader of one request never sees the next answer.
TEST_F(ClientTest, BodyReaders) {
  struct Collect : BodyReader {
    std::string got;
    int pieces = 0;
    void Read(std::string_view piece) override {
      got.append(piece);
      ++pieces;
    }
  };
  auto cl = make();
  ASSERT_TRUE(cl);
  struct Case {
    std::string route;
    int status;             // 0: no response
    std::string read;       // what the reader gets
    std::string kept;       // what Response::Body keeps
    const char* wantError;  // the text of a transport error, or ""
  };
  const std::string big(300'000, 'a');
  const Case cases[] = {
      {"/size/300000", 200, big, "", ""},
      {"/gzsize/300000", 200, big, "", ""},
      {"/status/404", 404, "", R"({"messageCode":"nope","message":"no"})", ""},
      {"/coded/gzip/gzip", 200, R"({"n":"hello hello hello hello"})", "", ""},
      {"/status/302", 302, "", "", ""},
      {"/size/33554433", 0, "", "", "the answer is larger than the adapter accepts"},
      {"/coded/gzip/cut", 0, "", "", "the compressed answer ends before its stream does"},
      {"/x", 200, R"({"ok":true})", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.route);
    Collect reader;
    Request req;
    req.Reader = &reader;
    auto r = cl->Do(Context::Background(), "GET", c.route, req);
    if (c.status == 0) {
      EXPECT_FALSE(r.response);
      ASSERT_TRUE(r.error);
      const TransportError* te = AsTransportError(*r.error);
      ASSERT_NE(te, nullptr);
      EXPECT_EQ(te->Err.Text(), c.wantError);
      continue;
    }
    ASSERT_TRUE(r.response);
    EXPECT_EQ(r.response->Status, c.status);
    EXPECT_EQ(r.error.has_value(), c.status >= 400);
    if (c.status >= 400) {
      EXPECT_NE(AsAPIError(*r.error), std::nullopt);
    }
    EXPECT_EQ(reader.got.size(), c.read.size());
    EXPECT_TRUE(reader.got == c.read);
    EXPECT_EQ(r.response->Body, c.kept);
    if (c.read.size() == big.size()) {
      EXPECT_GT(reader.pieces, 1) << "read as it arrives";
    }
  }
}

TEST_F(ClientTest, ReusesItsConnection) {
  auto cl = make();
  ASSERT_TRUE(cl);
  std::set<int> ports;
  for (int i = 0; i < 5; ++i) {
    ASSERT_FALSE(cl->Do(Context::Background(), "GET", "/x", {}).error);
    ports.insert(seen().remotePort);
  }
  EXPECT_EQ(ports.size(), 1u);
}

TEST_F(ClientTest, ConcurrentCallers) {
  auto cl = make();
  ASSERT_TRUE(cl);
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        auto r =
            cl->Do(Context::Background(), i % 2 ? "GET" : "POST", "/t" + std::to_string(t),
                   Request{.Body = i % 2 ? std::nullopt : std::optional<boost::json::value>(i)});
        if (!r.error && r.response->Status == 200) ++ok;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(ok, 120);
}

TEST_F(ClientTest, ProxyEnvironmentIsIgnored) {
  ::setenv("https_proxy", "http://127.0.0.1:9", 1);
  ::setenv("HTTPS_PROXY", "http://127.0.0.1:9", 1);
  ::setenv("all_proxy", "http://127.0.0.1:9", 1);
  auto cl = make();
  auto r = cl->Do(Context::Background(), "GET", "/x", {});
  ::unsetenv("https_proxy");
  ::unsetenv("HTTPS_PROXY");
  ::unsetenv("all_proxy");
  EXPECT_FALSE(r.error) << r.error->Text();
}

TEST_F(ClientTest, TrustAndCertificateFiles) {
  // Without the authority the server is not trusted; --insecure skips the check.
  auto untrusted = New(server_.URL(), "bvat_x", "ua", "", false, 5s);
  ASSERT_TRUE(untrusted.has_value());
  auto r = (*untrusted)->Do(Context::Background(), "GET", "/x", {});
  ASSERT_TRUE(r.error);
  EXPECT_NE(AsTransportError(*r.error), nullptr);
  EXPECT_TRUE(r.error->Text().starts_with("GET " + server_.URL() + "/api/v1/x: "))
      << r.error->Text();

  auto other = testsupport::MakeCerts("another CA");
  auto wrongCA = New(server_.URL(), "bvat_x", "ua",
                     testsupport::WriteTempFile("o.pem", other.caPem), false, 5s);
  ASSERT_TRUE(wrongCA.has_value());
  EXPECT_TRUE((*wrongCA)->Do(Context::Background(), "GET", "/x", {}).error);

  // A file holding both authorities trusts the server.
  auto both =
      New(server_.URL(), "bvat_x", "ua",
          testsupport::WriteTempFile("b.pem", other.caPem + "junk\n" + certs().caPem), false, 5s);
  ASSERT_TRUE(both.has_value());
  EXPECT_FALSE((*both)->Do(Context::Background(), "GET", "/x", {}).error);

  auto insecure = New(server_.URL(), "bvat_x", "ua", "", true, 5s);
  ASSERT_TRUE(insecure.has_value());
  EXPECT_FALSE((*insecure)->Do(Context::Background(), "GET", "/x", {}).error);

  struct Case {
    std::string name, server, ca, want;
  };
  const Case failures[] = {
      {"unreadable CA file", server_.URL(), "/nonexistent/ca.pem",
       "reading the CA certificate: open /nonexistent/ca.pem: no such file or directory"},
      {"key only", server_.URL(), testsupport::WriteTempFile("k.pem", certs().keyPem),
       "the CA certificate file holds no PEM certificate"},
      {"empty file", server_.URL(), testsupport::WriteTempFile("e.pem", ""),
       "the CA certificate file holds no PEM certificate"},
      {"bad server URL", "https://ho st:1/", "",
       R"(server URL: parse "https://ho st:1": invalid character " " in host name)"},
  };
  for (const auto& c : failures) {
    SCOPED_TRACE(c.name);
    auto got = New(c.server, "bvat_x", "ua", c.ca, false, 5s);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), c.want);
  }
}

// A server that accepts connections and resets them at once.
TEST(ClientFaults, ResetAndRefusedConnections) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::listen(fd, 4);
  const int port = ntohs(addr.sin_port);
  std::thread resetter([fd] {
    const int c = ::accept(fd, nullptr, nullptr);
    linger l{1, 0};  // close with RST
    ::setsockopt(c, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(c);
  });
  auto cl = New("https://127.0.0.1:" + std::to_string(port), "bvat_x", "ua", "", true, 5s);
  ASSERT_TRUE(cl.has_value());
  auto reset = (*cl)->Do(Context::Background(), "GET", "/x", {});
  resetter.join();
  ::close(fd);
  ASSERT_TRUE(reset.error);
  EXPECT_NE(AsTransportError(*reset.error), nullptr);

  // The port is closed now: connection refused.
  auto refused = (*cl)->Do(Context::Background(), "GET", "/x", {});
  ASSERT_TRUE(refused.error);
  EXPECT_NE(AsTransportError(*refused.error), nullptr);
}

TEST(ClientFaults, RequestsThatCannotBeMade) {
  auto cl = New("https://user:pw@127.0.0.1:1", "bvat_x", "ua", "", false, 5s);
  ASSERT_TRUE(cl.has_value());
  auto badMethod = (*cl)->Do(Context::Background(), "GE T", "/x", {});
  ASSERT_TRUE(badMethod.error);
  EXPECT_EQ(badMethod.error->Text(), "net/http: invalid method \"GE T\"");
  EXPECT_EQ(AsTransportError(*badMethod.error), nullptr);

  // A transport error never shows the password of the URL.
  auto refused = (*cl)->Do(Context::Background(), "GET", "/x", Request{.Query = {{"q", {"1"}}}});
  ASSERT_TRUE(refused.error);
  const TransportError* te = AsTransportError(*refused.error);
  ASSERT_NE(te, nullptr);
  EXPECT_EQ(te->URL, "https://user:xxxxx@127.0.0.1:1/api/v1/x?q=1");
  EXPECT_EQ(refused.error->Text().find("pw"), std::string::npos);
}

}  // namespace
}  // namespace client
