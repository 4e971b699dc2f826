#include "utilz/text.h"

#include <gtest/gtest.h>

namespace utilz {
namespace {

TEST(Quote, MatchesGoStrconvQuote) {
  struct Case {
    std::string in, want;
  };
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
    EXPECT_EQ(Quote(c.in), c.want);
  }
}

TEST(UTF8, DecodeValidateSanitize) {
  EXPECT_TRUE(ValidUTF8("h\xc3\xa9llo \xf0\x9f\x98\x80"));
  EXPECT_FALSE(ValidUTF8("a\xffz"));
  EXPECT_FALSE(ValidUTF8("\xf4\x90\x80\x80"));  // above U+10FFFF
  EXPECT_EQ(SanitizeUTF8("a\xffz\xe2\x82"), "a\xef\xbf\xbdz\xef\xbf\xbd\xef\xbf\xbd");
  size_t w;
  EXPECT_EQ(DecodeRune("\xe2\x82\xac", w), 0x20AC);
  EXPECT_EQ(w, 3u);
}

TEST(TrimSpace, AsciiAndUnicodeSpaces) {
  EXPECT_EQ(TrimSpace("  a b \t\r\n"), "a b");
  EXPECT_EQ(TrimSpace("\xc2\xa0x\xe3\x80\x80"), "x");
  EXPECT_EQ(TrimSpace(" \n "), "");
  EXPECT_EQ(TrimSpace("x\xff "), "x\xff");
  EXPECT_EQ(ToLowerASCII("DeBuG\xc3\x89"), "debug\xc3\x89");
  EXPECT_TRUE(EqualFoldASCII("X-Total-Count", "x-total-COUNT"));
  EXPECT_FALSE(EqualFoldASCII("messageCode", "messageCodes"));
  EXPECT_FALSE(EqualFoldASCII("\xc3\x89", "\xc3\xa9"));  // only ASCII letters fold

  EXPECT_EQ(Join({}, ", "), "");
  EXPECT_EQ(Join({""}, ", "), "");
  EXPECT_EQ(Join({"a", "", "b"}, ", "), "a, , b");
}

}  // namespace
}  // namespace utilz
