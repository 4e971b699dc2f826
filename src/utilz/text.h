// Text helpers shared by every module: Go-style quoting (the "%q" of messages and the
// quoted values of log lines) and JSON string literals, UTF-8 decoding and repair,
// trimming.
// Hand-written rather than a library's: quoting, printability and white space must match
// Go's strconv and strings byte for byte, since the program's texts are compared whole.
//
// Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace utilz {

// The two quoted forms of a text this program writes, in double quotes with backslash
// escapes. One escaper serves both, so they differ only where this table says:
//
//   in the text            Go (strconv.Quote)         JSON string literal
//   " \ BS FF LF CR TAB    \" \\ \b \f \n \r \t       the same
//   BEL VT                 \a \v                      \u0007 \u000b
//   other below 0x20       \xHH                       \u00HH
//   0x7F                   \x7f                       kept
//   < > &                  kept                       kept; \u003c \u003e \u0026 with
//                                                     JSONEscapeHTML
//   a byte not in UTF-8    \xHH                       \ufffd
//   other code points      kept when printable        kept, but U+2028 and U+2029
//                          (IsPrint), else \uHHHH     as \u2028 and \u2029
//                          or \UHHHHHHHH
enum class Quoting { Go, JSON, JSONEscapeHTML };
void AppendEscaped(std::string& out, std::string_view s, Quoting form);

// `s` in double quotes as Go's strconv.Quote writes it (Quoting::Go).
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
