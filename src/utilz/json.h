// Our JSON writer over Boost.JSON trees, producing the exact forms this program
// promises: object keys in insertion order or in ascending byte order, numbers as
// ECMAScript writes them (integers in decimal, doubles in their shortest round-trip
// form, an exponent only below 1e-6 and from 1e21 on), "<", ">" and "&" escaped or
// written as they are, compact or indented by two spaces. Strings are always valid
// UTF-8 on output: an invalid byte becomes U+FFFD; U+2028 and U+2029 are escaped.
// Hand-written rather than Boost.JSON's serializer, whose key order, number spellings and
// escapes differ: the program's texts must be these forms byte for byte.
//
// Also the parsing entry point used everywhere, so that parse options stay uniform.
// Pure functions; safe from any thread.
#pragma once

#include <boost/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "utilz/error.h"

namespace utilz {

namespace json = boost::json;

struct JSONOptions {
  bool sortKeys = true;
  bool escapeHTML = false;
  // Indentation per level; zero writes compact JSON.
  int indent = 0;
};

std::string WriteJSON(const json::value& v, const JSONOptions& opts = {});
void AppendJSON(std::string& out, const json::value& v, const JSONOptions& opts = {});
// A JSON string literal (with the quotes) for `s`: Quoting::JSON of utilz/text.h, or
// Quoting::JSONEscapeHTML.
void AppendJSONString(std::string& out, std::string_view s, bool escapeHTML = false);

struct ParseOptions {
  // Every number as a double, as a decoder that maps all numbers to doubles would give
  // them (so a tree does not depend on how a number was spelled); otherwise integers stay
  // exact 64-bit integers.
  bool numbersAsDoubles = false;
  // Keep invalid UTF-8 bytes in strings (the writer turns them into U+FFFD) instead of
  // failing.
  bool allowInvalidUTF8 = false;
};

// Parses exactly one JSON value between optional white space; decimal fractions are
// read exactly, repeated keys keep their last value. The error text names the problem
// and its byte offset.
Result<json::value> ParseJSON(std::string_view text, const ParseOptions& opts = {});

// Whether ParseJSON would accept `text` (with the same error when not), and the kind of
// its top value, without building the tree: for text that is only to be checked.
Result<json::kind> CheckJSON(std::string_view text, const ParseOptions& opts = {});

// The value of a JSON number whose whole text is `text` and which Boost.JSON's parser
// read as `parsed`, read exactly (Boost.JSON 1.81 rounds some decimal texts wrongly);
// an underflow gives Boost.JSON's zero of the number's sign. Nothing when the number is
// beyond the range of a double. For parser handlers of our own.
std::optional<double> ExactDouble(std::string_view text, double parsed);

}  // namespace utilz
