/*
 * Implements the text helpers: UTF-8 decoding, encoding, validation and repair, Go and JSON
 * quoting, Unicode-aware trimming and ASCII case helpers. DecodeRune is the one decoder, and
 * ValidUTF8, SanitizeUTF8, AppendEscaped and TrimSpace all step through their input with it,
 * treating U+FFFD of width 1 as one bad byte. AppendEscaped copies runs of bytes that stand for
 * themselves in one append, takes ASCII escapes from a table built at compile time, and decodes
 * everything else to choose between keeping a sequence and escaping it. Every table is constant,
 * so the functions share no mutable state.
 */
#include "utilz/text.h"

#include <algorithm>
#include <array>
#include <iterator>

namespace utilz {
namespace {

// A closed interval [lo, hi] of printable code points; the included table must list them sorted by
// lo and without overlap for the binary search in IsPrint.
struct Range {
  char32_t lo, hi;
};
constexpr Range kPrintable[] = {
#include "utilz/printable_table.inc"
};

constexpr char kHex[] = "0123456789abcdef";

// Writes the low `digits` hex digits of v, most significant first, in lower case: v = 0x1F with
// digits 2 gives "1f", and bits beyond the width are dropped.
void appendHex(std::string& out, uint32_t v, int digits) {
  for (int i = digits - 1; i >= 0; --i) out.push_back(kHex[(v >> (4 * i)) & 0xF]);
}

}  // namespace

bool IsPrint(char32_t r) {
  // ASCII is decided without the table: only space through tilde count, so controls and 0x7F are
  // not printable.
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  // upper_bound finds the first range starting after r; the one before it is the last range with
  // lo <= r, and r is printable only if it also lies within that range's hi.
  auto it = std::upper_bound(std::begin(kPrintable), std::end(kPrintable), r,
                             [](char32_t v, const Range& rg) { return v < rg.lo; });
  if (it == std::begin(kPrintable)) return false;
  --it;
  return r <= it->hi;
}

char32_t DecodeRune(std::string_view s, size_t& width) {
  // Reads s[0] unchecked, so callers must pass a non-empty view; width starts at 1 so every error
  // return reports one byte.
  const auto b0 = static_cast<unsigned char>(s[0]);
  width = 1;
  if (b0 < 0x80) return b0;
  int need;
  char32_t r;
  char32_t min;
  // Lead bytes C0 and C1 could only start overlong two-byte forms and F5 and above only values
  // past U+10FFFF, so they fail at once, as do stray continuation bytes.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, r = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, r = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, r = b0 & 0x07, min = 0x10000;
  } else {
    return kRuneError;
  }
  // A sequence cut off by the end of s is an error of width 1, so each of its bytes is then
  // reported on its own.
  if (s.size() < static_cast<size_t>(need) + 1) return kRuneError;
  for (int i = 1; i <= need; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return kRuneError;
    // Each continuation byte adds six bits: for E2 82 AC, r goes 0x2, then 0x82, then 0x20AC.
    r = (r << 6) | (b & 0x3F);
  }
  // min rejects overlong forms (E0 80 80 would give 0 in three bytes); the other tests reject
  // values past U+10FFFF such as F4 90 80 80, and UTF-16 surrogates.
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return kRuneError;
  width = need + 1;
  return r;
}

void AppendRune(std::string& out, char32_t r) {
  // The encoding length follows from the value's size: U+00E9 gives C3 A9 (0xC0 | 0xE9 >> 6, then
  // 0x80 | 0x29).
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

bool ValidUTF8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    size_t w;
    // Only an error of width 1 marks a bad byte; an encoded U+FFFD in the text decodes to
    // kRuneError with width 3 and is valid.
    if (DecodeRune(s.substr(i), w) == kRuneError && w == 1) return false;
    i += w;
  }
  return true;
}

