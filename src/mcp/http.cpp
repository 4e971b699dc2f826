/*
 * Serves MCP over HTTP at one endpoint and a health path, on Boost.Asio coroutines spread across a
 * set of network threads, with optional TLS. Each connection's coroutine reads a request, screens
 * its path, method, Host and Origin, then judges the bearer token on side threads before routing
 * it. POST goes to a session exchange, GET to the session's event stream and DELETE to ending the
 * session. A session is created by an initialize POST and kept in a map under a random id and the
 * caller's key. The session layer's output reaches the waiting coroutines through Mailboxes. A
 * sweep coroutine ends idle sessions, and Run shuts down in a fixed order: stop accepting, end
 * streams, drain, cancel, close, join the threads.
 */
#include "mcp/http.h"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "mcp/jsonrpc.h"
#include "mcp/session.h"
#include "mcp/worker_pool.h"
#include "utilz/bytes.h"
#include "utilz/format.h"
#include "utilz/json.h"
#include "utilz/text.h"

namespace mcp {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = net::ssl;
namespace json = boost::json;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A connection may sit between requests, or take over its head, this long.
constexpr auto kIdleConnection = 60s;
// The time allowed to receive a request's body once its head has arrived.
constexpr auto kBodyTime = 30s;
constexpr auto kWriteTime = 30s;
constexpr auto kHandshakeTime = 10s;
// After a connection is half-closed, incoming bytes are read and discarded for this long.
constexpr auto kLinger = 2s;
// A comment on an open event stream this often: proxies cut streams that stay silent,
// and a write is how a vanished client is noticed.
constexpr auto kStreamPing = 25s;
// The request head may be at most 16 KiB (16384 bytes).
constexpr size_t kMaxHeader = 16 << 10;
// Threads that judge credentials and close sessions; both may wait.
constexpr size_t kSideThreads = 2;
// The queue bound of both worker pools; a full side queue makes judge answer 503.
constexpr size_t kSideQueue = 1024;
// JSON-RPC codes for transport failures and for an unknown session id (sent with 404).
constexpr int kTransportError = -32000;
constexpr int kNoSession = -32001;

// JSON-RPC wants an error's id even when no request can be named: then it is null.
std::string errorBody(int code, std::string message) {
  // The id is the JSON literal null, because the error is not tied to a parsed request.
  return jsonrpc::EncodeError(std::string("null"),
                              jsonrpc::RPCError{code, std::move(message), std::nullopt});
}

// Matches a token in a comma-separated header, ignoring parameters after ';', surrounding space
// and case: "text/html, Text/Event-Stream;q=0.9" contains "text/event-stream".
bool hasToken(std::string_view header, std::string_view token) {
  while (!header.empty()) {
    const size_t comma = header.find(',');
    std::string_view part = header.substr(0, comma);
    // After the last part the header becomes empty, which ends the loop.
    header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
    if (utilz::EqualFoldASCII(utilz::TrimSpace(part.substr(0, part.find(';'))), token)) {
      return true;
    }
  }
  return false;
}

// Events of one exchange, handed from any thread to the coroutine that owns it.
struct Event {
  bool end = false;                 // the request's answer: `text`, or nothing
  std::optional<std::string> text;  // a line, or the answer
};

// Wakes the one coroutine that takes from it; Push may come from any thread. The timer
// is the coroutine's, so cancelling it is posted to the coroutine's strand: a wake that
// arrives before the wait begins is found by the check that precedes every wait.
class Mailbox : public std::enable_shared_from_this<Mailbox> {
 public:
  // The timer runs on the executor of the coroutine that calls Take; for connections that is the
  // connection's strand.
  explicit Mailbox(net::any_io_executor ex) : timer_(std::move(ex)) {}

  void Push(Event e) {
    {
      std::lock_guard lock(mu_);
      events_.push_back(std::move(e));
    }
    // The shared pointer keeps the mailbox alive until the posted cancel has run, even if the
    // taker has already gone.
    net::post(timer_.get_executor(), [self = shared_from_this()] { self->timer_.cancel(); });
  }

  // What came so far, waiting until `until` for something; empty at the deadline.
  net::awaitable<std::deque<Event>> Take(Clock::time_point until) {
    // Events already waiting are returned at once, without waiting.
    std::deque<Event> out;
    {
      std::lock_guard lock(mu_);
      out.swap(events_);
    }
    if (!out.empty()) co_return out;
    // Between the swap above and the wait this coroutine does not yield, so a cancel posted by a
    // Push that the swap missed can only run once the wait has begun, and it wakes that wait.
    timer_.expires_at(until);
    boost::system::error_code ec;
    // Expiry and cancellation are not told apart; only the swapped events matter. A cancel left
    // over from events already taken can also end a wait early with nothing, so callers loop on an
    // empty result.
    co_await timer_.async_wait(net::redirect_error(net::use_awaitable, ec));
    std::lock_guard lock(mu_);
    out.swap(events_);
    co_return out;
  }

 private:
  net::steady_timer timer_;
  std::mutex mu_;
  std::deque<Event> events_;
};

// One MCP session of one caller. Its lines are routed by the request they belong to: to
// the exchange of that POST, or, for lines of the session itself, to its GET stream.
class HttpSession final : public Output {
 public:
  // A new session counts as just used, so the sweep does not end it before its first request.
  HttpSession(std::string id, std::string key, std::shared_ptr<Server> server)
      : id_(std::move(id)), key_(std::move(key)), server_(std::move(server)) {
    Touch();
  }

  // An empty `about` means the line belongs to the session itself and goes to the GET stream;
  // otherwise it goes to the mailbox of the POST whose request id text matches. Lines for unknown
  // ids are dropped. The write always reports success.
  utilz::Status Write(std::string line, std::string_view about) override {
    std::shared_ptr<Mailbox> to;
    {
      std::lock_guard lock(routeMu_);
      if (about.empty()) {
        to = stream_;
      } else if (auto it = requests_.find(std::string(about)); it != requests_.end()) {
        to = it->second;
      }
    }
    // With no stream to take it the line is dropped, as a client that opened none asked.
    if (to) to->Push(Event{false, std::move(line)});
    return {};
  }

