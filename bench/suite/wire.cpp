/*
 * Speaks HTTP/1.1 to the listener over one loopback socket. A request is built in out_ and written
 * whole by send. readAnswer then parses the head and body out of buf_, calling fill whenever it
 * needs more bytes. buf_ and start_ persist across requests: start_ marks the first unparsed byte,
 * and bytes read past one answer stay for the next. Each request overwrites answer_, which Post
 * returns by reference.
 */
#include "wire.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <stdexcept>

namespace suite {
namespace {

std::runtime_error sysFail(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

// Matches only when the name, case ignored, is followed directly by a colon, so
// "content-length-x:" does not match "content-length".
bool named(std::string_view line, std::string_view name) {
  return line.size() > name.size() && line[name.size()] == ':' &&
         strncasecmp(line.data(), name.data(), name.size()) == 0;
}

// nameSize is the length of the matched name, so the value starts after its colon.
std::string_view valueOf(std::string_view line, size_t nameSize) {
  std::string_view v = line.substr(nameSize + 1);
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return v;
}

}  // namespace

HttpConn::HttpConn(uint16_t port, std::chrono::milliseconds limit)
    : host_("127.0.0.1:" + std::to_string(port)) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw sysFail("socket");
  const int one = 1;
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // With these timeouts a blocking call that waits past limit fails with EAGAIN, which fill
  // reports as no answer in time. For example, 1500 ms becomes 1 s and 500000 µs.
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>(limit.count() % 1000 * 1000);
  setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port);
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) {
    // errno is kept across close so the thrown message names the connect failure.
    const int err = errno;
    ::close(fd_);
    errno = err;
    throw sysFail("connecting to the listener");
  }
  out_.reserve(1024);
  buf_.reserve(64 << 10);
}

HttpConn::~HttpConn() {
  if (fd_ >= 0) ::close(fd_);
}

const HttpAnswer& HttpConn::Post(std::string_view token, std::string_view session,
                                 std::string_view body) {
  out_.assign("POST /mcp HTTP/1.1\r\nHost: ").append(host_);
  out_.append("\r\nAuthorization: Bearer ").append(token);
  out_.append(
      "\r\nContent-Type: application/json\r\nAccept: application/json, text/event-stream"
      "\r\nMCP-Protocol-Version: 2025-06-18");
  if (!session.empty()) out_.append("\r\nMcp-Session-Id: ").append(session);
  char len[24];
  const auto [end, ec] = std::to_chars(len, len + sizeof len, body.size());
  out_.append("\r\nContent-Length: ").append(len, end).append("\r\n\r\n").append(body);
  send();
  readAnswer(false);
  return answer_;
}

int HttpConn::OpenStream(std::string_view token, std::string_view session) {
  out_.assign("GET /mcp HTTP/1.1\r\nHost: ").append(host_);
  out_.append("\r\nAuthorization: Bearer ").append(token);
  out_.append("\r\nAccept: text/event-stream\r\nMCP-Protocol-Version: 2025-06-18");
  out_.append("\r\nMcp-Session-Id: ").append(session).append("\r\n\r\n");
  send();
  readAnswer(true);
  return answer_.status;
}

