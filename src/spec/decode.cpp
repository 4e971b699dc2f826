/*
 * Decoding and naming helpers for the spec module. decodeJSON hands its text to utilz::ParseJSON
 * with every number read as a double and invalid UTF-8 allowed; the other functions map a kind, a
 * method name or a path to text.
 */
#include "spec/decode.h"

#include "utilz/json.h"

namespace spec {

utilz::Result<boost::json::value> decodeJSON(std::string_view text) {
  return utilz::ParseJSON(text, {.numbersAsDoubles = true, .allowInvalidUTF8 = true});
}

const char* KindName(boost::json::kind k) {
  switch (k) {
    case boost::json::kind::array:
      return "an array";
    case boost::json::kind::string:
      return "a string";
    case boost::json::kind::bool_:
      return "a boolean";
    default:
      // Any kind not listed falls here, object and null included; the outline calls this only when
      // the top value is neither.
      return "a number";
  }
}

std::string UpperASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // Only the bytes a to z change, so "Get" gives "GET" and every other byte, UTF-8 included,
    // passes through as it is.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string_view PlaneOf(std::string_view path) {
  // The trailing slash is required, so "/sa" alone and "/admx" both give empty.
  if (path.starts_with("/sa/")) return "sa";
  if (path.starts_with("/adm/")) return "adm";
  return {};
}

}  // namespace spec
