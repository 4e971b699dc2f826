/*
 * Tests ServeHTTP end to end over real sockets. The fixture starts the server on a background
 * thread with a cancellable context on a free loopback port, and Wire speaks HTTP/1.1 by hand so
 * each test reads status lines, headers, chunked bodies and event-stream lines exactly as written.
 * Each caller's server has three tools: whoami names its owner, ask sends an elicitation back to
 * the client, and slow waits until its time is up or it is cancelled. Helpers send the bearer
 * "<who>-token" with a session header, and open() runs initialize and then the initialized
 * notification before a session is used.
 */
#include "mcp/http.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <map>
#include <thread>

#include <openssl/ssl.h>

#include "mcp/testing.h"
#include "testsupport/tls.h"
#include "utilz/format.h"
#include "utilz/text.h"

namespace mcp {
namespace {

using namespace std::chrono_literals;
using testing::TextResult;

// One client connection spoken by hand, so that the tests see the bytes the server
// writes: status lines, headers, chunks and events.
class Wire {
 public:
  // One parsed response; body holds either the decoded chunks or exactly Content-Length bytes.
  struct Response {
    int status = 0;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;                            // chunks joined
    std::string Header(const std::string& name) const {
      auto it = headers.find(name);
      return it == headers.end() ? "" : it->second;
    }
  };

  explicit Wire(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ::abort();
  }
  ~Wire() { ::close(fd_); }

  // Loops because send may write only part of the bytes; an error or a zero write stops silently,
  // so the following Read reports status 0.
  void Send(std::string_view raw) {
    while (!raw.empty()) {
      // MSG_NOSIGNAL keeps a peer that has already closed from raising SIGPIPE and killing the
      // test process.
      const ssize_t n = ::send(fd_, raw.data(), raw.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      raw.remove_prefix(static_cast<size_t>(n));
    }
  }

  // Raw bytes until `want` has arrived (or the time is up, or the peer closed).
  bool ReadUntil(std::string_view want, std::chrono::milliseconds limit = 5s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    // Nothing is consumed: the search runs over everything buffered so far, so text already seen
    // by an earlier read can satisfy it again.
    while (buf_.find(want) == std::string::npos) {
      if (!fill(end)) return false;
    }
    return true;
  }
  const std::string& Raw() const { return buf_; }

  // One whole response, its chunked body decoded; status 0 when none came in time.
  Response Read(std::chrono::milliseconds limit = 5s) {
    // One deadline covers the head and the body together, not each step.
    const auto end = std::chrono::steady_clock::now() + limit;
    Response r;
    size_t headEnd;
    while ((headEnd = buf_.find("\r\n\r\n")) == std::string::npos) {
      if (!fill(end)) return r;
    }
    std::string head = buf_.substr(0, headEnd);
    // Bytes past the blank line stay in buf_, as the body or the start of the next response on a
    // kept-alive connection.
    buf_.erase(0, headEnd + 4);
    // Reads the status from fixed columns: "HTTP/1.1 " is nine characters, so "HTTP/1.1 404 Not
    // Found" yields "404".
    r.status = std::atoi(head.substr(9, 3).c_str());
    // Starts after the status line; each pass takes the text between this CRLF and the next,
    // lower-cases the name and trims the value, and a repeated header keeps its last value.
    size_t pos = head.find("\r\n");
    while (pos != std::string::npos) {
      const size_t next = head.find("\r\n", pos + 2);
      std::string line =
          head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
      if (auto colon = line.find(':'); colon != std::string::npos) {
        r.headers[utilz::ToLowerASCII(line.substr(0, colon))] =
            std::string(utilz::TrimSpace(line.substr(colon + 1)));
      }
      pos = next;
    }
    // Each chunk is a hex size line, the data and a CRLF: "1a\r\n" is followed by 26 bytes; the
    // size-0 chunk ends the body and its erase removes "0\r\n\r\n".
    if (r.Header("transfer-encoding") == "chunked") {
      for (;;) {
        size_t lineEnd;
        while ((lineEnd = buf_.find("\r\n")) == std::string::npos) {
          if (!fill(end)) return r;
        }
        const size_t size = std::stoul(buf_.substr(0, lineEnd), nullptr, 16);
        // Waits until the size line, the data and the trailing CRLF are all buffered before taking
        // any of it.
        while (buf_.size() < lineEnd + 2 + size + 2) {
          if (!fill(end)) return r;
        }
        r.body.append(buf_, lineEnd + 2, size);
        buf_.erase(0, lineEnd + 2 + size + 2);
        if (size == 0) break;
      }
    } else {
      // With no Content-Length, atoi of "" gives 0, so a 202 with no body reads as an empty body.
      const size_t length = std::atoi(r.Header("content-length").c_str());
      while (buf_.size() < length) {
        if (!fill(end)) return r;
      }
      r.body = buf_.substr(0, length);
      buf_.erase(0, length);
    }
    return r;
  }

  // True when the peer has closed the connection (nothing more to read).
  bool Closed(std::chrono::milliseconds limit = 5s) {
    // Keeps any bytes that still arrive and reports whether an end of stream was seen, not whether
    // the time ran out.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (fill(end)) {
    }
    return closed_;
  }

