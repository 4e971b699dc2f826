/*
 * Table tests for the quoting and UTF-8 helpers. Quote is checked on escapes, invalid, truncated
 * and overlong bytes, surrogates and non-printable code points; AppendEscaped is checked in all
 * three forms on every row where they can differ; the remaining tests cover decoding, validation,
 * repair, trimming, ASCII folding and Join.
 */
#include "utilz/text.h"

#include <gtest/gtest.h>

namespace utilz {
namespace {

TEST(Quote, MatchesGoStrconvQuote) {
  struct Case {
    std::string in, want;
  };
  // Raw R"(...)" strings hold the backslashes of the expected escapes literally, while the plain
  // strings hold UTF-8 bytes that must come through unchanged.
  const Case cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"say \"hi\"\\", R"("say \"hi\"\\")"},
      {"a\nb\tc\rd", R"("a\nb\tc\rd")"},
      {std::string("\a\b\f\v", 4), R"("\a\b\f\v")"},
      {std::string("\x00\x01\x1f\x7f", 4), R"("\x00\x01\x1f\x7f")"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
       "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"\xff\xfe", R"("\xff\xfe")"},
      {"\xe2\x82", R"("\xe2\x82")"},          // truncated sequence: each byte escaped
      {"\xc0\xaf", R"("\xc0\xaf")"},          // overlong
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},  // surrogate
      {"\xc2\x85", R"("\u0085")"},            // C1 control
      {"\xc2\xa0", R"("\u00a0")"},            // no-break space is not printable
      {"\xc2\xad", R"("\u00ad")"},            // soft hyphen (format)
      {"\xe2\x80\xa8", R"("\u2028")"},
      {"\xef\xbb\xbf", R"("\ufeff")"},
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},  // tag character (format)
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},     // U+FFFD itself is printable
      {"https://host:6443/x", R"("https://host:6443/x")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    // The whole quoted text is compared, including both double quotes.
    EXPECT_EQ(Quote(c.in), c.want);
  }
}

// Every row where the forms could differ, in all three, so that a rule of one form cannot
// leak into another.
TEST(AppendEscaped, EachFormAsItsTableSays) {
  struct Case {
    const char* name;
    std::string in, go, json, jsonHTML;
  };
  const Case cases[] = {
      {"plain", "a b-1", R"("a b-1")", R"("a b-1")", R"("a b-1")"},
      {"quote and backslash", R"(q"\)", R"("q\"\\")", R"("q\"\\")", R"("q\"\\")"},
      {"short escapes of both", "\b\f\n\r\t", R"("\b\f\n\r\t")", R"("\b\f\n\r\t")",
       R"("\b\f\n\r\t")"},
      {"short escapes of Go only", "\a\v", R"("\a\v")", R"("\u0007\u000b")", R"("\u0007\u000b")"},
      {"other controls", std::string("\x00\x01\x1f", 3), R"("\x00\x01\x1f")",
       R"("\u0000\u0001\u001f")", R"("\u0000\u0001\u001f")"},
      {"DEL", "\x7f", R"("\x7f")", "\"\x7f\"", "\"\x7f\""},
      {"HTML", "<a&b>", R"("<a&b>")", R"("<a&b>")", R"("\u003ca\u0026b\u003e")"},
      {"invalid byte", "a\xff", R"("a\xff")", R"("a\ufffd")", R"("a\ufffd")"},
      {"truncated sequence", "\xe2\x82", R"("\xe2\x82")", R"("\ufffd\ufffd")", R"("\ufffd\ufffd")"},
      {"surrogate", "\xed\xa0\x80", R"("\xed\xa0\x80")", R"("\ufffd\ufffd\ufffd")",
       R"("\ufffd\ufffd\ufffd")"},
      {"C1 control", "\xc2\x85", R"("\u0085")", "\"\xc2\x85\"", "\"\xc2\x85\""},
      {"no-break space", "\xc2\xa0", R"("\u00a0")", "\"\xc2\xa0\"", "\"\xc2\xa0\""},
      {"line and paragraph separators", "\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")",
       R"("\u2028\u2029")", R"("\u2028\u2029")"},
      {"byte order mark", "\xef\xbb\xbf", R"("\ufeff")", "\"\xef\xbb\xbf\"", "\"\xef\xbb\xbf\""},
      {"astral, not printable", "\xf3\xa0\x80\x81", R"("\U000e0001")", "\"\xf3\xa0\x80\x81\"",
       "\"\xf3\xa0\x80\x81\""},
      {"plain runs between escapes",
       "ab\"cd\x7f"
       "e<f\xc3\xa9g\x01h",
       R"("ab\"cd\x7fe<f)"
       "\xc3\xa9"
       R"(g\x01h")",
       "\"ab\\\"cd\x7f"
       "e<f\xc3\xa9g\\u0001h\"",
       "\"ab\\\"cd\x7f"
       "e\\u003cf\xc3\xa9g\\u0001h\""},
      {"printable non-ASCII", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xef\xbf\xbd",
       "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xef\xbf\xbd\"",
       "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xef\xbf\xbd\"",
       "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xef\xbf\xbd\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each form points at its own column, so one row drives three checks.
    const std::pair<Quoting, const std::string*> forms[] = {
        {Quoting::Go, &c.go}, {Quoting::JSON, &c.json}, {Quoting::JSONEscapeHTML, &c.jsonHTML}};
    for (const auto& [form, want] : forms) {
      // Starting from "x" checks that AppendEscaped appends after existing text rather than
      // replacing it.
      std::string out = "x";
      AppendEscaped(out, c.in, form);
      EXPECT_EQ(out, "x" + *want) << "form " << static_cast<int>(form);
    }
  }
}

