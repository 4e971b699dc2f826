// Text helpers shared by every module: Go-style quoting (the "%q" of messages and the
// quoted values of log lines), UTF-8 decoding and repair, trimming.
//
// Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace utilz {

// `s` in double quotes with backslash escapes, as Go's strconv.Quote writes it: \" and
// \\, the escapes \a \b \f \n \r \t \v, \xHH for other bytes below 0x20, for 0x7F and for
// bytes that are not valid UTF-8, \uHHHH or \UHHHHHHHH for other non-printable code
// points; printable non-ASCII characters are kept as they are.
std::string Quote(std::string_view s);
void AppendQuoted(std::string& out, std::string_view s);

// Whether the code point is printable: a letter, mark, number, punctuation or symbol,
// or the ASCII space.
bool IsPrint(char32_t r);

// Decodes one UTF-8 sequence at the start of `s` (which must not be empty). Returns the
// code point and sets `width` to the bytes used; an invalid or truncated sequence, an
// overlong form or a surrogate gives U+FFFD with width 1.
char32_t DecodeRune(std::string_view s, size_t& width);
inline constexpr char32_t kRuneError = 0xFFFD;

bool ValidUTF8(std::string_view s);
// `s` with every invalid byte replaced by U+FFFD.
std::string SanitizeUTF8(std::string_view s);
void AppendRune(std::string& out, char32_t r);

// White space as Go's strings.TrimSpace understands it (ASCII and Unicode spaces).
std::string_view TrimSpace(std::string_view s);
std::string ToLowerASCII(std::string_view s);
// Equal when letters are compared without regard to ASCII case (header and JSON member
// names).
bool EqualFoldASCII(std::string_view a, std::string_view b);
// The items with `sep` between them.
std::string Join(const std::vector<std::string>& items, std::string_view sep);

}  // namespace utilz