 private:
  // One poll and at most one recv; false on timeout, poll failure or close, and closed_ stays set
  // so later calls return false at once.
  bool fill(std::chrono::steady_clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    // The remaining time is truncated to milliseconds, so less than 1ms left counts as expired.
    if (left <= 0ms || closed_) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char chunk[16384];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    // An orderly close (0) and a receive error are both recorded as closed.
    if (n <= 0) {
      closed_ = true;
      return false;
    }
    buf_.append(chunk, static_cast<size_t>(n));
    return true;
  }

  int fd_ = -1;
  std::string buf_;
  bool closed_ = false;
};

// An initialize with id 0 that declares the elicitation capability; every session in these tests
// is opened with it.
constexpr std::string_view kInit =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{"elicitation":{}},"clientInfo":{"name":"t","version":"0"}}})";
constexpr std::string_view kInitialized =
    R"({"jsonrpc":"2.0","method":"notifications/initialized"})";

// Arguments are spliced in as raw JSON and the tool name unescaped, so names must hold no quotes;
// call(2, "whoami") gives
// {"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"whoami","arguments":{}}}.
std::string call(int id, std::string_view tool, std::string_view args = "{}") {
  return utilz::Format(
      R"({"jsonrpc":"2.0","id":%d,"method":"tools/call","params":{"name":"%s","arguments":%s}})",
      id, tool, args);
}

// A listener on a free loopback port with two callers, alice and bob, each with a server
// of their own whose tool says whose it is.
class HttpTest : public ::testing::Test {
 protected:
  void SetUp() override { start(); }
  void TearDown() override { stop(); }

