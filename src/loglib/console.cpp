/*
 * Renders encoded records as console lines and passes each one to a LineWriter. AppendConsoleLine
 * reads the timestamp, then the severity code (optionally coloured), then each field as key=value
 * according to its kind. ConsoleWriter applies its threshold, builds the line in a reused buffer
 * through AppendConsoleLine and forwards the finished line.
 */
#include "loglib/console.h"

#include <charconv>

#include "loglib/record.h"
#include "utilz/format.h"
#include "utilz/json.h"
#include "utilz/text.h"
#include "utilz/times.h"

namespace loglib {
namespace {

// Buffer capacity above which ConsoleWriter releases its line buffer after a write.
constexpr size_t kMaxLineCapacity = 64 * 1024;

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

// Function-local static, built on first use and shared by every malformed-record failure.
const utilz::Error& errMalformed() {
  static const utilz::Error err("loglib: malformed log record");
  return err;
}

}  // namespace

utilz::Status AppendConsoleLine(std::string& out, Severity level, std::string_view record,
                                const ConsoleOptions& opts) {
  // Remembered so that a record found malformed partway through can be cut back off, leaving out
  // as it was.
  const size_t start = out.size();
  recordReader r(record);
  const auto t = r.time();
  if (!t) return std::unexpected(errMalformed());

  utilz::AppendLogTime(out, *t, opts.localTime);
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
        // 24 bytes hold the longest 64-bit value: 20 digits for UINT64_MAX, or 19 digits plus a
        // sign for INT64_MIN.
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
  // next stops both at the end of the record and on a bad field, so malformed is checked after the
  // loop to tell the two apart.
  if (r.malformed()) {
    out.resize(start);
    return std::unexpected(errMalformed());
  }
  out.append(" \n");
  return {};
}

utilz::Status ConsoleWriter::WriteLevel(Severity level, std::string_view record) {
  // Checked before the threshold, so a verbatim record is written at any severity, as its text
  // plus a newline.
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