  const std::string& ID() const { return id_; }
  const std::string& Key() const { return key_; }
  Server& Srv() { return *server_; }
  // Session is made after this object because it writes through it as its Output; Handle needs
  // Start to have run.
  void Start(std::unique_ptr<Session> s) { session_ = std::move(s); }

  // One message, handled under the session's lock: the session's protocol state expects
  // one reader.
  void Handle(json::value&& message, Reply reply) {
    std::lock_guard lock(handleMu_);
    session_->Handle(std::move(message), std::move(reply));
  }

  // Lines about request `idText` go to `box` until Unroute; an id already routed keeps
  // its first exchange (the session refuses the second request).
  bool Route(const std::string& idText, std::shared_ptr<Mailbox> box) {
    // `emplace` keeps an existing entry, so false means the id is already in flight.
    std::lock_guard lock(routeMu_);
    return requests_.emplace(idText, std::move(box)).second;
  }
  void Unroute(const std::string& idText) {
    std::lock_guard lock(routeMu_);
    requests_.erase(idText);
  }
  // At most one GET stream: false when one is open.
  bool OpenStream(std::shared_ptr<Mailbox> box) {
    std::lock_guard lock(routeMu_);
    // `ended_` keeps a GET from opening a stream once End has run.
    if (stream_ || ended_) return false;
    stream_ = std::move(box);
    return true;
  }
  void CloseStream(const std::shared_ptr<Mailbox>& box) {
    std::lock_guard lock(routeMu_);
    // Only the stream still registered is cleared, so a finished GET cannot drop a stream opened
    // after it.
    if (stream_ == box) stream_.reset();
  }
  // Ends the GET stream, and refuses new ones: the session is over.
  void End() {
    std::shared_ptr<Mailbox> stream;
    {
      std::lock_guard lock(routeMu_);
      ended_ = true;
      stream.swap(stream_);
    }
    // The end event is pushed outside the lock; the GET loop sees it and finishes its chunked
    // body.
    if (stream) stream->Push(Event{true, std::nullopt});
  }
  // Cancels the calls in flight and waits for them; the session then answers nothing.
  void Close() {
    End();
    if (session_) session_->Close();
  }

  // Kept as an atomic count so the sweep can read it without any session lock.
  void Touch() { lastUsed_ = Clock::now().time_since_epoch().count(); }
  Clock::time_point LastUsed() const {
    return Clock::time_point(Clock::duration(lastUsed_.load()));
  }
  // Requests of this session being answered; a busy session never expires.
  std::atomic<int> busy{0};

 private:
  const std::string id_, key_;
  const std::shared_ptr<Server> server_;
  std::atomic<Clock::rep> lastUsed_{0};
  std::mutex handleMu_;
  std::mutex routeMu_;
  std::unordered_map<std::string, std::shared_ptr<Mailbox>> requests_;
  std::shared_ptr<Mailbox> stream_;
  // Guarded by routeMu_, together with stream_ and requests_.
  bool ended_ = false;
  // Last: destroyed first, while the server it is attached to still lives.
  std::unique_ptr<Session> session_;
};

using Request = http::request<http::string_body>;

// A plain answer: status, body and the headers beside the usual ones.
struct Answer {
  http::status status = http::status::ok;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  bool close = false;  // end the connection after it
};

Answer refuse(http::status status, int code, std::string message) {
  // A refusal keeps the connection open unless the caller sets `close`.
  return Answer{status, errorBody(code, std::move(message)), {}, false};
}

class HttpServer {
 public:
  // sessionsCtx_ and cancelSessions_ refer into sessions0_, so sessions0_ must be declared before
  // them. pool_ runs the sessions' calls on opts.workers threads; side_ has kSideThreads threads.
  HttpServer(const HttpOptions& opts, ErrorLogger log)
      : opts_(opts),
        log_(std::move(log)),
        sessions0_(utilz::Context::WithCancel(utilz::Context::Background())),
        sessionsCtx_(sessions0_.ctx),
        cancelSessions_(sessions0_.cancel),
        pool_(opts.workers, kSideQueue),
        side_(kSideThreads, kSideQueue),
        ioc_(static_cast<int>(kNetworkThreads)) {}

  utilz::Status Start();
  void Run(const utilz::Context& ctx);

 private:
  net::awaitable<void> accept();
  template <class Stream>
  net::awaitable<void> serve(Stream stream);
  template <class Stream>
  net::awaitable<bool> handle(Stream& stream, Request& req);
  net::awaitable<std::optional<HttpJudgement>> judge(const std::string& bearer);
  template <class Stream>
  net::awaitable<bool> post(Stream& stream, Request& req, const HttpCaller& caller);
  template <class Stream>
  net::awaitable<bool> get(Stream& stream, Request& req, const std::shared_ptr<HttpSession>& s);
  template <class Stream>
  net::awaitable<bool> exchange(Stream& stream, Request& req, const std::shared_ptr<HttpSession>& s,
                                json::value& message, bool opening);
  template <class Stream>
  net::awaitable<bool> write(Stream& stream, const Request& req, Answer&& a);
  template <class Stream>
  net::awaitable<bool> send(Stream& stream, std::unique_ptr<http::response<http::string_body>> res);
  net::awaitable<void> sweep();

  std::function<void(std::exception_ptr)> reporter(std::string what);
  std::optional<Answer> screen(const Request& req) const;
  void decorate(const Request& req, Answer& a) const;
  std::unique_ptr<http::response<http::string_body>> respond(const Request& req, Answer a) const;
  std::shared_ptr<HttpSession> find(std::string_view id, const std::string& key);
  void end(const std::shared_ptr<HttpSession>& s);
  void closeLater(const std::shared_ptr<HttpSession>& s);
  void requestStarted();
  void requestEnded();

