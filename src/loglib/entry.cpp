#include "loglib/entry.h"

#include <charconv>
#include <chrono>

#include "loglib/async_writer.h"
#include "loglib/record.h"

namespace loglib {
namespace {

// Enough for a typical line, so that building one rarely grows the buffer.
constexpr size_t kInitialRecordCapacity = 256;

}  // namespace

LogEntry::LogEntry(std::shared_ptr<AsyncWriter> writer, Severity level, std::string_view service)
    : writer_(std::move(writer)), level_(level) {
  rec_.reserve(kInitialRecordCapacity);
  // The line shows when the event happened, not when it reached standard error.
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  beginRecord(rec_, std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
  appendText(rec_, "service", service);
}

LogEntry::~LogEntry() = default;

void LogEntry::Write() {
  if (!Recording()) return;
  (void)writer_->WriteEntry(level_, rec_);
  writer_.reset();
  std::string().swap(rec_);
}

void LogEntry::addText(std::string_view key, std::string_view v) {
  appendText(rec_, key, v);
}
void LogEntry::addTexts(std::string_view key, const std::vector<std::string>& v) {
  appendTexts(rec_, key, v);
}
void LogEntry::addInt(std::string_view key, int64_t v) {
  appendInt(rec_, key, v);
}
void LogEntry::addUint(std::string_view key, uint64_t v) {
  appendUint(rec_, key, v);
}
void LogEntry::addDouble(std::string_view key, double v) {
  appendDouble(rec_, key, v);
}
// A float widened as it is would show its binary error (0.1f as 0.10000000149011612);
// going through its own shortest text keeps the digits the caller wrote.
void LogEntry::addFloat(std::string_view key, float v) {
  char buf[32];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  double d = v;
  std::from_chars(buf, res.ptr, d);
  appendDouble(rec_, key, d);
}
void LogEntry::addBool(std::string_view key, bool v) {
  appendBool(rec_, key, v);
}

}  // namespace loglib
