/*
 * Checks the console layout against exact expected lines, built from records encoded with the
 * record helpers. The ConsoleLine tests call AppendConsoleLine directly through render, which
 * fails the test on any error. The ConsoleWriter test goes through a capturing line writer to see
 * what reaches the destination.
 */
#include "loglib/console.h"

#include <gtest/gtest.h>

#include "loglib/record.h"
#include "loglib/test_fakes.h"

namespace loglib {
namespace {

// 2026-11-04 15:27:59 UTC.
constexpr int64_t kSecs = 1793806079;
constexpr int64_t kNanosPerSec = 1'000'000'000;

std::string render(Severity level, const std::string& rec, ConsoleOptions opts = {}) {
  std::string out;
  auto st = AppendConsoleLine(out, level, rec, opts);
  EXPECT_TRUE(st.has_value()) << st.error().Text();
  return out;
}

TEST(ConsoleLine, LaysOutEveryKindOfValue) {
  std::string rec;
  // 123'987'654 ns past the second renders as .123: milliseconds are truncated, not rounded.
  beginRecord(rec, kSecs * kNanosPerSec + 123'987'654);
  appendText(rec, "service", "bv-mcp");
  appendText(rec, "subsystem", "bv-mcp");
  appendText(rec, "fn", "run");
  appendInt(rec, "tools", 12);
  // The largest uint64 value, which must be printed bare and in full.
  appendUint(rec, "big", 18446744073709551615u);
  appendDouble(rec, "ratio", 0.1);
  appendBool(rec, "readOnly", true);
  const std::vector<std::string> list = {"a\"b", "c"};
  // The quote inside the first entry must come out escaped in the JSON array.
  appendTexts(rec, "planes", list);
  appendText(rec, "comment", "serving MCP over stdio");
  EXPECT_EQ(render(Severity::Info, rec),
            "2026-11-04 15:27:59.123 INF > service=\"bv-mcp\" subsystem=\"bv-mcp\" fn=\"run\" "
            "tools=12 big=18446744073709551615 ratio=0.1 readOnly=true planes=[\"a\\\"b\",\"c\"] "
            "comment=\"serving MCP over stdio\" \n");
}

TEST(ConsoleLine, TimestampAndSeverityCode) {
  struct Case {
    const char* name;
    int64_t nanos;
    Severity level;
    std::string want;
  };
  // 999'999'999 ns must show .999 instead of rolling over to the next second, and -1 ns must floor
  // to the last millisecond before the epoch, not round toward zero.
  const Case cases[] = {
      {"milliseconds are truncated", kSecs * kNanosPerSec + 999'999'999, Severity::Trace,
       "2026-11-04 15:27:59.999 TRC > \n"},
      {"debug", kSecs * kNanosPerSec, Severity::Debug, "2026-11-04 15:27:59.000 DBG > \n"},
      {"warning", kSecs * kNanosPerSec + 1'000'000, Severity::Warning,
       "2026-11-04 15:27:59.001 WRN > \n"},
      {"error", kSecs * kNanosPerSec, Severity::Error, "2026-11-04 15:27:59.000 ERR > \n"},
      {"before the epoch", -1, Severity::Info, "1969-12-31 23:59:59.999 INF > \n"},
      {"out-of-range severity", 0, Severity(6), "1970-01-01 00:00:00.000 ??? > \n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string rec;
    beginRecord(rec, c.nanos);
    EXPECT_EQ(render(c.level, rec), c.want);
  }
}

TEST(ConsoleLine, ColourOnlyWhenAskedFor) {
  std::string rec;
  beginRecord(rec, 0);
  EXPECT_EQ(render(Severity::Info, rec, {.color = true}),
            "1970-01-01 00:00:00.000 \x1b[32mINF\x1b[0m > \n");
  // With default options the line must hold no escape byte at all.
  EXPECT_EQ(render(Severity::Info, rec).find('\x1b'), std::string::npos);
}

TEST(ConsoleLine, MalformedRecordIsRefusedWhole) {
  std::string good;
  beginRecord(good, 0);
  appendText(good, "key", "value");
  // Each case breaks the record a different way: no header, a final byte lost, or an unknown kind
  // byte appended.
  const std::string cases[] = {
      "",                               // no timestamp
      good.substr(0, good.size() - 1),  // text cut short
      good + "\x7f",                    // unknown field kind
  };
  for (const auto& rec : cases) {
    // Non-empty beforehand, so the test proves that a failure leaves earlier content in place
    // rather than clearing it.
    std::string out = "kept";
    auto st = AppendConsoleLine(out, Severity::Info, rec);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().Text(), "loglib: malformed log record");
    EXPECT_EQ(out, "kept");
  }
}

TEST(ConsoleWriter, SkipsRecordsBelowItsThreshold) {
  auto lines = std::make_shared<testing::captureLines>();
  ConsoleWriter w(lines, {.threshold = Severity::Warning});
  std::string rec;
  beginRecord(rec, 0);
  // Info is below the Warning threshold, so the call succeeds but writes nothing; only the Warning
  // line reaches lines.
  ASSERT_TRUE(w.WriteLevel(Severity::Info, rec).has_value());
  ASSERT_TRUE(w.WriteLevel(Severity::Warning, rec).has_value());
  EXPECT_EQ(lines->written(), std::vector<std::string>{"1970-01-01 00:00:00.000 WRN > \n"});
}

}  // namespace
}  // namespace loglib