  const HttpOptions& opts_;
  ErrorLogger log_;
  // The sessions' calls: cancelled only once the drain is over, not by the stop itself.
  utilz::Context::WithCancelResult sessions0_;
  const utilz::Context& sessionsCtx_;
  std::function<void()> cancelSessions_;
  WorkerPool pool_;
  WorkerPool side_;

  std::mutex sessionsMu_;
  std::unordered_map<std::string, std::shared_ptr<HttpSession>> sessions_;

  std::mutex flightMu_;
  std::condition_variable flightCv_;
  size_t inFlight_ = 0;
  std::atomic<bool> stopping_{false};

  bool loopback_ = false;
  std::optional<ssl::context> tls_;
  // Last: destroyed first, so no handler outlives what it uses.
  net::io_context ioc_;
  std::optional<tcp::acceptor> acceptor_;
};

utilz::Status HttpServer::Start() {
  // TLS is set up when either file is named, and both must then load. SSLv2, SSLv3, TLS 1.0 and
  // TLS 1.1 are refused.
  if (!opts_.tlsCert.empty() || !opts_.tlsKey.empty()) {
    tls_.emplace(ssl::context::tls_server);
    tls_->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                      ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
    boost::system::error_code ec;
    tls_->use_certificate_chain_file(opts_.tlsCert, ec);
    if (ec) {
      return utilz::Fail(
          (utilz::Format("reading the certificate %q: %s", opts_.tlsCert, ec.message())));
    }
    tls_->use_private_key_file(opts_.tlsKey, ssl::context::pem, ec);
    if (ec) {
      return utilz::Fail(
          utilz::Error(utilz::Format("reading the key %q: %s", opts_.tlsKey, ec.message())));
    }
  }
  boost::system::error_code ec;
  tcp::resolver resolver(ioc_);
  // A passive lookup resolves the listen address; only its first result is used.
  auto found = resolver.resolve(opts_.host, std::to_string(opts_.port), tcp::resolver::passive, ec);
  if (ec || found.empty()) {
    return utilz::Fail(
        (utilz::Format("the listen address %q: %s", opts_.host, ec ? ec.message() : "not found")));
  }
  const tcp::endpoint at = found.begin()->endpoint();
  acceptor_.emplace(ioc_);
  acceptor_->open(at.protocol(), ec);
  // Each step runs only if the previous one succeeded, so `ec` holds the first failure.
  if (!ec) acceptor_->set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) acceptor_->bind(at, ec);
  if (!ec) acceptor_->listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    return utilz::Fail(
        utilz::Error(utilz::Format("listening on %q: %s", opts_.host, ec.message())));
  }
  // A loopback listener gets the Host check and the own-origin allowance in screen.
  loopback_ = at.address().is_loopback();
  // Reports the port actually bound, which differs from the requested one when port 0 lets the
  // system choose.
  if (opts_.onListening) opts_.onListening(acceptor_->local_endpoint().port());
  return {};
}

// What ends a coroutine with an exception is reported, never rethrown on a network thread.
std::function<void(std::exception_ptr)> HttpServer::reporter(std::string what) {
  // Used as co_spawn's completion handler: an exception that ends the coroutine becomes a log
  // line.
  return [this, what = std::move(what)](std::exception_ptr e) {
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      log_(utilz::Format("%s: %s", what, x.what()));
    }
  };
}

void HttpServer::Run(const utilz::Context& ctx) {
  // Accepting runs as a single coroutine; the sweep runs on a strand of its own.
  net::co_spawn(ioc_, accept(), reporter("http"));
  net::co_spawn(net::make_strand(ioc_), sweep(), reporter("http"));
  std::vector<std::thread> threads;
  for (size_t i = 0; i < kNetworkThreads; ++i) threads.emplace_back([this] { ioc_.run(); });

  // Blocks the calling thread until the context is done; the network threads serve meanwhile.
  ctx.Wait();
  // No new connection, no new request; streams end, answers in flight get `drain`.
  stopping_ = true;
  // The acceptor is closed on a network thread, where it is used; this aborts the pending accept
  // and ends accept().
  net::post(ioc_, [this] {
    boost::system::error_code ignored;
    acceptor_->close(ignored);
  });
  {
    std::lock_guard lock(sessionsMu_);
    // GET streams end now, and from here on screen answers every new request with 503.
    for (auto& [id, s] : sessions_) s->End();
  }
  {
    std::unique_lock lock(flightMu_);
    // Waits up to opts_.drain for requests in flight to finish; requestEnded signals when the
    // count reaches zero.
    flightCv_.wait_for(lock, opts_.drain, [this] { return inFlight_ == 0; });
  }
  // What has not finished is cancelled; its answers (errors) still go out.
  cancelSessions_();
  std::unordered_map<std::string, std::shared_ptr<HttpSession>> left;
  {
    std::lock_guard lock(sessionsMu_);
    // The map is emptied under the lock, but each Close runs outside it because Close waits for
    // the session's calls.
    left.swap(sessions_);
  }
  for (auto& [id, s] : left) s->Close();
  {
    std::unique_lock lock(flightMu_);
    // A further two seconds for the cancelled requests' answers to go out.
    flightCv_.wait_for(lock, 2s, [this] { return inFlight_ == 0; });
  }
  // The side pool goes first, then the call pool, then the network threads are stopped and joined.
  side_.Shutdown();
  pool_.Shutdown();
  ioc_.stop();
  for (auto& t : threads) t.join();
}