  // Builds both servers, installs authenticate, then serves; SetUp calls it, and tests call it
  // again after stop() to serve with changed options.
  void start() {
    for (std::string who : {"alice", "bob"}) {
      auto srv =
          std::make_shared<Server>("t", "1", std::vector<ServerOption>{WithToolCapabilities(true)});
      // who is captured by value, so each server's whoami answers its own caller's name.
      srv->AddTool(Tool{.name = "whoami"}, [who](const utilz::Context&, const CallToolRequest&) {
        return utilz::Result<CallToolResult>(TextResult(who));
      });
      srv->AddTool(Tool{.name = "ask"}, [](const utilz::Context& ctx, const CallToolRequest& r) {
        // Sends elicitation/create through the calling client and waits up to 5s; a failure
        // becomes an error result holding its text, and an answer comes back as its JSON text.
        auto answer = r.client->Request(
            ctx, "elicitation/create",
            R"({"message":"sure?","requestedSchema":{"type":"object","properties":{}}})", 5s, "");
        if (!answer) return utilz::Result<CallToolResult>(TextResult(answer.error().Text(), true));
        return utilz::Result<CallToolResult>(TextResult(utilz::WriteJSON(*answer)));
      });
      // Shared by both servers through this; slowStarted_ lets a test see that the call is running
      // before it cancels, and the result text says whether cancellation cut the wait short.
      srv->AddTool(Tool{.name = "slow"}, [this](const utilz::Context& ctx, const CallToolRequest&) {
        slowStarted_ = true;
        ctx.WaitFor(slowFor_);
        return utilz::Result<CallToolResult>(
            TextResult(ctx.Done() ? "cancelled" : "finished", ctx.Done()));
      });
      servers_[who] = srv;
    }
    // Counts every judgement in judged_ and accepts exactly "<who>-token" with the name itself as
    // the caller key; any other bearer, the empty one included, is refused with "unknown
    // credential". known is left unset, so every credential reaches this function.
    opts_.authenticate = [this](const utilz::Context&, std::string_view bearer) -> HttpJudgement {
      ++judged_;
      for (auto& [who, srv] : servers_) {
        if (bearer == who + "-token") {
          return HttpCaller{who, [srv](const ClientInfo&) { return srv; }};
        }
      }
      return std::unexpected(HttpRefusal{401, "unknown credential"});
    };
    // onListening fulfils this local promise with the bound port; start gives the server 5s to
    // listen.
    std::promise<uint16_t> bound;
    auto fut = bound.get_future();
    opts_.onListening = [&bound](uint16_t p) { bound.set_value(p); };
    opts_.errorLogger = [](std::string_view) {};
    // cancel_ is kept so stop() and the drain tests can end serving.
    auto made = utilz::Context::WithCancel(utilz::Context::Background());
    cancel_ = made.cancel;
    // served_ records what ServeHTTP returned, read only after the thread is joined.
    thread_ = std::thread([this, ctx = made.ctx] { served_ = ServeHTTP(ctx, opts_); });
    ASSERT_EQ(fut.wait_for(5s), std::future_status::ready);
    port_ = fut.get();
  }
  void stop() {
    // Returns when the thread was already joined or never started, so a test that stops or joins
    // on its own leaves TearDown nothing to do.
    if (!thread_.joinable()) return;
    cancel_();
    thread_.join();
  }

  std::string request(std::string_view method, std::string_view body,
                      std::vector<std::string> headers) {
    // Host names the listener's own loopback address and port, which the loopback Host check
    // accepts.
    std::string r = utilz::Format("%s /mcp HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n", method, port_);
    for (auto& h : headers) r.append(h).append("\r\n");
    if (method == "POST") r.append("Content-Type: application/json\r\n");
    // Content-Length is always sent, 0 for an empty body.
    r.append(utilz::Format("Content-Length: %d\r\n\r\n", body.size())).append(body);
    return r;
  }
  Wire::Response send(std::string_view method, std::string_view body,
                      std::vector<std::string> headers) {
    // A fresh connection per request, closed when w goes out of scope after one response.
    Wire w(port_);
    w.Send(request(method, body, std::move(headers)));
    return w.Read();
  }
  // A session of `who`, initialized.
  std::string open(const std::string& who) {
    auto r = send("POST", kInit, {"Authorization: Bearer " + who + "-token"});
    EXPECT_EQ(r.status, 200) << r.body;
    // The session id comes only from initialize's answer, and the initialized notification must
    // carry it.
    const std::string id = r.Header("mcp-session-id");
    auto n = send("POST", kInitialized,
                  {"Authorization: Bearer " + who + "-token", "Mcp-Session-Id: " + id});
    EXPECT_EQ(n.status, 202);
    return id;
  }
  // Who authenticates and whose session is named are separate, so as("bob", aliceSession)
  // exercises a caller knocking on another's session.
  static std::vector<std::string> as(const std::string& who, const std::string& session) {
    return {"Authorization: Bearer " + who + "-token", "Mcp-Session-Id: " + session};
  }

  // Kept across stop() and start() so a test can change options in between.
  HttpOptions opts_;
  std::map<std::string, std::shared_ptr<Server>> servers_;
  // Atomic because authenticate runs on the server's credential threads.
  std::atomic<int> judged_{0};
  std::atomic<bool> slowStarted_{false};
  // Read by the slow tool on a worker thread; tests set it before sending the call.
  std::chrono::milliseconds slowFor_{5000};
  std::function<void()> cancel_;
  std::thread thread_;
  utilz::Status served_;
  uint16_t port_ = 0;
};

