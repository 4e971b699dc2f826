// Bytes: the cryptographic random source, hexadecimal and unpadded URL-safe base64.
//
// Thread-safety: all functions may be called from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace utilz {

// `n` bytes from the operating system's cryptographic random source. If the source
// fails, the program stops at once with a message on standard error: it never falls
// back to a weaker source.
std::string RandomBytes(size_t n);

// Fills `out` from the random source or stops the program (see RandomBytes).
void mustRandom(char* out, size_t n);

std::string HexEncode(std::string_view data);
// Upper or lower case, an even number of digits; empty on any other input.
std::optional<std::string> HexDecode(std::string_view hex);

// RFC 4648 URL-safe alphabet without padding.
std::string Base64URLEncode(std::string_view data);
// Refuses padding, other alphabets and impossible lengths. Left-over bits of the last
// character are ignored, so several texts may decode to the same bytes.
std::optional<std::string> Base64URLDecode(std::string_view text);

namespace testhooks {
// Replaces the random source (nullptr restores it). The source returns 0 on success or
// an errno value.
using RandomSource = int (*)(char* out, size_t n);
void SetRandomSource(RandomSource src);
}  // namespace testhooks

}  // namespace utilz
