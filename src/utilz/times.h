// RFC 3339 timestamps as people and peers read them.
//
// Thread-safe (uses localtime_r).
#pragma once

#include <chrono>
#include <string>

namespace utilz {

using SystemTime = std::chrono::system_clock::time_point;

// "2026-12-16T10:12:45.123456789+01:00": the fraction of the second with trailing zeros
// dropped (none when it is zero), in the local zone of the process ("Z" for UTC).
std::string FormatRFC3339Nano(SystemTime t);

}  // namespace utilz
