#include "loglib/console.h"

#include <charconv>
#include <ctime>

#include "loglib/record.h"
#include "utilz/format.h"
#include "utilz/json.h"
#include "utilz/text.h"

namespace loglib {
namespace {

constexpr size_t kMaxLineCapacity = 64 * 1024;

void appendDigits(std::string& out, long v, int width) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  for (int pad = width - static_cast<int>(res.ptr - buf); pad > 0; --pad) out.push_back('0');
  out.append(buf, res.ptr);
}

// "2006-01-02 15:04:05.000", milliseconds truncated.
void appendTimestamp(std::string& out, int64_t unixNanos, bool localTime) {
  // Floor division, so that a time before 1970 still gets a non-negative fraction.
  int64_t secs = unixNanos / 1'000'000'000;
  int64_t nanos = unixNanos % 1'000'000'000;
  if (nanos < 0) {
    nanos += 1'000'000'000;
    --secs;
  }
  const std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  if (localTime) {
    localtime_r(&t, &tm);
  } else {
    gmtime_r(&t, &tm);
  }
  appendDigits(out, tm.tm_year + 1900L, 4);
  out.push_back('-');
  appendDigits(out, tm.tm_mon + 1, 2);
  out.push_back('-');
  appendDigits(out, tm.tm_mday, 2);
  out.push_back(' ');
  appendDigits(out, tm.tm_hour, 2);
  out.push_back(':');
  appendDigits(out, tm.tm_min, 2);
  out.push_back(':');
  appendDigits(out, tm.tm_sec, 2);
  out.push_back('.');
  appendDigits(out, static_cast<long>(nanos / 1'000'000), 3);
}

std::string_view colorOf(Severity s) {
  switch (s) {
    case Severity::Trace:
      return "\x1b[35m";
    case Severity::Debug:
      return "\x1b[33m";
    case Severity::Info:
      return "\x1b[32m";
    case Severity::Warning:
      return "\x1b[31m";
    case Severity::Error:
      return "\x1b[1m\x1b[31m";
    default:
      return "";
  }
}

const utilz::Error& errMalformed() {
  static const utilz::Error err("loglib: malformed log record");
  return err;
}

}  // namespace

utilz::Status AppendConsoleLine(std::string& out, Severity level, std::string_view record,
                                const ConsoleOptions& opts) {
  const size_t start = out.size();
  recordReader r(record);
  const auto t = r.time();
  if (!t) return std::unexpected(errMalformed());

  appendTimestamp(out, *t, opts.localTime);
  out.push_back(' ');
  const std::string_view color = opts.color ? colorOf(level) : std::string_view();
  out.append(color);
  out.append(SeverityCode(level));
  if (!color.empty()) out.append("\x1b[0m");
  out.append(" >");

  recordReader::field f;
  while (r.next(f)) {
    out.push_back(' ');
    out.append(f.key);
    out.push_back('=');
    switch (f.kind) {
      case fieldKind::text:
        utilz::AppendQuoted(out, f.text);
        break;
      case fieldKind::int64:
      case fieldKind::uint64: {
        char buf[24];
        auto res = f.kind == fieldKind::int64 ? std::to_chars(buf, buf + sizeof buf, f.i)
                                              : std::to_chars(buf, buf + sizeof buf, f.u);
        out.append(buf, res.ptr);
        break;
      }
      case fieldKind::float64:
        out.append(utilz::FormatDouble(f.d));
        break;
      case fieldKind::boolean:
        out.append(f.b ? "true" : "false");
        break;
      case fieldKind::texts: {
        out.push_back('[');
        std::string_view list = f.text;
        for (uint32_t k = 0; k < f.count; ++k) {
          if (k > 0) out.push_back(',');
          utilz::AppendJSONString(out, *recordReader::nextText(list));
        }
        out.push_back(']');
        break;
      }
    }
  }
  if (r.malformed()) {
    out.resize(start);
    return std::unexpected(errMalformed());
  }
  out.append(" \n");
  return {};
}

utilz::Status ConsoleWriter::WriteLevel(Severity level, std::string_view record) {
  if (auto verbatim = verbatimLine(record)) {
    line_.assign(*verbatim);
    line_.push_back('\n');
    return out_->WriteLine(line_);
  }
  if (level < opts_.threshold) return {};
  line_.clear();
  auto st = AppendConsoleLine(line_, level, record, opts_);
  if (st) st = out_->WriteLine(line_);
  // One huge line must not pin a huge buffer for the rest of the process.
  if (line_.capacity() > kMaxLineCapacity) std::string().swap(line_);
  return st;
}

}  // namespace loglib
