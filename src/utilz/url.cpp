/*
 * Parses URLs into their parts, reads host and port back from a parsed host, recognises loopback
 * addresses and hides passwords in URL text. ParseURL peels the text from the outside in: control
 * characters are rejected, then fragment, scheme, query, authority with its userinfo and host, and
 * finally the path are split off in that order, each step seeing only what earlier ones left. Host
 * and path text go through one unescaper whose Mode decides which escapes and characters it
 * allows. RedactURL uses ParseURL to locate the userinfo and falls back to a wider guess when
 * parsing fails.
 */
#include "utilz/url.h"

#include <arpa/inet.h>

#include <cstring>

#include "utilz/format.h"

namespace utilz {
namespace {

bool isAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// The value of one hex digit, or -1, which callers test to reject a bad escape.
int unhex(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Characters a host may hold unescaped besides letters and digits.
bool hostCharOK(char c) {
  if (isAlpha(c) || isDigit(c)) return true;
  // strchr also finds the terminating NUL, so a NUL byte would match without the extra test.
  return std::strchr("-_.~!$&'()*+,;=:[]<>\"", c) != nullptr && c != '\0';
}

// Host limits both escapes and characters, Zone allows any escape but still checks characters,
// Path only needs escapes to be well formed.
enum class Mode { Host, Zone, Path, UserInfo };

Result<std::string> unescape(std::string_view s, Mode mode) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '%') {
      // A '%' needs two hex digits after it; near the end the quoted text is whatever is left,
      // such as "%4".
      if (i + 2 >= s.size() || unhex(s[i + 1]) < 0 || unhex(s[i + 2]) < 0) {
        std::string_view bad = s.substr(i, 3);
        return Fail(Format("invalid URL escape %q", bad));
      }
      // A host may percent-encode only non-ASCII bytes, and "%25" (a zone's "%").
      if (mode == Mode::Host && unhex(s[i + 1]) < 8 && s.substr(i, 3) != "%25") {
        return Fail(Format("invalid URL escape %q", s.substr(i, 3)));
      }
      // Decodes the pair: "%25" gives '%' and "%c3" the byte 0xC3.
      const char v = static_cast<char>(unhex(s[i + 1]) * 16 + unhex(s[i + 2]));
      out.push_back(v);
      i += 2;
      continue;
    }
    // Bytes from 0x80 pass raw, so hosts can carry UTF-8.
    if ((mode == Mode::Host || mode == Mode::Zone) && static_cast<unsigned char>(c) < 0x80 &&
        !hostCharOK(c)) {
      return Fail(Format("invalid character %q in host name", std::string_view(&c, 1)));
    }
    out.push_back(c);
  }
  return out;
}

bool validOptionalPort(std::string_view port) {
  // An empty port, or ':' followed only by digits; ":" alone passes.
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1)) {
    if (!isDigit(c)) return false;
  }
  return true;
}

Result<std::string> parseHost(std::string_view host) {
  // For a bracketed literal the last ']' ends it, and what follows may only be a port.
  if (!host.empty() && host[0] == '[') {
    const size_t close = host.rfind(']');
    if (close == std::string_view::npos) return Fail("missing ']' in host");
    const std::string_view port = host.substr(close + 1);
    if (!validOptionalPort(port)) return Fail(Format("invalid port %q after host", port));
    const std::string_view inside = host.substr(0, close + 1);
    const size_t zone = inside.find("%25");
    if (zone != std::string_view::npos) {
      // For "[fe80::1%25en0]:8080" the parts are "[fe80::1", "%25en0]" and ":8080", giving
      // "[fe80::1%en0]:8080"; only the zone part may hold arbitrary escapes.
      auto h1 = unescape(inside.substr(0, zone), Mode::Host);
      if (!h1) return h1;
      auto h2 = unescape(inside.substr(zone), Mode::Zone);
      if (!h2) return h2;
      auto h3 = unescape(port, Mode::Host);
      if (!h3) return h3;
      return *h1 + *h2 + *h3;
    }
  } else if (const size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    const std::string_view port = host.substr(colon);
    if (!validOptionalPort(port)) return Fail(Format("invalid port %q after host", port));
  }
  // The whole host, brackets and port included, is checked in Host mode; '[', ']' and ':' are
  // allowed host characters.
  return unescape(host, Mode::Host);
}

bool validUserinfo(std::string_view s) {
  for (char c : s) {
    if (isAlpha(c) || isDigit(c)) continue;
    // '%' is accepted without checking what follows it, and the userinfo is stored raw.
    if (std::strchr("-._:~!$&'()*+,;=%@", c) != nullptr && c != '\0') continue;
    return false;
  }
  return true;
}

}  // namespace

std::string URL::Hostname() const {
  std::string_view h = host;
  // "[::1]:80" gives "::1"; otherwise the text before the last ':' is returned, so
  // "example.com:443" gives "example.com".
  if (!h.empty() && h[0] == '[') {
    const size_t close = h.find(']');
    return std::string(h.substr(1, close == std::string_view::npos ? h.npos : close - 1));
  }
  const size_t colon = h.rfind(':');
  if (colon != std::string_view::npos) h = h.substr(0, colon);
  return std::string(h);
}

std::string URL::Port() const {
  std::string_view h = host;
  // Skips the bracketed literal so its colons are not taken for a port: "[::1]:80" gives "80",
  // "[::1]" gives "".
  if (!h.empty() && h[0] == '[') {
    const size_t close = h.find(']');
    if (close == std::string_view::npos) return "";
    h = h.substr(close + 1);
  }
  const size_t colon = h.rfind(':');
  return colon == std::string_view::npos ? "" : std::string(h.substr(colon + 1));
}

