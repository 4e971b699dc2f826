/*
 * Formats and parses the program's timestamps. Instants are split into whole seconds and a
 * non-negative nanosecond part, turned into a broken-down time through gmtime_r or localtime_r,
 * and written by shared helpers for date, time and zone; FormatRFC3339Nano and AppendLogTime
 * differ in separator, precision and zone. ParseRFC3339 reads a fixed layout, checks ranges, and
 * converts the wall clock to UTC seconds by subtracting the given offset, which Timestamp keeps so
 * FormatRFC3339 can show the time again in that zone.
 */
#include "utilz/times.h"

#include <charconv>
#include <ctime>
#include <utility>

namespace utilz {

namespace {

constexpr int64_t kNanosPerSecond = 1'000'000'000;

// Writes v in decimal, padded with leading zeros to at least width digits: 7 with width 2 gives
// "07", while 12345 with width 4 is written whole.
void appendDigits(std::string& out, int64_t v, int width) {
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  for (int pad = width - static_cast<int>(res.ptr - buf); pad > 0; --pad) out.push_back('0');
  out.append(buf, res.ptr);
}

// The wall clock of whole seconds since 1970 in UTC or in the local zone of the process.
std::tm wallClock(int64_t seconds, bool localZone) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (localZone) {
    ::localtime_r(&t, &tm);
  } else {
    ::gmtime_r(&t, &tm);
  }
  return tm;
}

// "2006-01-02" `sep` "15:04:05".
void appendDateTime(std::string& out, const std::tm& tm, char sep) {
  // tm_year counts from 1900 and tm_mon from 0, hence the corrections.
  appendDigits(out, tm.tm_year + int64_t{1900}, 4);
  out.push_back('-');
  appendDigits(out, tm.tm_mon + 1, 2);
  out.push_back('-');
  appendDigits(out, tm.tm_mday, 2);
  out.push_back(sep);
  appendDigits(out, tm.tm_hour, 2);
  out.push_back(':');
  appendDigits(out, tm.tm_min, 2);
  out.push_back(':');
  appendDigits(out, tm.tm_sec, 2);
}

// "Z" for UTC, else "+01:00" or "-03:30" (seconds of the offset are dropped).
void appendZone(std::string& out, int64_t offsetSeconds) {
  // A zero offset is always written as Z, even when the input said +00:00.
  if (offsetSeconds == 0) {
    out.push_back('Z');
    return;
  }
  // Works on the magnitude, so -12600 gives "-03:30": 12600 / 3600 = 3 hours and 12600 / 60 % 60 =
  // 30 minutes.
  const int64_t a = offsetSeconds < 0 ? -offsetSeconds : offsetSeconds;
  out.push_back(offsetSeconds < 0 ? '-' : '+');
  appendDigits(out, a / 3600, 2);
  out.push_back(':');
  appendDigits(out, a / 60 % 60, 2);
}

// Whole seconds and the nanoseconds within the second, by floor division, so that an
// instant before 1970 still gets a non-negative fraction.
std::pair<int64_t, int64_t> splitNanos(int64_t unixNanos) {
  // C++ division truncates toward zero, so -1 ns first gives 0 s and -1 ns; the correction makes
  // it -1 s and 999999999 ns.
  int64_t seconds = unixNanos / kNanosPerSecond;
  int64_t nanos = unixNanos % kNanosPerSecond;
  if (nanos < 0) {
    nanos += kNanosPerSecond;
    --seconds;
  }
  return {seconds, nanos};
}

bool digits(std::string_view s, size_t at, size_t n, int& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

std::string FormatRFC3339Nano(SystemTime t) {
  using namespace std::chrono;
  const auto [seconds, nanos] =
      splitNanos(duration_cast<nanoseconds>(t.time_since_epoch()).count());
  // The offset comes from the same localtime_r result, so it is the one in force at this instant.
  const std::tm tm = wallClock(seconds, true);
  std::string out;
  appendDateTime(out, tm, 'T');
  if (nanos != 0) {
    out.push_back('.');
    // Nine digits are written and trailing zeros then dropped: 120 ms gives "120000000", then
    // ".12".
    appendDigits(out, nanos, 9);
    while (out.back() == '0') out.pop_back();
  }
  appendZone(out, tm.tm_gmtoff);
  return out;
}

void AppendLogTime(std::string& out, int64_t unixNanos, bool localZone) {
  const auto [seconds, nanos] = splitNanos(unixNanos);
  appendDateTime(out, wallClock(seconds, localZone), ' ');
  out.push_back('.');
  // Milliseconds are truncated, not rounded: 123999999 ns gives ".123".
  appendDigits(out, nanos / 1'000'000, 3);
}

std::optional<Timestamp> ParseRFC3339(std::string_view s) {
  using namespace std::chrono;
  int y, mo, d, h, mi, sec;
  // Fixed positions for YYYY-MM-DDTHH:MM:SS; the size test ensures at least one character after
  // the seconds, since a zone is required.
  if (!digits(s, 0, 4, y) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d) || s[10] != 'T' || !digits(s, 11, 2, h) || s[13] != ':' ||
      !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, sec)) {
    return std::nullopt;
  }
  const year_month_day ymd{year(y), month(static_cast<unsigned>(mo)),
                           day(static_cast<unsigned>(d))};
  // ymd.ok rejects days that do not exist, such as 2023-02-29; a leap second of 60 is rejected
  // too.
  if (!ymd.ok() || h > 23 || mi > 59 || sec > 59) return std::nullopt;
  size_t at = 19;
  int32_t nanos = 0;
  if (at < s.size() && s[at] == '.') {
    ++at;
    const size_t start = at;
    int64_t frac = 0;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
      // Digits past the ninth are consumed but ignored, so the fraction is truncated to
      // nanoseconds.
      if (at - start < 9) frac = frac * 10 + (s[at] - '0');
      ++at;
    }
    const size_t n = at - start;
    if (n == 0) return std::nullopt;
    // Scales a short fraction to nanoseconds: ".5" gives 5 followed by eight zeros.
    for (size_t i = n; i < 9; ++i) frac *= 10;
    nanos = static_cast<int32_t>(frac);
  }
  int32_t offset = 0;
  if (at < s.size() && s[at] == 'Z') {
    ++at;
  } else if (at < s.size() && (s[at] == '+' || s[at] == '-')) {
    int oh, om;
    // Only +HH:MM is accepted; "+0100" fails because s[at + 3] is not ':'.
    if (!digits(s, at + 1, 2, oh) || at + 3 >= s.size() || s[at + 3] != ':' ||
        !digits(s, at + 4, 2, om) || oh > 23 || om > 59) {
      return std::nullopt;
    }
    offset = (oh * 3600 + om * 60) * (s[at] == '-' ? -1 : 1);
    at += 6;
  } else {
    return std::nullopt;
  }
  if (at != s.size()) return std::nullopt;
  const int64_t local =
      sys_days(ymd).time_since_epoch().count() * 86400LL + h * 3600 + mi * 60 + sec;
  return Timestamp{local - offset, nanos, offset};
}

std::string Timestamp::FormatRFC3339() const {
  std::string out;
  // Adding the offset back and formatting in UTC reproduces the wall clock of the given zone;
  // nanos are not written.
  appendDateTime(out, wallClock(seconds + offsetSeconds, false), 'T');
  appendZone(out, offsetSeconds);
  return out;
}

}  // namespace utilz
