/*
 * Checks Format's verbs and misuse texts, and FormatDouble's switch between plain and exponent
 * notation at both ends of its range.
 */
#include "utilz/format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace utilz {
namespace {

TEST(Format, Verbs) {
  EXPECT_EQ(Format("--server %q is not a URL with a host", "ftp:x\n"),
            "--server \"ftp:x\\n\" is not a URL with a host");
  EXPECT_EQ(Format("%s=%d %v %v", "n", 42, true, std::string("x")), "n=42 true x");
  EXPECT_EQ(Format("reading: %w", Error("boom")), "reading: boom");
  EXPECT_EQ(Format("100%% of %s", "it"), "100% of it");
  // The two extremes of the 64-bit types go through their separate signed and unsigned
  // alternatives.
  EXPECT_EQ(
      Format("%d %d", std::numeric_limits<int64_t>::min(), std::numeric_limits<uint64_t>::max()),
      "-9223372036854775808 18446744073709551615");
  EXPECT_EQ(Format("no args"), "no args");
  EXPECT_EQ(Format("%s and %s", "one"), "one and %!s(MISSING)");
  EXPECT_EQ(Format("x", 1, "y"), "x%!(EXTRA 1, y)");
}

TEST(FormatDouble, ShortestRoundTripWithECMAScriptExponents) {
  struct Case {
    double in;
    const char* want;
  };
  // 1e-6 and 1e21 are the first values on either side of the plain range, and 1e20 and 1e-7 sit
  // just inside and just outside it.
  const Case cases[] = {
      {0, "0"},
      {1, "1"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {1e-6, "0.000001"},
      {1e-7, "1e-7"},
      {1.25e-10, "1.25e-10"},
      {123456789.125, "123456789.125"},
      {0.30000000000000004, "0.30000000000000004"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(FormatDouble(c.in), c.want);
  }
}

}  // namespace
}  // namespace utilz