Result<URL> ParseURL(std::string_view s) {
  const std::string_view original = s;
  auto fail = [&](std::string_view why) { return Fail(Format("parse %q: %s", original, why)); };
  for (char c : s) {
    // Any control byte anywhere fails the whole URL before any splitting.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return fail("net/url: invalid control character in URL");
    }
  }
  URL u;
  // The fragment is split at the first '#' and kept without decoding.
  if (const size_t hash = s.find('#'); hash != std::string_view::npos) {
    u.fragment = std::string(s.substr(hash + 1));
    s = s.substr(0, hash);
  }
  if (s == "*") {
    u.path.push_back('*');  // (assigning the literal trips a false -Wrestrict in g++ 12)
    return u;
  }
  // Scheme: a letter, then letters, digits, "+", "-", "."; ended by ":".
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (isAlpha(c)) continue;
    // Digits, '+', '-' and '.' are allowed only after the first character, so "1a:b" has no
    // scheme.
    if (isDigit(c) || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    // Only a ':' after a valid name ends a scheme; any other character, as in "/a:b", leaves the
    // text without one.
    if (c == ':') {
      if (i == 0) return fail("missing protocol scheme");
      u.scheme = std::string(s.substr(0, i));
      s = s.substr(i + 1);
    }
    break;
  }
  // The query is split at the first '?' after the scheme and kept raw.
  if (const size_t q = s.find('?'); q != std::string_view::npos) {
    u.rawQuery = std::string(s.substr(q + 1));
    s = s.substr(0, q);
  }
  if (s.empty() || s[0] != '/') {
    // With a scheme and no leading '/', the rest is opaque: "mailto:a@b" gives opaque "a@b", with
    // no host or path.
    if (!u.scheme.empty()) {
      u.opaque = std::string(s);
      return u;
    }
    // Without a scheme a ':' before the first '/' fails: "1a:b" is rejected, "./a:b" is not.
    const size_t colon = s.find(':');
    const size_t slash = s.find('/');
    if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash)) {
      return fail("first path segment in URL cannot contain colon");
    }
  }
  // An authority follows "//", but without a scheme "///x" stays a path.
  if (s.size() >= 2 && s[0] == '/' && s[1] == '/' &&
      (!u.scheme.empty() || s.substr(0, 3) != "///")) {
    std::string_view authority = s.substr(2);
    s = "";
    // The authority ends at the first '/', and the path keeps that '/'.
    if (const size_t slash = authority.find('/'); slash != std::string_view::npos) {
      s = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    std::string_view hostPart = authority;
    // The last '@' ends the userinfo, so an '@' inside a password stays in it.
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
      const std::string_view userinfo = authority.substr(0, at);
      if (!validUserinfo(userinfo)) return fail("net/url: invalid userinfo");
      u.userinfo = std::string(userinfo);
      // Any ':' in the userinfo counts as a password, even an empty one.
      u.hasPassword = userinfo.find(':') != std::string_view::npos;
      hostPart = authority.substr(at + 1);
    }
    auto host = parseHost(hostPart);
    if (!host) return fail(host.error().Text());
    u.host = std::move(*host);
  }
  // rawPath keeps the escapes; path is decoded, and a malformed escape such as "%zz" fails the
  // URL.
  u.rawPath = std::string(s);
  auto path = unescape(s, Mode::Path);
  if (!path) return fail(path.error().Text());
  u.path = std::move(*path);
  return u;
}

bool IsLoopbackIP(std::string_view host) {
  // inet_pton needs a NUL-terminated string, hence the copy; buf fits either address size.
  const std::string h(host);
  unsigned char buf[16];
  // Every IPv4 address whose first byte is 127 is loopback.
  if (::inet_pton(AF_INET, h.c_str(), buf) == 1) return buf[0] == 127;
  if (::inet_pton(AF_INET6, h.c_str(), buf) == 1) {
    static const unsigned char loop6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    if (std::memcmp(buf, loop6, 16) == 0) return true;
    // An IPv4-mapped loopback address (::ffff:127.x.y.z) is loopback too.
    static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return std::memcmp(buf, mapped, 12) == 0 && buf[12] == 127;
  }
  return false;
}

std::string RedactURL(std::string_view s) {
  // The user information lies in [from, at): what a parser takes for it when the text
  // is a URL with an authority; otherwise the guess that leaks nothing, everything up to
  // the last "@", so that a password with a "/" in it, or a URL without its scheme, is
  // never shown.
  size_t from = 0;
  size_t at = std::string_view::npos;
  if (auto u = ParseURL(s); u && (!u->host.empty() || !u->userinfo.empty())) {
    from = u->scheme.empty() ? 2 : u->scheme.size() + 3;  // after "//" or "scheme://"
    // When no '/', '?' or '#' follows, find_first_of gives npos and the authority runs to the end
    // of s.
    const std::string_view authority = s.substr(from, s.find_first_of("/?#", from) - from);
    if (const size_t i = authority.rfind('@'); i != std::string_view::npos) at = from + i;
  } else {
    at = s.rfind('@');
    if (const size_t sep = s.find("://"); sep != std::string_view::npos && sep < at) {
      from = sep + 3;
    }
  }
  if (at == std::string_view::npos) return std::string(s);
  // A user without a password has no secret to hide.
  const size_t colon = s.substr(from, at - from).find(':');
  if (colon == std::string_view::npos) return std::string(s);
  std::string out(s.substr(0, from + colon + 1));
  out.append("xxxxx");
  out.append(s.substr(at));
  return out;
}

}  // namespace utilz
