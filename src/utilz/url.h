// URL parsing with the rules of Go's net/url (which decide what counts as "a URL with
// a host"), host-name helpers, and redaction of the password in a URL shown to a person.
// Hand-written rather than Boost.URL: what is accepted, and the text of each error, must
// match Go's net/url byte for byte.
//
// Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "utilz/error.h"

namespace utilz {

struct URL {
  std::string scheme;    // as written (not lowered)
  std::string opaque;    // set for "scheme:rest" without "//"
  std::string userinfo;  // raw, without the "@"
  bool hasPassword = false;
  std::string host;     // host[:port], IPv6 literals in brackets, percent-decoded
  std::string path;     // percent-decoded
  std::string rawPath;  // as written
  std::string rawQuery;
  std::string fragment;

  // The host without port and without the brackets of an IPv6 literal.
  std::string Hostname() const;
  std::string Port() const;
};

Result<URL> ParseURL(std::string_view s);

// Whether `host` is an IP address literal (v4 dotted decimal or v6) in a loopback range.
bool IsLoopbackIP(std::string_view host);

// `s` with the password of its user information replaced by "xxxxx"; unchanged when it
// has none. Text that is not a URL with an authority (no scheme, a stray character, a
// "/" in the password) is taken to hold its user information between "://" (or the
// start) and the last "@": at worst more than the password is masked, never less.
std::string RedactURL(std::string_view s);

}  // namespace utilz