net::awaitable<void> HttpServer::accept() {
  bool failing = false;
  for (;;) {
    boost::system::error_code ec;
    tcp::socket socket = co_await acceptor_->async_accept(
        net::make_strand(ioc_), net::redirect_error(net::use_awaitable, ec));
    if (ec) {
      // The acceptor was closed by Run: accepting is over.
      if (ec == net::error::operation_aborted || !acceptor_->is_open()) co_return;
      // Out of descriptors and the like: said once until an accept succeeds again, and
      // waited out a little rather than spun on.
      if (!failing) log_(utilz::Format("accepting connections fails: %s", ec.message()));
      failing = true;
      // A 50 ms pause between failed accepts.
      net::steady_timer pause(co_await net::this_coro::executor, 50ms);
      co_await pause.async_wait(net::redirect_error(net::use_awaitable, ec));
      continue;
    }
    failing = false;
    socket.set_option(tcp::no_delay(true), ec);
    auto ex = socket.get_executor();
    auto report = reporter("http connection");
    if (tls_) {
      net::co_spawn(ex, serve(beast::ssl_stream<beast::tcp_stream>(std::move(socket), *tls_)),
                    report);
    } else {
      net::co_spawn(ex, serve(beast::tcp_stream(std::move(socket))), report);
    }
  }
}

template <class Stream>
net::awaitable<void> HttpServer::serve(Stream stream) {
  boost::system::error_code ec;
  // Only the TLS stream has a handshake; it must finish within kHandshakeTime.
  if constexpr (!std::is_same_v<Stream, beast::tcp_stream>) {
    beast::get_lowest_layer(stream).expires_after(kHandshakeTime);
    co_await stream.async_handshake(ssl::stream_base::server,
                                    net::redirect_error(net::use_awaitable, ec));
    if (ec) co_return;
  }
  // The buffer lives across requests, since one read may take in bytes of the next request on a
  // kept-alive connection.
  beast::flat_buffer buffer;
  for (;;) {
    // A fresh parser for each request, with the head limited to 16 KiB and the body to
    // kMaxHttpBody.
    http::request_parser<http::string_body> parser;
    parser.header_limit(kMaxHeader);
    parser.body_limit(kMaxHttpBody);
    // This timeout covers waiting for the next request's head as well as reading it.
    beast::get_lowest_layer(stream).expires_after(kIdleConnection);
    co_await http::async_read_header(stream, buffer, parser,
                                     net::redirect_error(net::use_awaitable, ec));
    // The parser refuses a declared length over the limit with the head, and a chunked
    // body once it grows past it.
    bool tooLarge = ec == http::error::body_limit;
    if (ec && !tooLarge) break;
    if (!tooLarge) {
      beast::get_lowest_layer(stream).expires_after(kBodyTime);
      co_await http::async_read(stream, buffer, parser,
                                net::redirect_error(net::use_awaitable, ec));
      tooLarge = ec == http::error::body_limit;
      if (ec && !tooLarge) break;
    }
    if (tooLarge) {
      // Only the head is available, which is enough for the version and Origin that the answer
      // needs; `close` ends the connection after the 413.
      Request head(parser.get().base(), "");
      Answer reply =
          refuse(http::status::payload_too_large, kTransportError,
                 utilz::Format("the request body is larger than %d bytes", kMaxHttpBody));
      reply.close = true;
      co_await write(stream, head, std::move(reply));
      break;
    }
    Request req = parser.release();
    // handle returns false when the connection must not carry another request.
    if (!co_await handle(stream, req)) break;
  }
  // A TLS close-notify is sent first, then the TCP send side is half-closed; both are bounded by
  // kWriteTime.
  beast::get_lowest_layer(stream).expires_after(kWriteTime);
  if constexpr (!std::is_same_v<Stream, beast::tcp_stream>) {
    co_await stream.async_shutdown(net::redirect_error(net::use_awaitable, ec));
  }
  beast::get_lowest_layer(stream).socket().shutdown(tcp::socket::shutdown_send, ec);
  // Closing with unread bytes would reset the connection, and the client could lose the
  // answer it has not read yet (a 413 sent while the body still streams in): read what
  // still comes, for a while, and throw it away.
  beast::get_lowest_layer(stream).expires_after(kLinger);
  std::array<char, 16384> scrap;
  // Discards at most twice the body limit, stopping earlier at end of stream, on an error or when
  // kLinger runs out.
  size_t left = 2 * kMaxHttpBody;
  while (!ec && left > 0) {
    const size_t n = co_await beast::get_lowest_layer(stream).async_read_some(
        net::buffer(scrap), net::redirect_error(net::use_awaitable, ec));
    // `min` keeps the unsigned count from wrapping when a read returns more than is left.
    left -= std::min(left, n);
  }
}

