// The JSON decoder behind Parse: one RFC 8259 value into a Boost.JSON tree whose
// numbers are all doubles, as a generic decoder that maps every number to a double
// would give them, so that the tree does not depend on how a number was spelled.
// Also the few naming rules Parse and the outline share (kinds, methods, planes).
// Internal to the spec module; pure, safe from any thread.
#pragma once

#include <boost/json.hpp>
#include <string>
#include <string_view>

#include "utilz/error.h"

namespace spec {

// Decodes `text`, which must hold exactly one JSON value between optional white space.
// Repeated keys keep their last value; invalid UTF-8 inside strings is kept as it is.
utilz::Result<boost::json::value> decodeJSON(std::string_view text);

// How a document that is not an object is named in the parse error: "an array", "a
// string", "a boolean" or "a number".
const char* KindName(boost::json::kind k);

// A method name in upper case (ASCII letters only), as routes are keyed.
std::string UpperASCII(std::string_view s);

// "sa" or "adm" for a path under /sa/ or /adm/, otherwise empty.
std::string_view PlaneOf(std::string_view path);

}  // namespace spec
