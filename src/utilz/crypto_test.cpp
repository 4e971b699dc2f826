/*
 * Tests the digest helpers against known vectors, round trips and rejections in the hex and base64
 * coders, canonical JSON text, and that a failing random source ends the process.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <limits>

#include "utilz/bytes.h"
#include "utilz/canonjson.h"
#include "utilz/hash.h"
#include "utilz/json.h"

namespace utilz {
namespace {

TEST(Hash, KnownVectors) {
  EXPECT_EQ(SHA256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(SHA256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // RFC 4231, test case 2.
  const Digest mac = HMACSHA256("Jefe", "what do ya want for nothing?");
  EXPECT_EQ(HexEncode(std::string_view(reinterpret_cast<const char*>(mac.data()), mac.size())),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  // A mere prefix must be rejected as well as a differing byte.
  EXPECT_TRUE(ConstantTimeEqual("abc", "abc"));
  EXPECT_FALSE(ConstantTimeEqual("abc", "abd"));
  EXPECT_FALSE(ConstantTimeEqual("abc", "abcd"));
}

TEST(Bytes, HexAndBase64) {
  const std::string all = [] {
    std::string s;
    for (int i = 0; i < 256; ++i) s.push_back(static_cast<char>(i));
    return s;
  }();
  for (size_t n = 0; n < 8; ++n) {
    // Lengths 0 through 7 cover every remainder modulo 3, using bytes above 127 that would go
    // negative as signed char.
    const std::string data = all.substr(250 - n, n);
    EXPECT_EQ(Base64URLDecode(Base64URLEncode(data)), data) << n;
    EXPECT_EQ(HexDecode(HexEncode(data)), data) << n;
  }
  EXPECT_EQ(Base64URLEncode("\"v7\""), "InY3Ig");
  EXPECT_EQ(Base64URLEncode("\xfb\xff"), "-_8");
  EXPECT_EQ(Base64URLDecode("InY3Ih"), Base64URLDecode("InY3Ig"));  // left-over bits ignored
  EXPECT_EQ(HexDecode("ABcd"), std::string("\xab\xcd"));
  // These are rejected in turn: padding, a length of 4k+1, standard-alphabet characters, and a
  // space.
  for (const char* bad : {"InY3Ig==", "InY3I", "In+3Ig", "In/3", "a b"}) {
    EXPECT_FALSE(Base64URLDecode(bad).has_value()) << bad;
  }
  // An odd length and two kinds of non-hex digit.
  for (const char* bad : {"abc", "0g", "zz"}) EXPECT_FALSE(HexDecode(bad).has_value()) << bad;
}

TEST(CanonicalJSON, SameTextForSameValue) {
  auto canon = [](std::string_view text) { return CanonicalJSON(ParseJSON(text).value()).value(); };
  // Members are sorted at every depth, 5.0 is written 5, and "<&>" stays unescaped.
  EXPECT_EQ(canon(R"({ "b": [1, 5.0, {"y":1, "x":2}], "a": "<&>" })"),
            R"({"a":"<&>","b":[1,5,{"x":2,"y":1}]})");
  EXPECT_EQ(canon(R"({"n":5})"), canon(R"({"n":5.0})"));
  EXPECT_EQ(canon(R"({"n":1e2})"), canon(R"({"n":100})"));
  EXPECT_NE(canon(R"({"n":5})"), canon(R"({"n":6})"));
  EXPECT_NE(canon(R"({"n":5})"), canon(R"({"n":"5"})"));
  EXPECT_EQ(canon("{}"), "{}");

  // NaN cannot be written in JSON, so canonicalisation must fail and name the value.
  json::value nan = json::object{{"x", std::numeric_limits<double>::quiet_NaN()}};
  auto bad = CanonicalJSON(nan);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Text(), "json: unsupported value: NaN");
}

TEST(Random, BytesAreFreshAndFailureStopsTheProgram) {
  const std::string a = RandomBytes(32), b = RandomBytes(32);
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
  // The threadsafe style re-executes the test binary for the child instead of only forking.
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // other tests may have started threads
  // In the child, the hook makes every request fail with EIO. The regex demands exactly one
  // message line with the lower-cased strerror text.
  EXPECT_EXIT(
      {
        testhooks::SetRandomSource([](char*, size_t) { return EIO; });
        RandomBytes(32);
      },
      ::testing::ExitedWithCode(2),
      "^utilz: the system random source getrandom\\(2\\) failed; refusing to substitute a "
      "predictable value: input/output error\n$");
}

}  // namespace
}  // namespace utilz