// The checks that need no credential: path, method, Origin and Host.
std::optional<Answer> HttpServer::screen(const Request& req) const {
  std::string_view target = req.target();
  // The query string is ignored when matching paths.
  target = target.substr(0, target.find('?'));
  // The health path is answered before any credential check, for GET and HEAD only.
  if (target == kHealthPath) {
    if (req.method() != http::verb::get && req.method() != http::verb::head) {
      Answer a = refuse(http::status::method_not_allowed, kTransportError, "method not allowed");
      a.headers.emplace_back("Allow", "GET, HEAD");
      return a;
    }
    return Answer{http::status::ok, R"({"status":"ok"})", {}, false};
  }
  if (target != kEndpoint) {
    return refuse(http::status::not_found, kTransportError,
                  utilz::Format("not found: MCP is served at %s", kEndpoint));
  }
  if (loopback_) {
    std::string_view host = req[http::field::host];
    if (!host.empty() && host.front() == '[') {
      // With no closing bracket the length is 0, so the host is empty and gets refused.
      host = host.substr(1, host.find(']') == std::string_view::npos ? 0 : host.find(']') - 1);
    } else if (host.find(':') != std::string_view::npos) {
      // rfind strips only the last ":port", so a bare name keeps its whole text.
      host = host.substr(0, host.rfind(':'));
    }
    bool local = utilz::EqualFoldASCII(host, "localhost");
    if (!local) {
      boost::system::error_code ec;
      auto addr = net::ip::make_address(std::string(host), ec);
      local = !ec && addr.is_loopback();
    }
    if (!local) {
      return refuse(http::status::forbidden, kTransportError,
                    "the Host header must name this machine (a loopback address or localhost)");
    }
  }
  if (auto origin = req[http::field::origin]; !origin.empty()) {
    bool allowed = false;
    // Matches exact, case-sensitive entries of the configured list.
    for (const auto& o : opts_.allowedOrigins) allowed = allowed || o == origin;
    // A page of this very listener is no other site. Only where the Host was checked
    // above: elsewhere a rebound name would make any site "this listener".
    if (loopback_ && !allowed) {
      const std::string own = (tls_ ? "https://" : "http://") + std::string(req[http::field::host]);
      allowed = utilz::EqualFoldASCII(origin, own);
    }
    if (!allowed) {
      return refuse(http::status::forbidden, kTransportError,
                    "this origin is not allowed (see --allowed-origins)");
    }
  }
  // The CORS preflight is answered without credentials, and browsers may cache it for 600 seconds.
  if (req.method() == http::verb::options) {
    Answer a{http::status::no_content, "", {}, false};
    a.headers.emplace_back("Access-Control-Allow-Methods", "GET, POST, DELETE");
    a.headers.emplace_back(
        "Access-Control-Allow-Headers",
        "Authorization, Content-Type, Accept, Mcp-Session-Id, MCP-Protocol-Version, Last-Event-ID");
    a.headers.emplace_back("Access-Control-Max-Age", "600");
    return a;
  }
  if (req.method() != http::verb::post && req.method() != http::verb::get &&
      req.method() != http::verb::delete_) {
    Answer a = refuse(http::status::method_not_allowed, kTransportError, "method not allowed");
    a.headers.emplace_back("Allow", "GET, POST, DELETE");
    return a;
  }
  // Checked after the path and method checks, so the health path still answers during shutdown.
  if (stopping_) {
    Answer a =
        refuse(http::status::service_unavailable, kTransportError, "the server is shutting down");
    a.close = true;
    return a;
  }
  return std::nullopt;
}

// Headers every answer of the endpoint carries: those a browser of an allowed origin needs.
void HttpServer::decorate(const Request& req, Answer& a) const {
  // Echoes the request's Origin and exposes the session and authentication headers to page
  // scripts.
  if (auto origin = req[http::field::origin]; !origin.empty()) {
    a.headers.emplace_back("Access-Control-Allow-Origin", std::string(origin));
    a.headers.emplace_back("Access-Control-Expose-Headers", "Mcp-Session-Id, WWW-Authenticate");
    a.headers.emplace_back("Vary", "Origin");
  }
}

net::awaitable<std::optional<HttpJudgement>> HttpServer::judge(const std::string& bearer) {
  // The known-token path answers without leaving the network thread.
  if (opts_.known) {
    if (auto j = opts_.known(bearer)) co_return j;
  }
  auto box = std::make_shared<Mailbox>(co_await net::this_coro::executor);
  auto result = std::make_shared<std::optional<HttpJudgement>>();
  // Authentication may wait on the network, so it runs on a side thread; the box and the result
  // are shared so the job can write into them.
  std::function<void()> job = [this, box, result, bearer] {
    *result = opts_.authenticate(sessionsCtx_, bearer);
    box->Push(Event{true, std::nullopt});
  };
  // A full side queue gives nullopt, which handle turns into 503 with Retry-After.
  if (!side_.TrySubmit(job)) co_return std::nullopt;
  for (;;) {
    // There is no deadline; an empty take is a stale wake, so the loop waits again.
    std::deque<Event> events = co_await box->Take(Clock::time_point::max());
    if (!events.empty()) break;
  }
  co_return std::move(*result);
}

template <class Stream>
net::awaitable<bool> HttpServer::handle(Stream& stream, Request& req) {
  if (auto a = screen(req)) co_return co_await write(stream, req, std::move(*a));

  std::string bearer;
  // The "Bearer " prefix is matched ignoring case, and the rest is trimmed; any other scheme
  // leaves the bearer empty, which is still passed to judge to decide.
  if (std::string_view auth = req[http::field::authorization];
      auth.size() > 7 && utilz::EqualFoldASCII(auth.substr(0, 7), "Bearer ")) {
    bearer = std::string(utilz::TrimSpace(auth.substr(7)));
  }
  std::optional<HttpJudgement> judged = co_await judge(bearer);
  if (!judged) {
    Answer a = refuse(http::status::service_unavailable, kTransportError,
                      "the server is busy: too many requests in flight; try again");
    a.headers.emplace_back("Retry-After", "1");
    co_return co_await write(stream, req, std::move(a));
  }
  // A refusal carries its own HTTP status: 401 adds a Bearer challenge and 503 a Retry-After.
  if (!*judged) {
    const HttpRefusal& r = judged->error();
    Answer a = refuse(static_cast<http::status>(r.status), kTransportError, r.message);
    if (r.status == 401) a.headers.emplace_back("WWW-Authenticate", "Bearer");
    if (r.status == 503) a.headers.emplace_back("Retry-After", "1");
    co_return co_await write(stream, req, std::move(a));
  }
  // The protocol version header is checked only when present.
  if (auto v = req["MCP-Protocol-Version"]; !v.empty()) {
    bool spoken = false;
    for (auto p : kProtocolVersions) spoken = spoken || p == v;
    if (!spoken) {
      {
        Answer reply_ =
            refuse(http::status::bad_request, kTransportError,
                   utilz::Format("unsupported MCP-Protocol-Version %q", std::string(v)));
        co_return co_await write(stream, req, std::move(reply_));
      }
    }
  }
  const HttpCaller& caller = **judged;
  // A POST may lack a session id, since initialize creates one.
  if (req.method() == http::verb::post) co_return co_await post(stream, req, caller);

  std::string_view id = req["Mcp-Session-Id"];
  if (id.empty()) {
    {
      Answer reply_ =
          refuse(http::status::bad_request, kTransportError, "Mcp-Session-Id header is required");
      co_return co_await write(stream, req, std::move(reply_));
    }
  }
  // find also requires the caller's key, so another caller's session id gets 404.
  std::shared_ptr<HttpSession> s = find(id, caller.key);
  if (!s) {
    {
      Answer reply_ = refuse(http::status::not_found, kNoSession, "session not found");
      co_return co_await write(stream, req, std::move(reply_));
    }
  }
  if (req.method() == http::verb::get) co_return co_await get(stream, req, s);
  // After screen only DELETE remains: the session is ended and an empty 200 is returned.
  end(s);
  {
    Answer reply_ = Answer{};
    co_return co_await write(stream, req, std::move(reply_));
  }
}

