// RFC 3339 timestamps as people and peers read them, and the time of a log line; one
// writer of the digits serves all.
//
// Thread-safe (uses localtime_r).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace utilz {

using SystemTime = std::chrono::system_clock::time_point;

// "2026-12-16T10:12:45.123456789+01:00": the fraction of the second with trailing zeros
// dropped (none when it is zero), in the local zone of the process ("Z" for UTC).
std::string FormatRFC3339Nano(SystemTime t);

// "2026-12-16 10:12:45.123", as a log line starts: milliseconds truncated, no zone; in
// UTC, or in the local zone of the process when `localZone`. Allocates nothing but the
// growth of `out`, for the logger's writer thread.
void AppendLogTime(std::string& out, int64_t unixNanos, bool localZone);

// An instant as a peer wrote it: whole seconds since 1970 (wide enough for year 1), the
// nanoseconds, and the zone offset it was given in. The zero value is the instant
// 0001-01-01T00:00:00Z, which stands for "not set".
struct Timestamp {
  static constexpr int64_t kZeroSeconds = -62135596800;  // 0001-01-01T00:00:00Z
  int64_t seconds = kZeroSeconds;
  int32_t nanos = 0;
  int32_t offsetSeconds = 0;

  bool IsZero() const { return seconds == kZeroSeconds && nanos == 0; }
  // Whole seconds, in the zone it was given in: "2027-01-31T23:59:59+01:00" ("Z" for
  // offset zero).
  std::string FormatRFC3339() const;
  friend bool operator==(const Timestamp&, const Timestamp&) = default;
};

// A date-time of RFC 3339 (with "T" and an upper-case "Z" or a numeric offset, an
// optional fraction of the second).
std::optional<Timestamp> ParseRFC3339(std::string_view s);

}  // namespace utilz