std::string SanitizeUTF8(std::string_view s) {
  std::string out;
  // Reserves only the input size: each bad byte becomes three bytes, so the result can grow past
  // it.
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    size_t w;
    char32_t r = DecodeRune(s.substr(i), w);
    // Each bad byte becomes its own U+FFFD: the truncated E2 82 gives two replacement characters.
    if (r == kRuneError && w == 1) {
      AppendRune(out, kRuneError);
    } else {
      // Valid sequences are copied as their original bytes rather than re-encoded.
      out.append(s.substr(i, w));
    }
    i += w;
  }
  return out;
}

namespace {

// One table row per Quoting value; this relies on JSONEscapeHTML being the last enumerator.
constexpr size_t kForms = static_cast<size_t>(Quoting::JSONEscapeHTML) + 1;

constexpr uint8_t bit(Quoting form) {
  return static_cast<uint8_t>(1u << static_cast<unsigned>(form));
}

// Per byte, a bit for each form in which it stands for itself. Runs of such bytes go out
// in one copy instead of a byte at a time.
constexpr auto kPlain = [] {
  std::array<uint8_t, 256> t{};
  const uint8_t all = bit(Quoting::Go) | bit(Quoting::JSON) | bit(Quoting::JSONEscapeHTML);
  // Printable ASCII stands for itself in every form unless changed below; controls below 0x20 and
  // all bytes from 0x80 stay 0 and take the escape or decode path.
  for (int c = 0x20; c < 0x7F; ++c) t[c] = all;
  // DEL is escaped as \x7f in Go but kept in both JSON forms.
  t[0x7F] = all & ~bit(Quoting::Go);
  t['"'] = t['\\'] = 0;
  // < > & are escaped only with JSONEscapeHTML.
  t['<'] = t['>'] = t['&'] = all & ~bit(Quoting::JSONEscapeHTML);
  return t;
}();

// The letter of a two-character escape, or 0.
constexpr char shortEscape(unsigned char c, Quoting form) {
  switch (c) {
    case '"':
      return '"';
    case '\\':
      return '\\';
    case '\b':
      return 'b';
    case '\f':
      return 'f';
    case '\n':
      return 'n';
    case '\r':
      return 'r';
    case '\t':
      return 't';
    case '\a':
      return form == Quoting::Go ? 'a' : 0;
    case '\v':
      return form == Quoting::Go ? 'v' : 0;
    default:
      return 0;
  }
}

// The escape of each ASCII byte in each form, made once at compile time: escapes are
// frequent in JSON that holds JSON text, so each costs one copy.
struct asciiEscape {
  uint8_t size;
  char text[7];
};
constexpr auto kASCIIEscapes = [] {
  // Every ASCII byte gets an entry in each form, though AppendEscaped reads only those of bytes
  // that are not plain in that form.
  std::array<std::array<asciiEscape, 0x80>, kForms> t{};
  for (const Quoting form : {Quoting::Go, Quoting::JSON, Quoting::JSONEscapeHTML}) {
    for (unsigned c = 0; c < 0x80; ++c) {
      asciiEscape& e = t[static_cast<size_t>(form)][c];
      if (const char letter = shortEscape(static_cast<unsigned char>(c), form)) {
        e = {2, {'\\', letter}};
      } else if (form == Quoting::Go) {
        // Go writes other bytes as \xHH: 0x01 gives "\x01".
        e = {4, {'\\', 'x', kHex[c >> 4], kHex[c & 0xF]}};
      } else {
        e = {6, {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]}};
      }
    }
  }
  return t;
}();

// Below 0x10000 four hex digits, else eight: U+E0001 gives "\U000e0001". JSON reaches here only
// for U+2028 and U+2029, so it always gets the short form.
void appendUnicodeEscape(std::string& out, char32_t r) {
  if (r < 0x10000) {
    out.append("\\u");
    appendHex(out, r, 4);
  } else {
    out.append("\\U");
    appendHex(out, r, 8);
  }
}

}  // namespace

