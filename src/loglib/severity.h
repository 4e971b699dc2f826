// Severities of log entries, and the three-letter codes that lines show for them.
//
// Pure definitions; safe from any thread.
#pragma once

#include <string_view>

namespace loglib {

// An entry is written when its severity is at or above the logger's threshold. None
// exists so that a threshold that was never set can be recognised and refused.
enum class Severity : int { None = 0, Trace = 1, Debug = 2, Info = 3, Warning = 4, Error = 5 };

inline constexpr Severity SeverityNone = Severity::None;
inline constexpr Severity SeverityTrace = Severity::Trace;
inline constexpr Severity SeverityDebug = Severity::Debug;
inline constexpr Severity SeverityInfo = Severity::Info;
inline constexpr Severity SeverityWarning = Severity::Warning;
inline constexpr Severity SeverityError = Severity::Error;

// "TRC", "DBG", "INF", "WRN", "ERR"; "???" for a value outside 1 to 5, which only a
// caller of Sev with an out-of-range value can produce.
constexpr std::string_view SeverityCode(Severity s) {
  switch (s) {
    case Severity::Trace:
      return "TRC";
    case Severity::Debug:
      return "DBG";
    case Severity::Info:
      return "INF";
    case Severity::Warning:
      return "WRN";
    case Severity::Error:
      return "ERR";
    default:
      return "???";
  }
}

}  // namespace loglib
