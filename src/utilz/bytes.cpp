/*
 * Supplies random bytes and converts bytes to and from lower-case hex and unpadded URL-safe
 * base64. RandomBytes and mustRandom read through gSource when a test has set it, and otherwise
 * through systemRandom; any nonzero error code ends the process. The coders are pure functions
 * built on the alphabet tables and the lookups b64Value and hexValue, whose -1 makes a decoder
 * reject the whole input.
 */
#include "utilz/bytes.h"

#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "utilz/file.h"

namespace utilz {
namespace {

// getrandom may fill fewer bytes than asked or be interrupted by a signal, so the loop requests
// the remainder and retries EINTR. Any other failure returns its errno, and 0 means all n bytes
// were filled.
int systemRandom(char* out, size_t n) {
  size_t done = 0;
  while (done < n) {
    const ssize_t r = ::getrandom(out + done, n - done, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<size_t>(r);
  }
  return 0;
}

// Atomic so that SetRandomSource and callers of mustRandom may run on different threads; nullptr
// selects systemRandom.
std::atomic<testhooks::RandomSource> gSource{nullptr};

constexpr char kHex[] = "0123456789abcdef";
constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int b64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void mustRandom(char* out, size_t n) {
  const testhooks::RandomSource src = gSource.load();
  const int err = src ? src(out, n) : systemRandom(out, n);
  if (err == 0) return;
  const std::string msg =
      "utilz: the system random source getrandom(2) failed; refusing to "
      "substitute a predictable value: " +
      ErrnoText(err) + "\n";
  // The message goes straight to file descriptor 2, and _Exit ends the process with code 2 without
  // running atexit handlers or flushing stdio. The write's result is ignored because the process
  // exits either way.
  [[maybe_unused]] auto w = ::write(2, msg.data(), msg.size());
  std::_Exit(2);
}

std::string RandomBytes(size_t n) {
  std::string out(n, '\0');
  mustRandom(out.data(), n);
  return out;
}

void testhooks::SetRandomSource(RandomSource src) {
  gSource.store(src);
}

std::string HexEncode(std::string_view data) {
  std::string out;
  out.reserve(data.size() * 2);
  for (const char ch : data) {
    const auto c = static_cast<unsigned char>(ch);
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

std::optional<std::string> HexDecode(std::string_view hex) {
  // An odd length cannot form whole bytes, so "abc" fails here before any digit is read.
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int hi = hexValue(hex[i]);
    const int lo = hexValue(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return out;
}

std::string Base64URLEncode(std::string_view data) {
  std::string out;
  // (n*4+2)/3 is the exact unpadded length: 2 bytes give 3 characters and 3 bytes give 4.
  out.reserve((data.size() * 4 + 2) / 3);
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    const uint32_t v = (static_cast<unsigned char>(data[i]) << 16) |
                       (static_cast<unsigned char>(data[i + 1]) << 8) |
                       static_cast<unsigned char>(data[i + 2]);
    out.push_back(kB64[(v >> 18) & 63]);
    out.push_back(kB64[(v >> 12) & 63]);
    out.push_back(kB64[(v >> 6) & 63]);
    out.push_back(kB64[v & 63]);
  }
  const size_t rest = data.size() - i;
  // A 1-byte tail yields 2 characters and a 2-byte tail yields 3, with zero bits filling the last
  // index. For "\xfb\xff", v is 0xfbff00, which gives indices 62, 63 and 60, that is "-_8".
  if (rest == 1) {
    const uint32_t v = static_cast<unsigned char>(data[i]) << 16;
    out.push_back(kB64[(v >> 18) & 63]);
    out.push_back(kB64[(v >> 12) & 63]);
  } else if (rest == 2) {
    const uint32_t v = (static_cast<unsigned char>(data[i]) << 16) |
                       (static_cast<unsigned char>(data[i + 1]) << 8);
    out.push_back(kB64[(v >> 18) & 63]);
    out.push_back(kB64[(v >> 12) & 63]);
    out.push_back(kB64[(v >> 6) & 63]);
  }
  return out;
}

std::optional<std::string> Base64URLDecode(std::string_view text) {
  // One leftover character carries only 6 bits, less than a byte, so a length of 4k+1 is
  // impossible.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (const char c : text) {
    const int v = b64Value(c);
    if (v < 0) return std::nullopt;
    // Six bits are shifted in per character, and a byte is emitted once 8 are pending. For "In":
    // 'I' gives 8, then (8<<6)|39 = 551 with 12 bits, so bits drops to 4 and the byte is
    // (551>>4)&0xFF = 34.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  // Any 2 or 4 bits still pending are dropped without a check.
  return out;
}

}  // namespace utilz
