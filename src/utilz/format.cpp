/*
 * Turns values into text the way Go's fmt does for the program's messages. Sprintf walks the
 * format once and hands each argument, in order, to FmtArg::AppendTo with its verb. It writes Go's
 * misuse texts for a trailing '%', a missing argument or arguments left over. FormatDouble gives
 * the shortest round-trip text of a double in ECMAScript layout, and AppendTo uses it for every
 * double.
 */
#include "utilz/format.h"

#include <charconv>
#include <cmath>

#include "utilz/text.h"

namespace utilz {

std::string FormatDouble(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  // The shortest digits that read back as `d`, then laid out as ECMAScript does: plain
  // notation from 1e-6 up to 1e21 (padding with zeros, never printing more digits than
  // the shortest form has), an exponent outside that range.
  char buf[64];
  // Without a precision, scientific to_chars gives the shortest digits that read back as d, for
  // example "1.23456789125e+08" for 123456789.125.
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  const size_t e = sci.find('e');
  std::string_view mantissa = sci.substr(0, e);
  // The exponent after 'e' carries its sign and at least two digits, such as "+08" or "-06", so
  // stoi reads it as 8 or -6.
  const int exp = std::stoi(std::string(sci.substr(e + 1)));
  const bool negative = mantissa.front() == '-';
  if (negative) mantissa.remove_prefix(1);
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits.push_back(c);
  }
  std::string out = negative ? "-" : "";
  const double a = std::fabs(d);
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    out += digits.substr(0, 1);
    if (digits.size() > 1) out.append(".").append(digits.substr(1));
    out += exp < 0 ? "e-" : "e+";
    out += std::to_string(exp < 0 ? -exp : exp);
    return out;
  }
  // 123456789.125 gives digits "123456789125" and exp 8, so intLen is 9 and the point goes after
  // nine digits; 1e20 gives digits "1" and exp 20, padded with 20 zeros. Zero lands here as digits
  // "0" and exp 0, which gives "0", or "-0" for negative zero.
  if (exp >= 0) {
    const size_t intLen = static_cast<size_t>(exp) + 1;
    if (digits.size() <= intLen) {
      out += digits + std::string(intLen - digits.size(), '0');
    } else {
      out += digits.substr(0, intLen) + "." + digits.substr(intLen);
    }
  } else {
    // 1e-6 gives exp -6, so five zeros follow "0." before the digit "1".
    out += "0." + std::string(static_cast<size_t>(-exp - 1), '0') + digits;
  }
  return out;
}

void FmtArg::AppendTo(std::string& out, char verb) const {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string_view>) {
          if (verb == 'q') {
            AppendQuoted(out, v);
          } else if (verb == 'd') {
            // A string under %d is not converted; Go's wrong-type text is written instead.
            out.append("%!d(string=").append(v).append(")");
          } else {
            out.append(v);
          }
        } else if constexpr (std::is_same_v<T, bool>) {
          out.append(v ? "true" : "false");
        } else if constexpr (std::is_same_v<T, double>) {
          out.append(FormatDouble(v));
        } else {
          // Left for int64_t and uint64_t. 24 bytes hold the 20 characters of INT64_MIN or the 20
          // digits of UINT64_MAX.
          char buf[24];
          auto res = std::to_chars(buf, buf + sizeof buf, v);
          out.append(buf, res.ptr);
        }
      },
      v_);
}

std::string Sprintf(std::string_view format, std::initializer_list<FmtArg> args) {
  std::string out;
  out.reserve(format.size() + 16);
  auto next = args.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    if (c != '%') {
      out.push_back(c);
      continue;
    }
    // A '%' as the last character has no verb; nothing after it is read.
    if (i + 1 >= format.size()) {
      out.append("%!(NOVERB)");
      break;
    }
    const char verb = format[++i];
    if (verb == '%') {
      out.push_back('%');
      continue;
    }
    // The verb is still consumed, so "%s and %s" with one argument gives "one and %!s(MISSING)".
    if (next == args.end()) {
      out.append("%!").push_back(verb);
      out.append("(MISSING)");
      continue;
    }
    // %w differs from %v only in name: an Error argument is already held as its text.
    next->AppendTo(out, verb == 'w' ? 'v' : verb);
    ++next;
  }
  if (next != args.end()) {
    out.append("%!(EXTRA ");
    // Each leftover argument is written as with %v and separated by ", ", as in "x%!(EXTRA 1, y)".
    for (bool first = true; next != args.end(); ++next, first = false) {
      if (!first) out.append(", ");
      next->AppendTo(out, 'v');
    }
    out.push_back(')');
  }
  return out;
}

}  // namespace utilz