TEST_F(HttpTest, SessionLifecycle) {
  auto init = send("POST", kInit, {"Authorization: Bearer alice-token"});
  ASSERT_EQ(init.status, 200);
  EXPECT_EQ(init.Header("content-type"), "application/json");
  const std::string id = init.Header("mcp-session-id");
  // 32 hex characters are the 128 random bits of a session id.
  EXPECT_EQ(id.size(), 32u);
  EXPECT_NE(init.body.find(R"("protocolVersion":"2025-11-25")"), std::string::npos);

  auto note = send("POST", kInitialized, as("alice", id));
  EXPECT_EQ(note.status, 202);
  EXPECT_EQ(note.body, "");
  // Only initialize's answer names the session.
  EXPECT_EQ(note.Header("mcp-session-id"), "");

  auto list = send("POST", R"({"jsonrpc":"2.0","id":"l","method":"tools/list"})", as("alice", id));
  EXPECT_EQ(list.status, 200);
  EXPECT_NE(list.body.find(R"("name":"whoami")"), std::string::npos);

  auto who = send("POST", call(2, "whoami"), as("alice", id));
  EXPECT_EQ(who.status, 200);
  EXPECT_NE(who.body.find(R"({"jsonrpc":"2.0","id":2,"result")"), std::string::npos);
  EXPECT_NE(who.body.find(R"("text":"alice")"), std::string::npos);

  // A response nobody waits for is taken and dropped.
  EXPECT_EQ(send("POST", R"({"jsonrpc":"2.0","id":99,"result":{}})", as("alice", id)).status, 202);

  // After DELETE the session is gone, so both a later call and a second DELETE get 404.
  EXPECT_EQ(send("DELETE", "", as("alice", id)).status, 200);
  EXPECT_EQ(send("POST", call(3, "whoami"), as("alice", id)).status, 404);
  EXPECT_EQ(send("DELETE", "", as("alice", id)).status, 404);
}

TEST_F(HttpTest, KeepAliveCarriesSeveralRequests) {
  const std::string id = open("alice");
  Wire w(port_);
  // Each response is read whole before the next request, and its id shows the answers are not
  // mixed up.
  for (int i = 0; i < 3; ++i) {
    w.Send(request("POST", call(i, "whoami"), as("alice", id)));
    auto r = w.Read();
    ASSERT_EQ(r.status, 200);
    EXPECT_NE(r.body.find(utilz::Format(R"("id":%d,)", i)), std::string::npos);
  }
}

