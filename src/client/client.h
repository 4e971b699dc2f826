// The program's only road to the management console: one call of Do is one HTTPS
// request below the console's /api/v1 prefix, with the automation token as a bearer
// credential, its whole answer read into memory under a 32 MiB limit (or handed to a
// BodyReader as it arrives).
//
// A Client is immutable after New and safe for concurrent use: the tool workers and the
// refresh loop call Do at the same time. It keeps a pool of transfer handles, each with
// its own live connections and TLS sessions, and shares only DNS answers among them; a
// request on a handle with a live connection pays no new handshake. (Sharing TLS
// sessions between handles let OpenSSL change a session while another connection read
// it.) Do never retries and never logs. Its transfer and libcurl's callbacks (body,
// headers, a BodyReader, a new TLS context's store) run on the caller's thread; only a
// cancellation reaches in from another, to wake the transfer.
//
// The module owns the libcurl handles and the OpenSSL stores of its connections, and
// calls libcurl, OpenSSL, zlib and utilz only. Inside it: client.cpp runs the transfers,
// decode.h reads answers the console compresses unasked, trust.h gathers the trusted
// roots, errors.h holds the two ways a call fails.
#pragma once

#include <boost/json.hpp>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/errors.h"
#include "utilz/context.h"
#include "utilz/error.h"

namespace client {

// The largest answer body accepted, in bytes.
inline constexpr size_t kMaxAnswerBytes = 33'554'432;

// Takes the body of an answer below 400 piece by piece as it arrives, decoded, so that
// the reading overlaps the transfer and the client need not hold the whole body. Read is
// called on the thread of Do, in order, never after Do returns; a reader that finds the
// body unusable records that itself and lets the rest go by.
class BodyReader {
 public:
  virtual ~BodyReader() = default;
  virtual void Read(std::string_view piece) = 0;
};

struct Request {
  std::map<std::string, std::vector<std::string>> Query{};  // repeated names keep list order
  std::optional<boost::json::value> Body{};                 // absent: no body, no Content-Type
  bool DryRun = false;                                      // adds dryRun=true
  std::string IfMatch{};
  std::string IdempotencyKey{};
  bool NoAuth = false;  // no Authorization header (the public API description only)
  // Given, the body of an answer below 400 goes to it and Response::Body stays empty; the
  // size limit applies as to a kept body. An answer from 400 on is kept as always.
  BodyReader* Reader = nullptr;
};

// Answer headers; look-ups ignore the case of the name.
class Header {
 public:
  void Add(std::string name, std::string value);
  // The first value of `name`, or "" when there is none.
  std::string Get(std::string_view name) const;
  std::vector<std::string> Values(std::string_view name) const;
  bool Has(std::string_view name) const;
  void Clear() { entries_.clear(); }
  const std::vector<std::pair<std::string, std::string>>& Entries() const { return entries_; }

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
};

struct Response {
  int Status = 0;
  client::Header Header;
  std::string Body;

  // X-Total-Count as a decimal integer with an optional sign, and whether it was one.
  std::pair<int64_t, bool> Total() const;
  // The body parsed as JSON; the raw body as a string when it is not JSON; absent when
  // it is empty or blank.
  std::optional<boost::json::value> JSON() const;
  std::string ETag() const { return Header.Get("ETag"); }
};

// The outcome of Do: a Response and no error below status 400; a Response and an
// APIError from 400 on; no Response and a TransportError (or, for a request that could
// not be made, a plain error) when no usable answer arrived.
struct DoResult {
  std::optional<Response> response;
  std::optional<utilz::Error> error;
};

// The one I/O seam of the program: a request below /api/v1 in, an answer or an error
// out. Everything that talks to the console takes a Transport, so that its tests can
// script answers in memory (testsupport/fake_transport.h) instead of running a server.
// Implementations are safe for concurrent use.
class Transport {
 public:
  virtual ~Transport() = default;
  virtual DoResult Do(const utilz::Context& ctx, std::string_view method, std::string_view route,
                      const Request& req) const = 0;
};

// The libcurl transport to the console.
class Client final : public Transport {
 public:
  ~Client() override;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  DoResult Do(const utilz::Context& ctx, std::string_view method, std::string_view route,
              const Request& req) const override;

  struct Impl;

 private:
  friend utilz::Result<std::shared_ptr<Client>> New(std::string_view, std::string_view,
                                                    std::string_view, const std::string&, bool,
                                                    std::chrono::milliseconds);
  explicit Client(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// `caCert` names a PEM file whose certificates are added to the system's trusted roots
// (empty: none); `timeout` bounds each request from connecting to the last body byte.
utilz::Result<std::shared_ptr<Client>> New(std::string_view server, std::string_view token,
                                           std::string_view userAgent, const std::string& caCert,
                                           bool insecure, std::chrono::milliseconds timeout);

// Query-string form escaping: unreserved characters kept, a space as "+", the rest %XX.
std::string QueryEscape(std::string_view s);
// The query string for `q` (names in ascending byte order), without the "?".
std::string EncodeQuery(const std::map<std::string, std::vector<std::string>>& q);

}  // namespace client