void HttpConn::send() {
  std::string_view s = out_;
  while (!s.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE. A short
    // write continues from where it stopped.
    const ssize_t n = ::send(fd_, s.data(), s.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw sysFail("writing to the listener");
    s.remove_prefix(static_cast<size_t>(n));
  }
}

void HttpConn::fill(size_t want) {
  while (buf_.size() - start_ < want) {
    // Once every held byte is consumed, the buffer restarts at zero, so reads reuse its room
    // instead of growing it.
    if (start_ > 0 && start_ == buf_.size()) {
      buf_.clear();
      start_ = 0;
    }
    const size_t old = buf_.size();
    // resize_and_overwrite leaves the new room unwritten: no zeroing per read.
    ssize_t n = 0;
    // Each read offers 64 KiB past the held bytes. The callback keeps only what recv returned, so
    // a failed read leaves the size at old.
    buf_.resize_and_overwrite(old + (64 << 10), [&](char* p, size_t size) {
      n = ::recv(fd_, p + old, size - old, 0);
      return old + static_cast<size_t>(std::max<ssize_t>(n, 0));
    });
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
      throw std::runtime_error("no answer from the listener in time");
    if (n < 0) throw sysFail("reading from the listener");
    if (n == 0) throw std::runtime_error("the listener closed the connection");
  }
}

void HttpConn::readAnswer(bool headOnly) {
  answer_.status = 0;
  answer_.sessionId.clear();
  answer_.contentType.clear();
  answer_.body.clear();
  size_t headEnd;
  for (;;) {
    headEnd = std::string_view(buf_).find("\r\n\r\n", start_);
    if (headEnd != std::string_view::npos) break;
    // Asking for one byte more than is held forces at least one recv before the next search.
    fill(buf_.size() - start_ + 1);
  }
  std::string_view head = std::string_view(buf_).substr(start_, headEnd - start_);
  const size_t bodyAt = headEnd + 4;
  size_t length = 0;
  bool chunked = false;
  for (bool first = true; !head.empty(); first = false) {
    const size_t eol = std::min(head.find("\r\n"), head.size());
    const std::string_view line = head.substr(0, eol);
    head.remove_prefix(std::min(eol + 2, head.size()));
    if (first) {
      if (line.size() < 12 || !line.starts_with("HTTP/1."))
        throw std::runtime_error("not an HTTP answer: " + std::string(line));
      // In "HTTP/1.1 200 OK" the three characters at offset 9 are the status code. The length
      // check keeps them inside the line.
      std::from_chars(line.data() + 9, line.data() + 12, answer_.status);
    } else if (named(line, "content-length")) {
      const std::string_view v = valueOf(line, 14);
      std::from_chars(v.data(), v.data() + v.size(), length);
    } else if (named(line, "transfer-encoding")) {
      chunked = valueOf(line, 17).find("chunked") != std::string_view::npos;
    } else if (named(line, "mcp-session-id")) {
      answer_.sessionId = valueOf(line, 14);
    } else if (named(line, "content-type")) {
      answer_.contentType = valueOf(line, 12);
    }
  }
  start_ = bodyAt;
  // For a stream only the head is consumed. The bytes after it are never parsed here.
  if (headOnly) return;
  if (!chunked) {
    fill(length);
    answer_.body.assign(buf_, start_, length);
    start_ += length;
  } else {
    for (;;) {
      size_t eol;
      while ((eol = std::string_view(buf_).find("\r\n", start_)) == std::string_view::npos) {
        fill(buf_.size() - start_ + 1);
      }
      size_t size = 0;
      // A chunk is its size in hex on its own line, then the data, then CRLF: "1a\r\n" announces
      // 26 bytes.
      std::from_chars(buf_.data() + start_, buf_.data() + eol, size, 16);
      start_ = eol + 2;
      fill(size + 2);  // the data and its line end, or the empty trailer after the last
      answer_.body.append(buf_, start_, size);
      start_ += size + 2;
      // The zero-size chunk ends the body. The fill(size + 2) above has already taken the blank
      // line after it.
      if (size == 0) break;
    }
    if (answer_.contentType.starts_with("text/event-stream")) {
      // Only the last data line is kept, up to its newline: "event: message\ndata: {...}\n\n"
      // becomes "{...}".
      const size_t at = answer_.body.rfind("data: ");
      if (at != std::string::npos) {
        const size_t from = at + 6;
        const size_t to = answer_.body.find('\n', from);
        answer_.body = answer_.body.substr(from, to == std::string::npos ? to : to - from);
      }
    }
  }
  // Bytes received past this answer stay for the next one. With none left, the buffer is emptied.
  if (start_ == buf_.size()) {
    buf_.clear();
    start_ = 0;
  }
}

}  // namespace suite
