#include "sandbox/server.h"

#include <httplib.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "sandbox/control.h"
#include "testsupport/tls.h"
#include "utilz/json.h"

namespace sandbox {
namespace {

constexpr std::string_view kAPIPrefix = "/api/v1";
// Larger than the console's own limit, so that the console refuses an oversized body
// with its error body rather than the library with an empty one.
constexpr size_t kMaxPayload = 8 << 20;

WireRequest fromLibrary(const httplib::Request& req) {
  WireRequest w;
  w.method = req.method;
  w.target = req.target;
  for (const auto& [k, v] : req.headers) w.headers.emplace(k, v);
  w.body = req.body;
  w.remoteAddr = req.remote_addr;
  return w;
}

void toLibrary(const WireResponse& w, httplib::Response& res) {
  res.status = w.status;
  for (const auto& [k, v] : w.headers) res.set_header(k, v);
  if (!w.body.empty() || !w.contentType.empty()) {
    res.set_content(w.body, w.contentType.empty() ? "application/json" : w.contentType);
  }
}

// The refusal a console gives with a fault's status.
WireResponse faultStatus(int status) {
  std::string code = "webrest.server.internal";
  json::object params{{"requestId", "r-fault"}};
  if (status == 503) {
    code = "webrest.server.unavailable";
    params = {};
  } else if (status == 429) {
    code = "webrest.request.rateLimited";
    params = {{"retryAfter", 1}};
  } else if (status == 408) {
    code = "webrest.request.timeout";
    params = {{"seconds", 30}};
  }
  Refusal r;
  r.status = status;
  r.code = code;
  r.params = params;
  WireResponse w;
  w.status = status;
  w.body = utilz::WriteJSON(r.Body("r-fault"), {.sortKeys = false});
  if (status == 429) w.SetHeader("Retry-After", "1");
  return w;
}

bool isLoopback(const std::string& addr) {
  return addr.starts_with("127.") || addr == "::1" || addr == "::ffff:127.0.0.1";
}

}  // namespace

MadeCerts MakeCertificates() {
  const testsupport::Certs c = testsupport::MakeCerts("bv-sandbox throw-away CA");
  return {c.caPem, c.certPem, c.keyPem};
}

Server::Server(Console& console, ServerConfig cfg) : console_(console), cfg_(std::move(cfg)) {}

utilz::Result<std::unique_ptr<Server>> Server::Start(Console& console, const ServerConfig& cfg) {
  std::unique_ptr<Server> s(new Server(console, cfg));
  if (cfg.http) {
    s->http_ = std::make_unique<httplib::Server>();
  } else {
    BIO* cb = BIO_new_mem_buf(cfg.certPem.data(), static_cast<int>(cfg.certPem.size()));
    X509* cert = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
    BIO_free(cb);
    BIO* kb = BIO_new_mem_buf(cfg.keyPem.data(), static_cast<int>(cfg.keyPem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
    BIO_free(kb);
    if (!cert || !key) {
      X509_free(cert);
      EVP_PKEY_free(key);
      return utilz::Fail(!cert ? "the server certificate is not a PEM certificate"
                               : "the server key is not a PEM private key");
    }
    auto ssl = std::make_unique<httplib::SSLServer>(cert, key);
    X509_free(cert);
    EVP_PKEY_free(key);
    if (!ssl->is_valid()) return utilz::Fail("the server certificate and key do not go together");
    s->http_ = std::move(ssl);
  }
  httplib::Server& h = *s->http_;
  // Without it the library's separate header and body writes meet the client's delayed
  // acknowledgement, and every answer waits some 40 ms.
  h.set_tcp_nodelay(true);
  // A console keeps a client's connection for many requests, and serves many clients at
  // once; the library's defaults (5 requests a connection, a thread per core) would make
  // every benchmark measure TLS handshakes and idle connections holding the threads.
  h.set_keep_alive_max_count(10000);
  h.new_task_queue = [] { return new httplib::ThreadPool(32); };
  h.set_payload_max_length(kMaxPayload);
  Server* self = s.get();
  auto serve = [self](const httplib::Request& req, httplib::Response& res) {
    const WireRequest w = fromLibrary(req);
    const std::string path = req.target.substr(0, req.target.find('?'));
    if (path.starts_with(kControlPrefix)) {
      if (!self->cfg_.control || !isLoopback(req.remote_addr)) {
        res.status = 404;
        res.set_content(R"({"error":"the control channel is off"})", "application/json");
        return;
      }
      toLibrary(HandleControl(self->console_, w), res);
      return;
    }
    const std::string api = path.starts_with(kAPIPrefix) ? path.substr(kAPIPrefix.size()) : path;
    if (auto fault = self->console_.TakeFault(req.method, api)) {
      switch (fault->mode) {
        case Fault::Slow:
          std::this_thread::sleep_for(std::chrono::milliseconds(fault->delayMs));
          break;
        case Fault::Reset:
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
          // With no lingering, the library's close of the socket sends a reset.
          if (req.ssl) {
            const int fd = SSL_get_fd(req.ssl);
            const struct linger now { 1, 0 };
            if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
          }
#endif
          [[fallthrough]];
        case Fault::Cut:
          // Promises a long answer and ends the connection after a few bytes of it.
          res.status = 200;
          res.set_content_provider(1 << 20, "application/json",
                                   [](size_t offset, size_t, httplib::DataSink& sink) {
                                     if (offset == 0) sink.write("{\"cut\": ", 8);
                                     return false;
                                   });
          return;
        case Fault::Garbage:
          res.status = 200;
          res.set_content(std::string("\x1f\x8b garbage \xff\xfe<html>not json"),
                          "application/json");
          return;
        case Fault::Redirect:
          res.status = 302;
          res.set_header("Location", fault->location);
          return;
        case Fault::Status:
          toLibrary(faultStatus(fault->status), res);
          return;
      }
    }
    toLibrary(self->console_.Handle(w), res);
  };
  // HTTP/1.1 gives a request with neither Content-Length nor Transfer-Encoding no body
  // (curl -X PUT without data sends one), but the library waits for a body until its read
  // times out and then refuses the request with a bare 400, which came out as the API's
  // "There is no route". Such a request is served at once, with its empty body, so that
  // the console and the control channel say what is wrong with it.
  h.set_pre_routing_handler([serve](const httplib::Request& req, httplib::Response& res) {
    const bool mayCarryBody = req.method == "POST" || req.method == "PUT" || req.method == "PATCH";
    if (!mayCarryBody || req.has_header("Content-Length") || req.has_header("Transfer-Encoding"))
      return httplib::Server::HandlerResponse::Unhandled;
    serve(req, res);
    return httplib::Server::HandlerResponse::Handled;
  });
  h.Get(".*", serve);
  h.Post(".*", serve);
  h.Put(".*", serve);
  h.Patch(".*", serve);
  h.Delete(".*", serve);
  h.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    res.status = 500;
    res.set_content(
        R"({"message":"Internal error; quote request r-exception to support","messageCode":"webrest.server.internal","messageParams":{"requestId":"r-exception"},"requestId":"r-exception"})",
        "application/json");
  });
  // Requests the library refuses itself (a malformed request line, an unknown method, a
  // body beyond its limit) still get an error body.
  h.set_error_handler([](const httplib::Request& req, httplib::Response& res) {
    if (!res.body.empty()) return;
    Refusal r;
    r.status = res.status;
    r.code = res.status == 413 ? "webrest.request.bodyTooLarge" : "webrest.request.routeNotFound";
    if (res.status == 413) r.params = {{"max", kMaxPayload}};
    if (res.status == 404 && !req.method.empty()) {
      // Every path has a handler for the five methods, so the library's own 404 means
      // another method.
      res.status = r.status = 405;
      r.code = "webrest.request.methodNotAllowed";
      r.params = {{"method", req.method}};
    } else if (res.status == 404) {
      r.params = {{"path", req.target}};
    }
    res.set_content(utilz::WriteJSON(r.Body("r-library"), {.sortKeys = false}), "application/json");
  });
  if (cfg.log) {
    h.set_logger([](const httplib::Request& req, const httplib::Response& res) {
      std::fprintf(stderr, "bv-sandbox: %s %s %d\n", req.method.c_str(), req.target.c_str(),
                   res.status);
    });
  }
  if (cfg.port == 0) {
    s->port_ = h.bind_to_any_port("127.0.0.1");
    if (s->port_ <= 0) return utilz::Fail("cannot listen on a free port of 127.0.0.1");
  } else {
    if (!h.bind_to_port("127.0.0.1", cfg.port)) {
      return utilz::Fail("cannot listen on 127.0.0.1:" + std::to_string(cfg.port) +
                         " (is the port in use?)");
    }
    s->port_ = cfg.port;
  }
  s->thread_ = std::thread([self] { self->http_->listen_after_bind(); });
  for (int waited = 0; !h.is_running(); ++waited) {
    if (waited > 5000) return utilz::Fail("the listener did not start");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return s;
}

std::string Server::URL() const {
  return std::string(cfg_.http ? "http" : "https") + "://127.0.0.1:" + std::to_string(port_);
}

void Server::Stop() {
  if (http_) http_->stop();
  if (thread_.joinable()) thread_.join();
}

Server::~Server() {
  Stop();
}

}  // namespace sandbox
