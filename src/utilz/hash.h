// Digests for confirmation tokens: SHA-256 and HMAC-SHA-256 (OpenSSL).
//
// Pure functions; safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace utilz {

using Digest = std::array<uint8_t, 32>;

// The 64 lower-case hexadecimal digits of the SHA-256 digest of `data`.
std::string SHA256Hex(std::string_view data);
Digest HMACSHA256(std::string_view key, std::string_view data);

// Compares in time that depends only on the lengths, not on where the texts differ.
bool ConstantTimeEqual(std::string_view a, std::string_view b);

}  // namespace utilz
