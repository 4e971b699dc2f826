/*
 * Wraps one libcurl easy handle that is reused for every request, so its connection stays open
 * between calls. The constructor sets the options that hold for the handle's whole life. Do sets
 * the URL, headers and method of each call, runs it, and collects the answer's body and headers
 * through two static callbacks that get this object as their user pointer. Body and Header return
 * what the last Do left, until the next Do clears it.
 */
#include "bare.h"

#include <strings.h>

#include <stdexcept>

namespace suite {

BareClient::BareClient(std::string base, const std::string& caFile, std::string token)
    : base_(std::move(base)), token_(std::move(token)), h_(curl_easy_init()) {
  // Throws when the handle cannot be made, so h_ is never null once the object exists.
  if (!h_) throw std::runtime_error("curl_easy_init failed");
  curl_easy_setopt(h_, CURLOPT_CAINFO, caFile.c_str());
  curl_easy_setopt(h_, CURLOPT_NOSIGNAL, 1L);
  // An empty proxy string turns off every proxy, including those named in environment variables,
  // so requests go straight to the given base URL.
  curl_easy_setopt(h_, CURLOPT_PROXY, "");
  // Uses HTTP/2 when TLS negotiates it and HTTP/1.1 otherwise.
  curl_easy_setopt(h_, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_2TLS);
  curl_easy_setopt(h_, CURLOPT_WRITEFUNCTION, &BareClient::onBody);
  curl_easy_setopt(h_, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(h_, CURLOPT_HEADERFUNCTION, &BareClient::onHeader);
  curl_easy_setopt(h_, CURLOPT_HEADERDATA, this);
}

void BareClient::AcceptGzip(bool on) {
  // Null turns the Accept-Encoding header and libcurl's decoding off again.
  curl_easy_setopt(h_, CURLOPT_ACCEPT_ENCODING, on ? "gzip" : nullptr);
}

BareClient::~BareClient() {
  curl_easy_cleanup(h_);
}

size_t BareClient::onBody(char* data, size_t size, size_t n, void* self) {
  static_cast<BareClient*>(self)->body_.append(data, size * n);
  return size * n;
}

size_t BareClient::onHeader(char* data, size_t size, size_t n, void* self) {
  std::string_view line(data, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  auto* c = static_cast<BareClient*>(self);
  // A status line starts every response, including interim ones, so clearing here keeps only the
  // headers of the last response.
  if (line.starts_with("HTTP/")) {
    c->headers_.clear();
  } else if (const size_t colon = line.find(':'); colon != std::string_view::npos) {
    std::string_view v = line.substr(colon + 1);
    while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
    c->headers_.emplace_back(std::string(line.substr(0, colon)), std::string(v));
  }
  return size * n;
}

long BareClient::Do(std::string_view method, const std::string& path, std::string_view body,
                    const std::vector<std::string>& headers, bool noAuth) {
  body_.clear();
  headers_.clear();
  curl_slist* list = nullptr;
  if (!noAuth) list = curl_slist_append(list, ("Authorization: Bearer " + token_).c_str());
  list = curl_slist_append(list, "Accept: application/json");
  list = curl_slist_append(list, "User-Agent: bv-mcp/1.0.0");
  // A header name with nothing after the colon removes the Content-Type that libcurl would
  // otherwise add to a request with a body.
  list = curl_slist_append(list, body.empty() ? "Content-Type:" : "Content-Type: application/json");
  // An empty Expect removes the "Expect: 100-continue" that libcurl can send before a body, so no
  // round trip is spent waiting for it.
  list = curl_slist_append(list, "Expect:");
  for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
  const std::string url = base_ + path;
  const std::string m(method);
  curl_easy_setopt(h_, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h_, CURLOPT_HTTPHEADER, list);
  // The handle is reused, so a GET must clear a custom method left by an earlier call, and every
  // other method replaces it.
  if (m == "GET") {
    curl_easy_setopt(h_, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h_, CURLOPT_CUSTOMREQUEST, nullptr);
  } else {
    curl_easy_setopt(h_, CURLOPT_CUSTOMREQUEST, m.c_str());
    // The size is set explicitly so libcurl does not measure the body with strlen; the view need
    // not be NUL-terminated.
    curl_easy_setopt(h_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h_, CURLOPT_POSTFIELDS, body.data());
  }
  const CURLcode rc = curl_easy_perform(h_);
  // The list is detached from the handle before it is freed, so no later call can use it.
  curl_easy_setopt(h_, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(list);
  if (rc != CURLE_OK) return 0;
  long status = 0;
  curl_easy_getinfo(h_, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

std::string BareClient::Header(std::string_view name) const {
  for (const auto& [k, v] : headers_) {
    // Names are compared without regard to case; the first match wins, and an absent header reads
    // the same as an empty value.
    if (k.size() == name.size() && strncasecmp(k.data(), name.data(), k.size()) == 0) return v;
  }
  return {};
}

}  // namespace suite