TEST_F(HttpTest, Refusals) {
  const std::string alice = open("alice");
  // One byte over kMaxHttpBody, which must yield 413.
  const std::string big(kMaxHttpBody + 1, ' ');
  struct Case {
    std::string name, method, path, body;
    std::vector<std::string> headers;
    int status;
    std::string inBody, header;
  };
  const std::vector<Case> cases = {
      {"no credential",
       "POST",
       "/mcp",
       std::string(kInit),
       {},
       401,
       "unknown credential",
       "www-authenticate"},
      {"not a bearer",
       "POST",
       "/mcp",
       std::string(kInit),
       {"Authorization: Basic YTpi"},
       401,
       "",
       "www-authenticate"},
      {"refused credential",
       "POST",
       "/mcp",
       std::string(kInit),
       {"Authorization: Bearer x"},
       401,
       R"("error")",
       "www-authenticate"},
      {"foreign origin",
       "POST",
       "/mcp",
       std::string(kInit),
       {"Authorization: Bearer alice-token", "Origin: https://evil.example"},
       403,
       "origin",
       ""},
      {"rebinding host",
       "POST",
       "/mcp",
       std::string(kInit),
       {"Authorization: Bearer alice-token", "Host: attacker.example"},
       403,
       "Host",
       ""},
      {"unknown session",
       "POST",
       "/mcp",
       call(1, "whoami"),
       {"Authorization: Bearer alice-token", "Mcp-Session-Id: 00ff"},
       404,
       "session not found",
       ""},
      {"another caller's session", "POST", "/mcp", call(1, "whoami"), as("bob", alice), 404,
       "session not found", ""},
      {"no session",
       "POST",
       "/mcp",
       call(1, "whoami"),
       {"Authorization: Bearer alice-token"},
       400,
       "Mcp-Session-Id",
       ""},
      {"unspoken version",
       "POST",
       "/mcp",
       call(1, "whoami"),
       {"Authorization: Bearer alice-token", "Mcp-Session-Id: " + alice,
        "MCP-Protocol-Version: 1999-01-01"},
       400,
       "1999-01-01",
       ""},
      {"batch", "POST", "/mcp", "[" + call(1, "whoami") + "]", as("alice", alice), 400,
       "one message", ""},
      {"not JSON", "POST", "/mcp", "{", as("alice", alice), 400, "parse error", ""},
      {"too large", "POST", "/mcp", big, as("alice", alice), 413, "larger than", ""},
      {"other path", "GET", "/other", "", {}, 404, "/mcp", ""},
      {"other method", "PUT", "/mcp", "", {"Authorization: Bearer alice-token"}, 405, "", "allow"},
      {"GET without session",
       "GET",
       "/mcp",
       "",
       {"Authorization: Bearer alice-token"},
       400,
       "Mcp-Session-Id",
       ""},
  };
  // Each case gets its own connection; an empty inBody always matches, since find("") returns 0,
  // so it means no body check.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string r = utilz::Format("%s %s HTTP/1.1\r\n", c.method, c.path);
    bool hostGiven = false;
    for (auto& h : c.headers) {
      r.append(h).append("\r\n");
      hostGiven = hostGiven || h.starts_with("Host:");
    }
    // The default Host is localhost with the listener's port, which passes the loopback check; a
    // case that supplies its own Host replaces it.
    if (!hostGiven) r.append(utilz::Format("Host: localhost:%d\r\n", port_));
    // Unlike request(), every method here gets a Content-Type.
    r.append(utilz::Format("Content-Type: application/json\r\nContent-Length: %d\r\n\r\n",
                           c.body.size()))
        .append(c.body);
    Wire w(port_);
    w.Send(r);
    auto got = w.Read();
    EXPECT_EQ(got.status, c.status) << got.body << w.Raw().size() << w.Raw().substr(0, 300);
    EXPECT_NE(got.body.find(c.inBody), std::string::npos) << got.body;
    if (!c.header.empty()) {
      EXPECT_NE(got.Header(c.header), "") << c.header;
    }
    // The challenge must be exactly "Bearer", not merely present.
    if (c.header == "www-authenticate") {
      EXPECT_EQ(got.Header(c.header), "Bearer");
    }
  }
  // A page of the listener itself is no foreign origin; one on another port is.
  EXPECT_EQ(send("POST", kInit,
                 {"Authorization: Bearer alice-token",
                  utilz::Format("Origin: http://127.0.0.1:%d", port_)})
                .status,
            200);
  // Same address but another port makes the origin foreign.
  EXPECT_EQ(send("POST", kInit, {"Authorization: Bearer alice-token", "Origin: http://127.0.0.1:1"})
                .status,
            403);
  // The session another caller knocked on is still alice's.
  EXPECT_EQ(send("POST", call(5, "whoami"), as("alice", alice)).status, 200);
  // A GET with no credential gets 401, not the 400 of a missing session id.
  EXPECT_EQ(send("GET", "", {}).status, 401);
}

TEST_F(HttpTest, HealthNeedsNoCredential) {
  Wire w(port_);
  // A non-loopback Host and no credential still get 200, and judged_ stays 0, so health is
  // answered before Host checks and authenticate.
  w.Send("GET /healthz HTTP/1.1\r\nHost: 10.1.2.3\r\n\r\n");
  auto r = w.Read();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"status":"ok"})");
  EXPECT_EQ(judged_, 0);
}

