// A plain HTTP/1.1 client over one keep-alive loopback connection, for the program's
// listener: blocking socket calls and one reused buffer, no library, so that what a
// figure measures is the program's work rather than the client's. It knows what the
// listener sends: bodies with Content-Length or chunked (an event stream), nothing else.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace suite {

struct HttpAnswer {
  int status = 0;
  std::string sessionId;    // Mcp-Session-Id, where the answer has one
  std::string contentType;  // as sent
  // The body; of an event stream, the data of its last event (the response to the request).
  std::string body;
};

class HttpConn {
 public:
  // Connects to 127.0.0.1:`port`; every later read or write that takes longer than
  // `limit` throws.
  HttpConn(uint16_t port, std::chrono::milliseconds limit = std::chrono::seconds(30));
  ~HttpConn();
  HttpConn(const HttpConn&) = delete;
  HttpConn& operator=(const HttpConn&) = delete;

  // A POST of `body` to /mcp with the bearer `token` and, unless empty, the session id;
  // the answer is valid until the next request on this connection.
  const HttpAnswer& Post(std::string_view token, std::string_view session, std::string_view body);
  // A GET of the session's event stream: the status of its head. The stream's body is
  // left unread: the connection is the stream's from then on.
  int OpenStream(std::string_view token, std::string_view session);

 private:
  void send();
  void readAnswer(bool headOnly);
  void fill(size_t want);  // reads until the buffer holds `want` bytes past start_

  int fd_ = -1;
  std::string host_;
  std::string out_;
  std::string buf_;
  size_t start_ = 0;
  HttpAnswer answer_;
};

}  // namespace suite
