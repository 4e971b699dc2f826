// The build constants. The version is fixed in the source; the build date and the
// commit are stamped by the build (see cmake/stamp.cmake).
#pragma once

namespace version {

inline constexpr const char* kVersion = "1.0.0";
extern const char* const kBuildDate;  // RFC 3339, UTC
extern const char* const kCommit;     // abbreviated revision, or "unknown"

}  // namespace version
