// The sandbox on the network: an HTTPS (or, on request, plain HTTP) server on 127.0.0.1
// that hands API requests to the console, control requests to the control channel, and
// plays the faults the control channel asked for (slow, cut, garbage, redirected or
// refused answers).
//
// Owns the HTTP library's server and its listening thread; the console must outlive it.
// The library's worker threads call the console concurrently.
#pragma once

#include <memory>
#include <string>
#include <thread>

#include "sandbox/console.h"
#include "utilz/error.h"

namespace httplib {
class Server;
}

namespace sandbox {

struct ServerConfig {
  int port = 0;  // 0: a free port
  bool http = false;
  std::string certPem, keyPem;  // required unless http
  bool control = true;
  bool log = false;  // one line per request on standard error
};

class Server {
 public:
  // Listens on 127.0.0.1 and serves on a thread of its own until Stop.
  static utilz::Result<std::unique_ptr<Server>> Start(Console& console, const ServerConfig& cfg);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  int Port() const { return port_; }
  // "https://127.0.0.1:PORT" (or http).
  std::string URL() const;
  void Stop();

 private:
  Server(Console& console, ServerConfig cfg);

  Console& console_;
  ServerConfig cfg_;
  std::unique_ptr<httplib::Server> http_;
  int port_ = 0;
  std::thread thread_;
};

// A throw-away certificate authority and a server certificate for 127.0.0.1, ::1 and
// localhost signed by it, as PEM texts.
struct MadeCerts {
  std::string caPem, certPem, keyPem;
};
MadeCerts MakeCertificates();

}  // namespace sandbox
