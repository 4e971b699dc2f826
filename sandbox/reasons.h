// Refusals as the console words them: the reason codes of the management API with their
// default texts (read from the compiled-in reason-code page), and the error body that
// every answer of status 400 or above carries.
//
// The code table is parsed once and read-only afterwards; everything here is safe from
// any thread.
#pragma once

#include <boost/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace sandbox {

namespace json = boost::json;

struct ReasonCode {
  std::string code;
  std::string text;                 // the default text, with {param} placeholders
  std::vector<std::string> params;  // the placeholders' names, as the page lists them
};

// The code's entry on the reason-code page, or nullptr for a code the page lacks.
const ReasonCode* FindReason(std::string_view code);
// Every code on the page, in page order.
const std::vector<ReasonCode>& AllReasons();

// The code's default text with each {name} replaced by params[name] (strings as they
// are, other values as JSON); the code itself when the page does not know it.
std::string ReasonText(std::string_view code, const json::object& params);

// One item of `errors`: `data` is the field as a JSON path below the body, empty when
// the error concerns the request as a whole.
struct FieldIssue {
  std::string code;
  std::string data;
  json::object params;

  // {"code", "data", "humanReadable", "params"}.
  json::object ToJSON() const;
};

// A refusal: the status, the top-level code and its parameters, and the errors. An empty
// `message` means the code's default text.
struct Refusal {
  int status = 0;
  std::string code;
  json::object params;
  std::vector<FieldIssue> errors;
  std::string message;

  // The error body: message, messageCode, messageParams (when not empty), errors (when
  // not empty) and requestId.
  json::object Body(std::string_view requestId) const;
};

// 400 webrest.request.validationFailed carrying `errors`, with their count.
Refusal ValidationFailed(std::vector<FieldIssue> errors);

}  // namespace sandbox
