#include "utilz/url.h"

#include <gtest/gtest.h>

namespace utilz {
namespace {

TEST(ParseURL, HostPortPathAndFailures) {
  struct Case {
    std::string in;
    bool ok;
    std::string scheme, host, hostname, path;
  };
  const Case cases[] = {
      {"https://host:6443", true, "https", "host:6443", "host", ""},
      {"HTTPS://Host/", true, "HTTPS", "Host", "Host", "/"},
      {"http://[::1]:8080/api", true, "http", "[::1]:8080", "::1", "/api"},
      {"https://user:pw@h.example:1?x=1#f", true, "https", "h.example:1", "h.example", ""},
      {"https://h/a%20b", true, "https", "h", "h", "/a b"},
      {"host:6443", true, "host", "", "", ""},  // opaque: no host
      {"just-a-host", true, "", "", "", "just-a-host"},
      {"127.0.0.1:6443", false, "", "", "", ""},  // colon in first path segment
      {"://x", false, "", "", "", ""},
      {"https://ho st", false, "", "", "", ""},
      {"https://h:port", false, "", "", "", ""},
      {"https://h/%zz", false, "", "", "", ""},
      {"https://h%41/", false, "", "", "", ""},  // ASCII escaped in a host
      {"https://h\n/", false, "", "", "", ""},
      {"https://[::1", false, "", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto u = ParseURL(c.in);
    ASSERT_EQ(u.has_value(), c.ok) << (u ? "" : u.error().Text());
    if (!c.ok) continue;
    EXPECT_EQ(u->scheme, c.scheme);
    EXPECT_EQ(u->host, c.host);
    EXPECT_EQ(u->Hostname(), c.hostname);
    EXPECT_EQ(u->path, c.path);
  }
}

TEST(IsLoopbackIP, V4AndV6) {
  for (const char* yes : {"127.0.0.1", "127.0.0.2", "127.255.255.254", "::1", "0:0:0:0:0:0:0:1",
                          "::ffff:127.0.0.1"}) {
    EXPECT_TRUE(IsLoopbackIP(yes)) << yes;
  }
  for (const char* no : {"10.0.0.1", "128.0.0.1", "localhost", "::2", "127.1", "127.000.000.001",
                         "", "fe80::1%lo"}) {
    EXPECT_FALSE(IsLoopbackIP(no)) << no;
  }
}

TEST(RedactURL, ReplacesOnlyThePassword) {
  EXPECT_EQ(RedactURL("https://admin:s3cret@host:6443"), "https://admin:xxxxx@host:6443");
  EXPECT_EQ(RedactURL("https://a:b:c@host/p?q=u:v@w"), "https://a:xxxxx@host/p?q=u:v@w");
  EXPECT_EQ(RedactURL("https://admin@host"), "https://admin@host");
  EXPECT_EQ(RedactURL("https://host:6443"), "https://host:6443");
  EXPECT_EQ(RedactURL("https://host/a:b@c"), "https://host/a:b@c");
}

// Text that a person typed as a URL but that is none, or not one with an authority:
// the password must go all the same, and at worst more than the password does.
TEST(RedactURL, MasksWhatIsNoURLWithAHost) {
  struct Case {
    const char* name;
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"no scheme", "admin:s3cret@example.com:443", "admin:xxxxx@example.com:443"},
      {"no scheme, a path", "admin:s3cret@example.com/a@b", "admin:xxxxx@b"},
      {"no scheme, :// in the path", "admin:s3cret@example.com/x://y",
       "admin:xxxxx@example.com/x://y"},
      {"only the slashes of a scheme", "//admin:s3cret@example.com", "//admin:xxxxx@example.com"},
      {"slash in the password", "https://admin:s3/cret@example.com",
       "https://admin:xxxxx@example.com"},
      {"? and # in the password", "https://admin:s3?c#ret@example.com",
       "https://admin:xxxxx@example.com"},
      {"blank in the password", "https://admin:s3 cret@example.com",
       "https://admin:xxxxx@example.com"},
      {"control character", "https://ad\tmin:s3cret@host", "https://ad\tmin:xxxxx@host"},
      {"bad host", "https://admin:s3cret@bv example", "https://admin:xxxxx@bv example"},
      {"no host", "https://admin:s3cret@", "https://admin:xxxxx@"},
      {"one slash", "https:/admin:s3cret@host", "https:xxxxx@host"},
      {"scheme without slashes", "x:y://admin:s3cret@host", "x:y://admin:xxxxx@host"},
      {"other scheme", "ftp://admin:s3cret@example.com", "ftp://admin:xxxxx@example.com"},
      {"@ in the user and the password", "https://a@b:s3@cret@host:6443",
       "https://a@b:xxxxx@host:6443"},
      // Without a ":" the user information is a user name alone, no secret.
      {"user only, no scheme", "admin@example.com:443", "admin@example.com:443"},
      {"user only, bad host", "https://admin@bv example", "https://admin@bv example"},
      {"nothing like user information", "bv.example:6443", "bv.example:6443"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string got = RedactURL(c.in);
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(got.find("s3"), std::string::npos);
  }
}

}  // namespace
}  // namespace utilz
