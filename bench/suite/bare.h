// The floor: a bare libcurl easy handle that keeps its connection and makes the REST
// request a tool call makes, with the same headers as the program's client (bearer
// token, Accept, User-Agent, no Content-Type without a body, no Accept-Encoding),
// and nothing else: no context, no pool, no parse of the answer.
#pragma once

#include <curl/curl.h>

#include <string>
#include <string_view>
#include <vector>

namespace suite {

class BareClient {
 public:
  // `base` is the console's URL (https://127.0.0.1:PORT); `caFile` the PEM file of its CA.
  BareClient(std::string base, const std::string& caFile, std::string token);
  // Whether to ask for gzip; off by default, as in the program's requests.
  void AcceptGzip(bool on);
  ~BareClient();
  BareClient(const BareClient&) = delete;
  BareClient& operator=(const BareClient&) = delete;

  // One request to base + path; the status, or 0 when no answer came. `headers` are
  // extra "Name: value" lines; `noAuth` leaves the bearer token out.
  long Do(std::string_view method, const std::string& path, std::string_view body = {},
          const std::vector<std::string>& headers = {}, bool noAuth = false);
  const std::string& Body() const { return body_; }
  // The first value of an answer header, or "".
  std::string Header(std::string_view name) const;

 private:
  std::string base_, token_;
  CURL* h_ = nullptr;
  std::string body_;
  std::vector<std::pair<std::string, std::string>> headers_;
  static size_t onBody(char* data, size_t size, size_t n, void* self);
  static size_t onHeader(char* data, size_t size, size_t n, void* self);
};

}  // namespace suite
