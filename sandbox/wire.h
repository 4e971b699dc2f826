// Requests and answers as the console's engine sees them, free of the HTTP library:
// the method, the raw target, headers looked up without regard to case, the body.
// The server turns the library's records into these; tests build them directly.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sandbox {

struct CaseLess {
  bool operator()(const std::string& a, const std::string& b) const;
};

struct WireRequest {
  std::string method;
  std::string target;  // the path with its query, percent-encoded as it came
  std::multimap<std::string, std::string, CaseLess> headers;
  std::string body;
  std::string remoteAddr = "127.0.0.1";

  // The first value of header `name`, or "".
  std::string Header(const std::string& name) const;
  bool HasHeader(const std::string& name) const { return headers.count(name) > 0; }
};

struct WireResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string contentType = "application/json";

  // The first value of header `name` (any case), or "".
  std::string Header(std::string_view name) const;
  void SetHeader(std::string name, std::string value);
};

// The target split: the path (still encoded) and the query pairs (decoded, "+" as a
// blank), in their order.
struct Target {
  std::string path;
  std::vector<std::pair<std::string, std::string>> query;

  // The first value of `name`, or nullopt.
  std::optional<std::string> Query(std::string_view name) const;
};
Target ParseTarget(std::string_view target);

// %XX sequences decoded; nullopt for a malformed one. With `plusIsSpace`, "+" is a blank.
std::optional<std::string> PercentDecode(std::string_view s, bool plusIsSpace);

// The decoded segments of an encoded path; nullopt when one does not decode or holds a
// "/" once decoded (such an identifier cannot name anything here).
std::optional<std::vector<std::string>> DecodeSegments(std::string_view path);

// A path segment percent-encoded for a URL: unreserved characters kept, the rest %XX.
std::string EscapeSegment(std::string_view s);

}  // namespace sandbox