TEST(UTF8, DecodeValidateSanitize) {
  // Mixes ASCII with two- and four-byte sequences, all valid.
  EXPECT_TRUE(ValidUTF8("h\xc3\xa9llo \xf0\x9f\x98\x80"));
  EXPECT_FALSE(ValidUTF8("a\xffz"));
  // F4 90 80 80 decodes to 0x110000, past the last code point, so it is rejected though its lead
  // byte is allowed.
  EXPECT_FALSE(ValidUTF8("\xf4\x90\x80\x80"));  // above U+10FFFF
  // Each bad byte, including both bytes of the truncated E2 82, becomes EF BF BD, while a and z
  // stay.
  EXPECT_EQ(SanitizeUTF8("a\xffz\xe2\x82"), "a\xef\xbf\xbdz\xef\xbf\xbd\xef\xbf\xbd");
  size_t w;
  // E2 82 AC is U+20AC, three bytes wide.
  EXPECT_EQ(DecodeRune("\xe2\x82\xac", w), 0x20AC);
  EXPECT_EQ(w, 3u);
}

TEST(TrimSpace, AsciiAndUnicodeSpaces) {
  EXPECT_EQ(TrimSpace("  a b \t\r\n"), "a b");
  // A no-break space in front and U+3000 behind are both trimmed.
  EXPECT_EQ(TrimSpace("\xc2\xa0x\xe3\x80\x80"), "x");
  EXPECT_EQ(TrimSpace(" \n "), "");
  // The invalid byte is not space and stops trimming from the right, so only the final space goes.
  EXPECT_EQ(TrimSpace("x\xff "), "x\xff");
  // Only ASCII letters are lowered; the bytes of É are kept.
  EXPECT_EQ(ToLowerASCII("DeBuG\xc3\x89"), "debug\xc3\x89");
  EXPECT_TRUE(EqualFoldASCII("X-Total-Count", "x-total-COUNT"));
  EXPECT_FALSE(EqualFoldASCII("messageCode", "messageCodes"));
  EXPECT_FALSE(EqualFoldASCII("\xc3\x89", "\xc3\xa9"));  // only ASCII letters fold

  // Nothing and a single empty item both join to an empty string; empty middle items still get
  // their separators.
  EXPECT_EQ(Join({}, ", "), "");
  EXPECT_EQ(Join({""}, ", "), "");
  EXPECT_EQ(Join({"a", "", "b"}, ", "), "a, , b");
}

}  // namespace
}  // namespace utilz