std::shared_ptr<HttpSession> HttpServer::find(std::string_view id, const std::string& key) {
  std::lock_guard lock(sessionsMu_);
  auto it = sessions_.find(std::string(id));
  // Another caller's session is as unknown to this one as a session that never was.
  if (it == sessions_.end() || it->second->Key() != key) return nullptr;
  // Every request that finds its session resets the idle clock.
  it->second->Touch();
  return it->second;
}

// Removes a session and closes it off the network threads: closing waits for its calls.
void HttpServer::end(const std::shared_ptr<HttpSession>& s) {
  {
    std::lock_guard lock(sessionsMu_);
    auto it = sessions_.find(s->ID());
    // Only the session still registered under that id is removed, so ending it twice, by the sweep
    // and by a DELETE, does nothing the second time.
    if (it == sessions_.end() || it->second != s) return;
    sessions_.erase(it);
  }
  s->End();
  closeLater(s);
}

// Closing waits for the session's calls: never on a network thread.
void HttpServer::closeLater(const std::shared_ptr<HttpSession>& s) {
  std::function<void()> job = [s] { s->Close(); };
  // When the side queue is full, a detached thread closes the session instead, so no close is
  // lost.
  if (!side_.TrySubmit(job)) std::thread([s] { s->Close(); }).detach();
}

template <class Stream>
net::awaitable<bool> HttpServer::post(Stream& stream, Request& req, const HttpCaller& caller) {
  std::string_view type = req[http::field::content_type];
  // Parameters such as "; charset=utf-8" are ignored, and case does not matter.
  if (!utilz::EqualFoldASCII(utilz::TrimSpace(type.substr(0, type.find(';'))),
                             "application/json")) {
    {
      Answer reply_ = refuse(http::status::unsupported_media_type, kTransportError,
                             "Content-Type must be application/json");
      co_return co_await write(stream, req, std::move(reply_));
    }
  }
  std::string_view body = req.body();
  std::string repaired;
  // Invalid UTF-8 is repaired before parsing rather than refused.
  if (!utilz::ValidUTF8(body)) {
    repaired = utilz::SanitizeUTF8(body);
    body = repaired;
  }
  auto parsed = utilz::ParseJSON(body);
  if (!parsed) {
    {
      Answer reply_ = refuse(http::status::bad_request, jsonrpc::kParseError,
                             "parse error: " + parsed.error().Text());
      co_return co_await write(stream, req, std::move(reply_));
    }
  }
  // JSON-RPC batches are refused: each POST carries exactly one message.
  if (parsed->is_array()) {
    {
      Answer reply_ = refuse(http::status::bad_request, jsonrpc::kInvalidRequest,
                             "invalid request: send one message per POST");
      co_return co_await write(stream, req, std::move(reply_));
    }
  }
  const json::object* obj = parsed->if_object();
  const json::value* method = obj ? obj->if_contains("method") : nullptr;
  const bool initialize = method && method->is_string() && method->get_string() == "initialize";

  std::string_view id = req["Mcp-Session-Id"];
  // With a session id, the message goes to that session whatever its method; the session itself
  // deals with a repeated initialize.
  if (!id.empty()) {
    std::shared_ptr<HttpSession> s = find(id, caller.key);
    if (!s) {
      {
        Answer reply_ = refuse(http::status::not_found, kNoSession, "session not found");
        co_return co_await write(stream, req, std::move(reply_));
      }
    }
    co_return co_await exchange(stream, req, s, *parsed, false);
  }
  if (!initialize) {
    {
      Answer reply_ = refuse(http::status::bad_request, kTransportError,
                             "Mcp-Session-Id header is required (initialize first)");
      co_return co_await write(stream, req, std::move(reply_));
    }
  }
  {
    std::lock_guard lock(sessionsMu_);
    // A first capacity check before any session is built; exchange checks again when inserting,
    // since other initializes may finish in between.
    if (sessions_.size() >= opts_.maxSessions) {
      Answer a = refuse(http::status::service_unavailable, kTransportError,
                        "too many sessions; try again later");
      a.headers.emplace_back("Retry-After", "5");
      co_return co_await write(stream, req, std::move(a));
    }
  }
  // Missing or non-object params are read as an empty object.
  static const json::object kNoParams;
  const json::value* params = obj->if_contains("params");
  const ClientInfo client =
      ClientOf(params && params->is_object() ? params->get_object() : kNoParams);
  // The id is 16 random bytes in hex, 32 characters; the caller picks the Server for the client
  // that announced itself.
  auto s = std::make_shared<HttpSession>(utilz::HexEncode(utilz::RandomBytes(16)), caller.key,
                                         caller.serverFor(client));
  // The session handles the initialize before it is put in the map; only a successful answer
  // registers it.
  s->Start(std::make_unique<Session>(s->Srv(), sessionsCtx_, *s, nullptr, log_,
                                     Shared{&pool_, opts_.maxInFlight}));
  co_return co_await exchange(stream, req, s, *parsed, true);
}

