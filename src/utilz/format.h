// Printf-style formatting with Go's verbs, for the messages of this program:
// %s and %v (text, number, bool or error as text), %d (integer), %q (Go-quoted text),
// %w (an error's text, as %v), %% (a percent sign). A verb without an argument gives
// "%!s(MISSING)"; arguments left over are listed at the end as "%!(EXTRA ...)".
// Hand-written rather than std::format: the program's texts must match Go's fmt byte for
// byte (%q quoting, the %!verb(...) texts of a misuse).
//
// Pure functions; safe from any thread.
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

#include "utilz/error.h"

namespace utilz {

class FmtArg {
 public:
  FmtArg(std::string_view s) : v_(s) {}
  FmtArg(const char* s) : v_(std::string_view(s)) {}
  FmtArg(const std::string& s) : v_(std::string_view(s)) {}
  FmtArg(const Error& e) : v_(std::string_view(e.Text())) {}
  FmtArg(bool b) : v_(b) {}
  template <std::signed_integral T>
  FmtArg(T i) : v_(static_cast<int64_t>(i)) {}
  template <std::unsigned_integral T>
  requires(!std::same_as<T, bool>) FmtArg(T u) : v_(static_cast<uint64_t>(u)) {}
  FmtArg(double d) : v_(d) {}

  void AppendTo(std::string& out, char verb) const;

 private:
  std::variant<std::string_view, bool, int64_t, uint64_t, double> v_;
};

std::string Sprintf(std::string_view format, std::initializer_list<FmtArg> args);

template <class... Args>
std::string Format(std::string_view format, const Args&... args) {
  return Sprintf(format, {FmtArg(args)...});
}

// Shortest decimal text that reads back as the same double (no exponent below 1e21).
std::string FormatDouble(double d);

}  // namespace utilz
