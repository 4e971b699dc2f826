/*
 * Tests of time formatting and parsing. FormatRFC3339Nano and AppendLogTime depend on the
 * process's zone, so each case sets TZ through zoneScope and has it restored afterwards; the cases
 * cover a half-hour offset, instants just before 1970, and fractions that are trimmed or
 * truncated. ParseRFC3339 is checked on round trips through FormatRFC3339 and on inputs it must
 * reject.
 */
#include "utilz/times.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace utilz {
namespace {

// The process's zone for the length of a test.
class zoneScope {
 public:
  // Saves any earlier TZ; tzset makes the C library re-read the variable so localtime_r sees the
  // new zone.
  explicit zoneScope(const char* tz) {
    if (const char* saved = std::getenv("TZ")) saved_ = saved;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  // Restores the earlier value, or removes TZ when there was none.
  ~zoneScope() {
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> saved_;
};

TEST(FormatRFC3339Nano, FractionAndZone) {
  using namespace std::chrono;
  const SystemTime base = SystemTime(seconds(1797408000));  // 2026-12-16T08:00:00Z
  struct Case {
    const char* tz;
    SystemTime t;
    const char* want;
  };
  // The row at -1 s plus 500 ms checks the floor split before 1970; St_Johns checks a negative
  // half-hour offset.
  const Case cases[] = {
      {"UTC", base, "2026-12-16T08:00:00Z"},
      {"UTC", base + nanoseconds(123456789), "2026-12-16T08:00:00.123456789Z"},
      {"UTC", base + milliseconds(120), "2026-12-16T08:00:00.12Z"},
      {"UTC", SystemTime(seconds(-1)) + milliseconds(500), "1969-12-31T23:59:59.5Z"},
      {"Europe/Berlin", base, "2026-12-16T09:00:00+01:00"},
      {"America/St_Johns", base, "2026-12-16T04:30:00-03:30"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    // Declared inside the loop, so the zone is restored after each case.
    const zoneScope zone(c.tz);
    EXPECT_EQ(FormatRFC3339Nano(c.t), c.want);
  }
}

TEST(AppendLogTime, MillisecondsTruncatedInEitherZone) {
  const zoneScope zone("America/St_Johns");
  constexpr int64_t base = 1797408000LL * 1'000'000'000;  // 2026-12-16T08:00:00Z
  struct Case {
    const char* name;
    int64_t nanos;
    bool localZone;
    const char* want;
  };
  // 123999999 ns shows truncation to .123; -1 ns shows the last millisecond of 1969; the St_Johns
  // zone only affects the local row.
  const Case cases[] = {
      {"UTC", base + 123'999'999, false, "2026-12-16 08:00:00.123"},
      {"local zone", base + 123'999'999, true, "2026-12-16 04:30:00.123"},
      {"whole second", base, false, "2026-12-16 08:00:00.000"},
      {"before 1970", -1, false, "1969-12-31 23:59:59.999"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = "> ";
    AppendLogTime(out, c.nanos, c.localZone);
    EXPECT_EQ(out, std::string("> ") + c.want);
  }
}

TEST(RFC3339, ParseAndFormatInTheGivenZone) {
  struct Case {
    const char* in;
    bool ok;
    int64_t seconds;
    int32_t nanos;
    const char* formatted;
  };
  // The second and third rows name the first row's instant in other zones, the third with a
  // fraction cut to nine digits; +00:00 is formatted back as Z.
  const Case cases[] = {
      {"2027-01-31T23:59:59Z", true, 1801439999, 0, "2027-01-31T23:59:59Z"},
      {"2027-02-01T00:59:59.5+01:00", true, 1801439999, 500000000, "2027-02-01T00:59:59+01:00"},
      {"2027-01-31T20:29:59.123456789123-03:30", true, 1801439999, 123456789,
       "2027-01-31T20:29:59-03:30"},
      {"2027-01-31T23:59:59+00:00", true, 1801439999, 0, "2027-01-31T23:59:59Z"},
      {"0001-01-01T00:00:00Z", true, Timestamp::kZeroSeconds, 0, "0001-01-01T00:00:00Z"},
      {"2024-02-29T12:00:00Z", true, 1709208000, 0, "2024-02-29T12:00:00Z"},
      {"2023-02-29T12:00:00Z", false, 0, 0, ""},
      {"2027-01-31 23:59:59Z", false, 0, 0, ""},
      {"2027-01-31T23:59:59", false, 0, 0, ""},
      {"2027-01-31T24:00:00Z", false, 0, 0, ""},
      {"2027-01-31T23:59:60Z", false, 0, 0, ""},
      {"2027-01-31T23:59:59.Z", false, 0, 0, ""},
      {"2027-01-31T23:59:59z", false, 0, 0, ""},
      {"2027-01-31T23:59:59+0100", false, 0, 0, ""},
      {"2027-01-31T23:59:59Zjunk", false, 0, 0, ""},
      {"tomorrow", false, 0, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto t = ParseRFC3339(c.in);
    ASSERT_EQ(t.has_value(), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(t->seconds, c.seconds);
    EXPECT_EQ(t->nanos, c.nanos);
    EXPECT_EQ(t->FormatRFC3339(), c.formatted);
  }
  // A default Timestamp is the year-1 instant and formats as such.
  EXPECT_TRUE(Timestamp().IsZero());
  EXPECT_EQ(Timestamp().FormatRFC3339(), "0001-01-01T00:00:00Z");
}

}  // namespace
}  // namespace utilz
