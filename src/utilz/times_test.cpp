#include "utilz/times.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace utilz {
namespace {

TEST(FormatRFC3339Nano, FractionAndZone) {
  using namespace std::chrono;
  const SystemTime base = SystemTime(seconds(1797408000));  // 2026-12-16T08:00:00Z
  struct Case {
    const char* tz;
    SystemTime t;
    const char* want;
  };
  const Case cases[] = {
      {"UTC", base, "2026-12-16T08:00:00Z"},
      {"UTC", base + nanoseconds(123456789), "2026-12-16T08:00:00.123456789Z"},
      {"UTC", base + milliseconds(120), "2026-12-16T08:00:00.12Z"},
      {"UTC", SystemTime(seconds(-1)) + milliseconds(500), "1969-12-31T23:59:59.5Z"},
      {"Europe/Berlin", base, "2026-12-16T09:00:00+01:00"},
      {"America/St_Johns", base, "2026-12-16T04:30:00-03:30"},
  };
  const char* saved = std::getenv("TZ");
  const std::string savedTZ = saved ? saved : "";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    ::setenv("TZ", c.tz, 1);
    ::tzset();
    EXPECT_EQ(FormatRFC3339Nano(c.t), c.want);
  }
  if (saved) {
    ::setenv("TZ", savedTZ.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

}  // namespace
}  // namespace utilz
