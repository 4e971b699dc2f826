// Test support: a throw-away certificate authority and a server certificate signed by
// it (for 127.0.0.1 and localhost), and an HTTP(S) server on a loopback port for tests
// to script. Nothing here is trusted by the system: a client verifies the server only
// when it is given the authority's PEM file.
#pragma once

#include <httplib.h>

#include <memory>
#include <string>
#include <thread>

namespace testsupport {

struct Certs {
  std::string caPem;    // the authority's certificate
  std::string certPem;  // the server's certificate
  std::string keyPem;   // the server's private key
};

// A new authority named `caName`, and a certificate for 127.0.0.1, ::1 and localhost.
Certs MakeCerts(const std::string& caName = "bv-mcp test CA");

// Writes `content` to a new file in a fresh temporary directory; returns its path.
std::string WriteTempFile(const std::string& name, const std::string& content);

class TestServer {
 public:
  // HTTPS with `certs`, or plain HTTP when `certs` is null.
  explicit TestServer(const Certs* certs);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  httplib::Server& Http() { return *server_; }
  // Starts listening on 127.0.0.1 at a free port; call after registering handlers.
  void Start();
  int Port() const { return port_; }
  // "https://127.0.0.1:PORT" (or http).
  std::string URL() const;

 private:
  std::unique_ptr<httplib::Server> server_;
  bool tls_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace testsupport
