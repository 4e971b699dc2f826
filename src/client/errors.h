// The two ways a call to the management console fails: an APIError when the console
// answered with status 400 or above (read from its error body), and a TransportError
// when no usable answer arrived. Both travel as payloads of utilz::Error, so a caller
// finds them anywhere in a chain of wrapped errors (AsAPIError, AsTransportError).
//
// Pure values; safe from any thread.
#pragma once

#include <boost/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utilz/error.h"

namespace client {

struct FieldError {
  std::string Field{};  // the body's "data"
  std::string Code{};
  std::string Message{};  // the body's "humanReadable"
  boost::json::object Params{};
};

struct APIError {
  int Status = 0;
  std::string Code{};  // the body's "messageCode"
  std::string Message{};
  boost::json::object Params{};  // the body's "messageParams"
  std::vector<FieldError> Errors{};

  // "HTTP 412 some.code: message; field: code message"
  std::string Error() const;
  // Counts as the same error as `target`: same status, and the target's code is empty or
  // equal. (`target` must itself be an APIError, not one that wraps one.)
  bool Is(const APIError& target) const;
  // The JSON form: status, code, message, params, errors in that order; empty members
  // left out.
  boost::json::object ToJSON() const;
};

struct TransportError {
  std::string Method;
  std::string URL;  // redacted: no password
  utilz::Error Err;

  // "METHOD URL: cause"
  std::string Error() const;
};

// Reads the console's error body. A body that does not decode (not JSON, not an object,
// a member of the wrong type) becomes the Message, trimmed and cut to 500 bytes.
APIError parseAPIError(int status, std::string_view body);

// Error values carrying the payloads; the transport error keeps its cause in the chain.
utilz::Error MakeError(APIError e);
utilz::Error MakeError(TransportError e);

// The first APIError in the chain of `err`, if any.
std::optional<APIError> AsAPIError(const utilz::Error& err);
const TransportError* AsTransportError(const utilz::Error& err);
// Whether some APIError in the chain of `err` counts as `target`.
bool IsAPIError(const utilz::Error& err, const APIError& target);

}  // namespace client