template <class Stream>
net::awaitable<bool> HttpServer::exchange(Stream& stream, Request& req,
                                          const std::shared_ptr<HttpSession>& s,
                                          json::value& message, bool opening) {
  std::string idText;
  // Only requests, which have a method and a string or integer id, get a route; notifications and
  // responses have none. The JSON text is the key, so the ids 7 and "7" stay distinct.
  if (const auto* o = message.if_object()) {
    const json::value* id = o->if_contains("id");
    if (id && o->contains("method") && (id->is_string() || id->is_int64() || id->is_uint64())) {
      idText = utilz::WriteJSON(*id);
    }
  }
  auto box = std::make_shared<Mailbox>(co_await net::this_coro::executor);
  // If the same id is already in flight, this exchange gets no routed lines; they stay with the
  // first one.
  const bool routed = !idText.empty() && s->Route(idText, box);
  // `busy` keeps the sweep away from this session, and the in-flight count makes Run's drain wait
  // for this request.
  ++s->busy;
  requestStarted();
  // The reply callback may run on any thread; it ends the exchange with the answer, or with
  // nothing.
  s->Handle(std::move(message), [box](std::optional<std::string> r) {
    box->Push(Event{true, std::move(r)});
  });

  bool streaming = false, keep = true, done = false;
  std::optional<std::string> answer;
  while (!done) {
    std::deque<Event> events = co_await box->Take(Clock::time_point::max());
    for (Event& e : events) {
      if (done) break;
      if (e.end) {
        done = true;
        answer = std::move(e.text);
        break;
      }
      // An interim line forces an event-stream response, and the final answer is then sent as one
      // more event.
      if (!streaming) {
        // Something must precede the answer: it becomes an event stream.
        http::response<http::empty_body> head{http::status::ok, req.version()};
        head.set(http::field::content_type, "text/event-stream");
        head.set(http::field::cache_control, "no-cache");
        head.keep_alive(req.keep_alive());
        head.chunked(true);
        http::response_serializer<http::empty_body> sr{head};
        boost::system::error_code ec;
        beast::get_lowest_layer(stream).expires_after(kWriteTime);
        co_await http::async_write_header(stream, sr, net::redirect_error(net::use_awaitable, ec));
        streaming = true;
        // After a write error nothing more is written, but events are still taken until the answer
        // comes, so the request still finishes.
        keep = keep && !ec;
      }
      if (keep) {
        std::string event = "event: message\ndata: " + *e.text + "\n\n";
        boost::system::error_code ec;
        beast::get_lowest_layer(stream).expires_after(kWriteTime);
        co_await net::async_write(stream, http::make_chunk(net::buffer(event)),
                                  net::redirect_error(net::use_awaitable, ec));
        keep = !ec;
      }
    }
  }
  if (routed) s->Unroute(idText);

  // An initialize opens the session only if its answer is a JSON object with "result" and the
  // session limit still has room; otherwise the session is closed off the network threads.
  if (opening) {
    bool opened = false;
    if (answer) {
      auto v = utilz::ParseJSON(*answer);
      opened = v && v->is_object() && v->get_object().contains("result");
    }
    if (opened) {
      std::lock_guard lock(sessionsMu_);
      opened = sessions_.size() < opts_.maxSessions;
      if (opened) sessions_.emplace(s->ID(), s);
    }
    if (!opened) closeLater(s);
    --s->busy;
    requestEnded();
    Answer a;
    if (answer) a.body = std::move(*answer);
    // The session id is returned only when the session was opened.
    if (opened) a.headers.emplace_back("Mcp-Session-Id", s->ID());
    // Without an answer the status is 202 Accepted.
    if (!answer) a.status = http::status::accepted;
    co_return co_await write(stream, req, std::move(a));
  }

  // A false result makes serve close the connection.
  bool result = keep;
  if (streaming) {
    if (keep && answer) {
      std::string event = "event: message\ndata: " + *answer + "\n\n";
      boost::system::error_code ec;
      beast::get_lowest_layer(stream).expires_after(kWriteTime);
      co_await net::async_write(stream, http::make_chunk(net::buffer(event)),
                                net::redirect_error(net::use_awaitable, ec));
      result = !ec;
    }
    if (result) {
      boost::system::error_code ec;
      co_await net::async_write(stream, http::make_chunk_last(),
                                net::redirect_error(net::use_awaitable, ec));
      // The terminating chunk ends the stream; the connection stays open only if the client asked
      // for keep-alive.
      result = !ec && req.keep_alive();
    }
  } else if (answer) {
    {
      // A single answer with nothing before it is plain JSON with 200; without an answer the reply
      // is an empty 202.
      Answer reply_ = Answer{http::status::ok, std::move(*answer), {}, false};
      result = co_await write(stream, req, std::move(reply_));
    }
  } else {
    {
      Answer reply_ = Answer{http::status::accepted, "", {}, false};
      result = co_await write(stream, req, std::move(reply_));
    }
  }
  // The idle clock restarts when the request ends, so a long call does not leave the session
  // looking idle.
  s->Touch();
  --s->busy;
  requestEnded();
  co_return result;
}