void AppendEscaped(std::string& out, std::string_view s, Quoting form) {
  // A byte is copied raw when its kPlain entry has this form's bit.
  const uint8_t plain = bit(form);
  const bool go = form == Quoting::Go;
  // Reserves for the unescaped text and two quotes; escapes may grow the string further.
  out.reserve(out.size() + s.size() + 2);
  out.push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    size_t j = i;
    while (j < s.size() && (kPlain[static_cast<unsigned char>(s[j])] & plain)) ++j;
    // The whole run of plain bytes goes out in one append; the break keeps a text that ends in a
    // run from reading s[i] past the end.
    if (j > i) {
      out.append(s.data() + i, j - i);
      i = j;
      if (i == s.size()) break;
    }
    const auto c = static_cast<unsigned char>(s[i]);
    // An ASCII byte that is not plain always has a table escape: a quote, a control, or for
    // JSONEscapeHTML a '<'.
    if (c < 0x80) {
      const asciiEscape& e = kASCIIEscapes[static_cast<size_t>(form)][c];
      out.append(e.text, e.size);
      ++i;
      continue;
    }
    size_t w;
    const char32_t r = DecodeRune(s.substr(i), w);
    // A byte that starts no valid sequence is escaped alone and decoding resumes at the next byte:
    // Go shows the byte itself, JSON forms replace it.
    if (r == kRuneError && w == 1) {
      if (go) {
        out.append("\\x");
        appendHex(out, c, 2);
      } else {
        out.append("\\ufffd");
      }
    } else if (go ? IsPrint(r) : r != 0x2028 && r != 0x2029) {
      // U+2028 and U+2029 are valid JSON, but they end lines in JavaScript source.
      out.append(s.substr(i, w));
    } else {
      // Go reaches here for non-printable code points such as U+00A0 or U+FEFF, JSON only for
      // U+2028 and U+2029.
      appendUnicodeEscape(out, r);
    }
    i += w;
  }
  out.push_back('"');
}

void AppendQuoted(std::string& out, std::string_view s) {
  AppendEscaped(out, s, Quoting::Go);
}

std::string Quote(std::string_view s) {
  std::string out;
  AppendQuoted(out, s);
  return out;
}

namespace {
bool isSpaceRune(char32_t r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}
}  // namespace

std::string_view TrimSpace(std::string_view s) {
  // Leading: decode forward.
  size_t start = 0;
  while (start < s.size()) {
    size_t w;
    // An invalid byte decodes to U+FFFD, which is not a space, so it stops the leading trim.
    char32_t r = DecodeRune(s.substr(start), w);
    if (!isSpaceRune(r) || (r == kRuneError && w == 1)) break;
    start += w;
  }
  size_t end = s.size();
  // The loop never moves end below start, so the two trims cannot overlap.
  while (end > start) {
    // Find the start of the last rune: step back over continuation bytes (at most 3).
    size_t b = end - 1;
    while (b > start && end - b < 4 && (static_cast<unsigned char>(s[b]) & 0xC0) == 0x80) --b;
    size_t w;
    char32_t r = DecodeRune(s.substr(b, end - b), w);
    // The rune must span exactly [b, end): for "x\xff " the FF stays at b and decodes to a
    // non-space, so "x\xff" is kept; for a trailing E3 80 80, b steps back two bytes and U+3000 is
    // trimmed.
    if (w != end - b || !isSpaceRune(r)) break;
    end = b;
  }
  return s.substr(start, end - start);
}

bool EqualFoldASCII(std::string_view a, std::string_view b) {
  // Only A to Z fold; every other byte, including those of non-ASCII letters, must match exactly,
  // so É and é differ.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string Join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    // The separator goes only between items, so no items and one empty item both give an empty
    // string.
    if (i > 0) out += sep;
    out += items[i];
  }
  return out;
}

std::string ToLowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // Bytes outside A to Z, including every byte of a multi-byte sequence, are copied unchanged.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace utilz
