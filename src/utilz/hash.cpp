/*
 * SHA-256 and HMAC-SHA-256 over byte strings through OpenSSL's one-shot calls, plus a comparison
 * whose time depends only on the lengths.
 */
#include "utilz/hash.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include "utilz/bytes.h"

namespace utilz {

std::string SHA256Hex(std::string_view data) {
  Digest d;
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), d.data());
  return HexEncode(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

Digest HMACSHA256(std::string_view key, std::string_view data) {
  Digest d{};
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), d.data(), &len);
  return d;
}

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  // A length mismatch returns early, so only the lengths can change the time taken.
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace utilz
