/*
 * Builds options as closures that edit a Settings copy, sanitises names and validates the
 * threshold while filling in the default queue size.
 */
#include "loglib/options.h"

namespace loglib {
namespace {

constexpr int kDefaultQueueSize = 5000;

// Compares against ASCII ranges only, so every byte of a multi-byte UTF-8 character fails and is
// dropped.
bool keptInName(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

}  // namespace

LoggerOption OptDestination(Destination d) {
  return [d](Settings& s) { s.destination = d; };
}

LoggerOption OptSeverity(Severity sev) {
  return [sev](Settings& s) { s.threshold = sev; };
}

LoggerOption OptSoftwareName(std::string_view name) {
  // Sanitised once when the option is made; an empty result leaves the name as it was.
  return [clean = sanitizeName(name)](Settings& s) {
    if (!clean.empty()) s.name = clean;
  };
}

LoggerOption OptLineWriter(std::shared_ptr<LineWriter> w) {
  return [w = std::move(w)](Settings& s) { s.lineWriter = w; };
}

std::string sanitizeName(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (keptInName(c)) out.push_back(c);
  }
  return out;
}

utilz::Status validateSettings(Settings& s) {
  // Checked before the range so that None gets its own message.
  if (s.threshold == Severity::None) {
    return utilz::Fail("severity level must be set, and cannot be set to SeverityNone");
  }
  if (s.threshold < Severity::Trace || s.threshold > Severity::Error) {
    return utilz::Fail("severity level must be set to one of the predefined values");
  }
  // The default is written into s itself, which is why s is taken by non-const reference.
  if (s.queueSize < 0) s.queueSize = kDefaultQueueSize;
  return {};
}

}  // namespace loglib