TEST_F(HttpTest, CallersSeeTheirOwnServers) {
  const std::string a = open("alice"), b = open("bob");
  EXPECT_NE(send("POST", call(1, "whoami"), as("alice", a)).body.find("alice"), std::string::npos);
  EXPECT_NE(send("POST", call(1, "whoami"), as("bob", b)).body.find("bob"), std::string::npos);
}

// A line about a call that comes before its answer turns the answer into an event stream:
// the question, then (after the client's answer, POSTed on its own) the result.
TEST_F(HttpTest, ElicitationGoesOnTheCallsStream) {
  const std::string id = open("alice");
  Wire w(port_);
  w.Send(request("POST", call(7, "ask"), as("alice", id)));
  // ReadUntil rather than Read, because the event stream stays open until the call's result is
  // written.
  ASSERT_TRUE(w.ReadUntil("elicitation/create")) << w.Raw();
  EXPECT_NE(w.Raw().find("Content-Type: text/event-stream"), std::string::npos);
  EXPECT_NE(w.Raw().find("event: message\ndata: {"), std::string::npos);
  // Our requests are numbered from 1 in each session.
  ASSERT_NE(w.Raw().find(R"("id":1,"method":"elicitation/create")"), std::string::npos) << w.Raw();
  // The client's answer goes on its own connection and is answered 202, which lets the waiting
  // tool go on.
  auto answer =
      send("POST", R"({"jsonrpc":"2.0","id":1,"result":{"action":"accept"}})", as("alice", id));
  EXPECT_EQ(answer.status, 202);
  // The last chunk marks the stream's end after the result.
  ASSERT_TRUE(w.ReadUntil("0\r\n\r\n")) << w.Raw();
  EXPECT_NE(w.Raw().find(R"("id":7,"result")"), std::string::npos);
  // Escaped quotes show the answer inside the result's text, since ask returns it as JSON text.
  EXPECT_NE(w.Raw().find(R"(\"action\":\"accept\")"), std::string::npos);
}

TEST_F(HttpTest, ListChangesGoOnTheSessionsStream) {
  const std::string id = open("alice");
  Wire w(port_);
  // A GET with the session opens its own event stream.
  std::string r = request("GET", "", as("alice", id));
  w.Send(r);
  ASSERT_TRUE(w.ReadUntil("text/event-stream"));
  // A second stream of the same session is refused.
  EXPECT_EQ(send("GET", "", as("alice", id)).status, 409);
  // Adding a tool to the running server must reach the open GET stream as list_changed.
  servers_["alice"]->AddTool(Tool{.name = "new"},
                             [](const utilz::Context&, const CallToolRequest&) {
                               return utilz::Result<CallToolResult>(TextResult("x"));
                             });
  EXPECT_TRUE(w.ReadUntil("notifications/tools/list_changed")) << w.Raw();
  // DELETE ends the stream with its last chunk.
  EXPECT_EQ(send("DELETE", "", as("alice", id)).status, 200);
  EXPECT_TRUE(w.ReadUntil("0\r\n\r\n")) << w.Raw();
}

TEST_F(HttpTest, IdleSessionsEndAndTheCapHolds) {
  stop();
  // One-second idle and a cap of one session, so the second initialize finds the cap full.
  opts_.sessionIdle = 1s;
  opts_.maxSessions = 1;
  start();
  const std::string id = open("alice");
  auto second = send("POST", kInit, {"Authorization: Bearer bob-token"});
  EXPECT_EQ(second.status, 503);
  // The 503 tells the client when to try again.
  EXPECT_EQ(second.Header("retry-after"), "5");
  // 600ms beyond the idle time, so the session has ended by the next request.
  std::this_thread::sleep_for(1600ms);
  EXPECT_EQ(send("POST", call(1, "whoami"), as("alice", id)).status, 404);
  // The ended session frees the cap, so bob can now open one.
  EXPECT_EQ(send("POST", kInit, {"Authorization: Bearer bob-token"}).status, 200);
}

// A failed initialize opens nothing.
TEST_F(HttpTest, FailedInitializeOpensNoSession) {
  // initialize without its params is answered 200 with a JSON-RPC error body and no session id.
  auto r = send("POST", R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{}})",
                {"Authorization: Bearer alice-token"});
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.body.find(R"("error")"), std::string::npos);
  EXPECT_EQ(r.Header("mcp-session-id"), "");
}

