// Canonical JSON: the compact text of a value with object members in ascending byte
// order of their keys, so that values that differ only in member order, white space or
// the notation of a number (5 and 5.0) give the same text. Used for digests that bind
// a confirmation to the exact arguments of a call.
//
// Pure function; safe from any thread.
#pragma once

#include <boost/json.hpp>
#include <string>

#include "utilz/error.h"

namespace utilz {

// Fails only for values JSON cannot carry (NaN, infinities).
Result<std::string> CanonicalJSON(const boost::json::value& v);

}  // namespace utilz