template <class Stream>
net::awaitable<bool> HttpServer::get(Stream& stream, Request& req,
                                     const std::shared_ptr<HttpSession>& s) {
  if (auto accept = req[http::field::accept];
      !accept.empty() && !hasToken(accept, "text/event-stream") && !hasToken(accept, "*/*")) {
    {
      Answer reply_ = refuse(http::status::not_acceptable, kTransportError,
                             "the event stream needs Accept: text/event-stream");
      co_return co_await write(stream, req, std::move(reply_));
    }
  }
  auto box = std::make_shared<Mailbox>(co_await net::this_coro::executor);
  // Fails when the session already has a stream open or has ended; the answer is 409.
  if (!s->OpenStream(box)) {
    {
      Answer reply_ = refuse(http::status::conflict, kTransportError,
                             "this session has an event stream open already");
      co_return co_await write(stream, req, std::move(reply_));
    }
  }
  http::response<http::empty_body> head{http::status::ok, req.version()};
  head.set(http::field::content_type, "text/event-stream");
  head.set(http::field::cache_control, "no-cache");
  head.keep_alive(req.keep_alive());
  head.chunked(true);
  // This head does not go through respond, so the Origin headers are set here.
  if (auto origin = req[http::field::origin]; !origin.empty()) {
    head.set(http::field::access_control_allow_origin, origin);
    head.set(http::field::vary, "Origin");
  }
  http::response_serializer<http::empty_body> sr{head};
  boost::system::error_code ec;
  beast::get_lowest_layer(stream).expires_after(kWriteTime);
  co_await http::async_write_header(stream, sr, net::redirect_error(net::use_awaitable, ec));
  bool ended = false;
  while (!ec && !ended) {
    std::string out;
    // Waits at most kStreamPing; a wait that brings nothing sends an SSE comment line, which keeps
    // proxies from cutting the stream and exposes a vanished client.
    auto events = co_await box->Take(Clock::now() + kStreamPing);
    if (events.empty()) out = ": keep-alive\n\n";
    for (Event& e : events) {
      if (e.end) {
        ended = true;
        break;
      }
      // All events taken together go out in one chunk.
      out.append("event: message\ndata: ").append(*e.text).append("\n\n");
    }
    // Only the end event came: nothing to write, and the loop condition ends the stream.
    if (out.empty()) continue;
    beast::get_lowest_layer(stream).expires_after(kWriteTime);
    co_await net::async_write(stream, http::make_chunk(net::buffer(out)),
                              net::redirect_error(net::use_awaitable, ec));
  }
  // The stream is unregistered first, so routed lines are no longer pushed to it.
  s->CloseStream(box);
  // After a write error no terminating chunk is tried and the connection is closed.
  if (ec) co_return false;
  beast::get_lowest_layer(stream).expires_after(kWriteTime);
  co_await net::async_write(stream, http::make_chunk_last(),
                            net::redirect_error(net::use_awaitable, ec));
  co_return !ec && req.keep_alive();
}

std::unique_ptr<http::response<http::string_body>> HttpServer::respond(const Request& req,
                                                                       Answer a) const {
  decorate(req, a);
  auto res = std::make_unique<http::response<http::string_body>>(a.status, req.version());
  // The JSON content type is set only when there is a body; a header in the answer replaces the
  // same header set earlier.
  if (!a.body.empty()) res->set(http::field::content_type, "application/json");
  for (auto& [name, value] : a.headers) res->set(name, value);
  res->body() = std::move(a.body);
  // `close` forces Connection: close even when the client asked for keep-alive.
  res->keep_alive(req.keep_alive() && !a.close);
  // prepare_payload sets Content-Length from the body.
  res->prepare_payload();
  return res;
}

// Not a coroutine: g++ 12 does not copy an aggregate argument into a coroutine's frame
// soundly (the answer's body was freed twice), so the message is made here and handed
// over as a pointer.
template <class Stream>
net::awaitable<bool> HttpServer::write(Stream& stream, const Request& req, Answer&& a) {
  return send(stream, respond(req, std::move(a)));
}

template <class Stream>
net::awaitable<bool> HttpServer::send(Stream& stream,
                                      std::unique_ptr<http::response<http::string_body>> res) {
  boost::system::error_code ec;
  beast::get_lowest_layer(stream).expires_after(kWriteTime);
  co_await http::async_write(stream, *res, net::redirect_error(net::use_awaitable, ec));
  // True only when the write succeeded and the connection is to stay open.
  co_return !ec && res->keep_alive();
}

// Ends sessions unused for longer than the idle time; one with a request being answered
// is in use.
net::awaitable<void> HttpServer::sweep() {
  // Checks a quarter as often as the idle time, bounded to 100 ms–30 s: a 10-minute idle time
  // gives 150 s, clamped to 30 s, and 200 ms gives 50 ms, raised to 100 ms.
  const auto every = std::clamp<Clock::duration>(opts_.sessionIdle / 4, 100ms, 30s);
  net::steady_timer timer(co_await net::this_coro::executor);
  // The loop ends on stopping_, or when Run stops the io_context.
  while (!stopping_) {
    timer.expires_after(every);
    boost::system::error_code ec;
    co_await timer.async_wait(net::redirect_error(net::use_awaitable, ec));
    std::vector<std::shared_ptr<HttpSession>> idle;
    const auto now = Clock::now();
    {
      std::lock_guard lock(sessionsMu_);
      for (auto& [id, s] : sessions_) {
        // A session with a request being answered is skipped, however old its last use.
        if (s->busy == 0 && now - s->LastUsed() > opts_.sessionIdle) idle.push_back(s);
      }
    }
    // end takes sessionsMu_ itself, so the sessions are collected first and ended after the lock
    // is released.
    for (auto& s : idle) end(s);
  }
}

void HttpServer::requestStarted() {
  std::lock_guard lock(flightMu_);
  ++inFlight_;
}

void HttpServer::requestEnded() {
  std::lock_guard lock(flightMu_);
  // Wakes Run's drain waits when the last request in flight ends.
  if (--inFlight_ == 0) flightCv_.notify_all();
}

}  // namespace

utilz::Status ServeHTTP(const utilz::Context& ctx, const HttpOptions& opts) {
  static std::once_flag sigpipe;
  // SIGPIPE is ignored once per process, so a write to a peer that has closed returns an error
  // instead of ending the process.
  std::call_once(sigpipe, [] { std::signal(SIGPIPE, SIG_IGN); });
  // Without a configured logger, reports go to a line logger prefixed "mcp: ".
  HttpServer server(opts, opts.errorLogger ? opts.errorLogger : NewLineLogger("mcp: "));
  // Failures in setting up TLS, resolving, binding or listening are returned before serving
  // starts; Run returns only after the whole shutdown sequence has finished.
  if (auto st = server.Start(); !st) return st;
  server.Run(ctx);
  return {};
}

}  // namespace mcp