// On stop, a call in flight still gets its answer within the drain; then serving ends.
TEST_F(HttpTest, StopLetsCallsInFlightFinish) {
  // 300ms is well inside the default 10s drain, so the call should finish on its own.
  slowFor_ = 300ms;
  const std::string id = open("alice");
  Wire w(port_);
  w.Send(request("POST", call(9, "slow"), as("alice", id)));
  while (!slowStarted_) std::this_thread::sleep_for(5ms);
  cancel_();
  auto r = w.Read();
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("finished"), std::string::npos) << r.body;
  thread_.join();
  // Draining ends in success once the call is answered.
  EXPECT_TRUE(served_.has_value());
}

// A call that outlasts the drain is cancelled, and its answer still goes out.
TEST_F(HttpTest, StopCancelsWhatOutlastsTheDrain) {
  stop();
  // A 200ms drain against a 10s tool, so the drain must cut the call short.
  opts_.drain = 200ms;
  start();
  slowFor_ = 10s;
  const std::string id = open("alice");
  Wire w(port_);
  w.Send(request("POST", call(9, "slow"), as("alice", id)));
  while (!slowStarted_) std::this_thread::sleep_for(5ms);
  const auto t0 = std::chrono::steady_clock::now();
  cancel_();
  auto r = w.Read();
  EXPECT_EQ(r.status, 200);
  // The cancelled call still answers under its own id.
  EXPECT_NE(r.body.find(R"("id":9)"), std::string::npos) << r.body;
  thread_.join();
  // Far under the tool's 10s, showing serving did not wait for it.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
}

// Over TLS the same exchange works, for a client that trusts the authority; a listener
// with a missing key does not start.
TEST_F(HttpTest, ServesOverTLS) {
  stop();
  const testsupport::Certs certs = testsupport::MakeCerts();
  opts_.tlsCert = testsupport::WriteTempFile("cert.pem", certs.certPem);
  opts_.tlsKey = testsupport::WriteTempFile("key.pem", certs.keyPem);
  start();

  SSL_CTX* tls = SSL_CTX_new(TLS_client_method());
  const std::string ca = testsupport::WriteTempFile("ca.pem", certs.caPem);
  ASSERT_EQ(SSL_CTX_load_verify_locations(tls, ca.c_str(), nullptr), 1);
  // The client verifies the server's chain against the test authority only.
  SSL_CTX_set_verify(tls, SSL_VERIFY_PEER, nullptr);
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port_);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  SSL* conn = SSL_new(tls);
  SSL_set_fd(conn, fd);
  SSL_set1_host(conn, "127.0.0.1");
  ASSERT_EQ(SSL_connect(conn), 1);
  // Connection: close makes the server close, so the read loop below ends at end of stream.
  const std::string req =
      request("POST", kInit, {"Authorization: Bearer alice-token", "Connection: close"});
  ASSERT_EQ(SSL_write(conn, req.data(), static_cast<int>(req.size())),
            static_cast<int>(req.size()));
  std::string got;
  char buf[4096];
  for (int n; (n = SSL_read(conn, buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  EXPECT_TRUE(got.starts_with("HTTP/1.1 200")) << got;
  EXPECT_NE(got.find("Mcp-Session-Id: "), std::string::npos);
  SSL_free(conn);
  ::close(fd);
  SSL_CTX_free(tls);

  HttpOptions broken = opts_;
  broken.tlsKey = "/nonexistent/key.pem";
  // Cleared because the fixture's callback refers to start()'s local promise, which no longer
  // exists and was already fulfilled.
  broken.onListening = nullptr;
  // A background context is enough, since setup fails and the call returns without serving; the
  // error names the missing key file.
  auto served = ServeHTTP(utilz::Context::Background(), broken);
  ASSERT_FALSE(served.has_value());
  EXPECT_NE(served.error().Text().find("/nonexistent/key.pem"), std::string::npos);
}

}  // namespace
}  // namespace mcp
