/*
 * Issues and checks confirmation tokens without storing anything. Issue hashes the canonical
 * arguments and computes an HMAC over the tool, that digest, the entity tag, the expiry second
 * and, when bound, the caller digest, then writes it as four dot-separated parts. Verify splits a
 * token and rebuilds the same MAC from the parts it carries plus the tool and arguments it is
 * given, then compares. Both go through argsDigest and mac, so a change to either alters every
 * token. ForCaller returns a bound copy and leaves the original as it was.
 */
#include "tools/confirm.h"

#include <charconv>
#include <vector>

#include "utilz/bytes.h"
#include "utilz/canonjson.h"
#include "utilz/format.h"

namespace tools {
namespace {

// Expiry is carried and compared in these whole seconds: an issue time of x.250 with ten minutes
// of life gives an expiry of x+600.
int64_t unixSeconds(SystemTime t) {
  // Whole seconds, the fraction dropped (towards the past for instants before 1970).
  return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
}

// A decimal integer with an optional sign that fits 64 bits, and nothing else.
bool parseInt64(std::string_view s, int64_t& out) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return false;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  // Trailing characters, as in "17o", leave ptr short of the end, so a partial number is refused;
  // a value beyond 64 bits sets ec.
  return ec == std::errc() && ptr == s.data() + s.size();
}

}  // namespace

utilz::Result<std::string> argsDigest(const boost::json::object* args) {
  // A null pointer is digested as an empty object, so a token issued with null verifies against {}
  // and the reverse.
  const boost::json::value v = args ? boost::json::value(*args) : boost::json::object();
  auto canon = utilz::CanonicalJSON(v);
  if (!canon) return utilz::Fail(utilz::Error::Wrap("canonical arguments", canon.error()));
  return utilz::SHA256Hex(*canon);
}

// kLife becomes 600 seconds; with 32 fresh random bytes, two such Confirmers refuse each other's
// tokens.
Confirmer Confirmer::NewConfirmer() {
  return Confirmer(
      utilz::RandomBytes(32), [] { return std::chrono::system_clock::now(); },
      std::chrono::duration_cast<std::chrono::seconds>(kLife));
}

Confirmer Confirmer::WithKey(std::string key) {
  return Confirmer(
      std::move(key), [] { return std::chrono::system_clock::now(); },
      std::chrono::duration_cast<std::chrono::seconds>(kLife));
}

Confirmer Confirmer::ForCaller(std::string_view token) const {
  // The copy keeps the key, clock and life; only the hex SHA-256 of the token is kept, not the
  // token itself.
  Confirmer c = *this;
  c.caller_ = utilz::SHA256Hex(token);
  return c;
}

Confirmer::Confirmer(std::string key, Now now, std::chrono::seconds life)
    : key_(std::move(key)), now_(std::move(now)), life_(life) {}

utilz::Digest Confirmer::mac(std::string_view tool, std::string_view digest, std::string_view etag,
                             int64_t expiry) const {
  // The fields are joined by newlines in a fixed order; Issue and Verify both build this exact
  // text, so the order must not change.
  std::string text = utilz::Format("%s\n%s\n%s\n%d", tool, digest, etag, expiry);
  // An unbound Confirmer adds no caller line, so its MAC differs from that of any bound one with
  // the same key.
  if (!caller_.empty()) text += "\n" + caller_;
  return utilz::HMACSHA256(key_, text);
}

utilz::Result<Confirmer::Issued> Confirmer::Issue(std::string_view tool,
                                                  const boost::json::object* args,
                                                  std::string_view etag) const {
  auto digest = argsDigest(args);
  if (!digest) return utilz::Fail(digest.error());
  // The expiry instant is returned at full precision, while the token carries only its floored
  // second.
  const SystemTime expires = now_() + life_;
  const int64_t expiry = unixSeconds(expires);
  const utilz::Digest m = mac(tool, *digest, etag, expiry);
  // The tag is Base64URL, which has no dots, so the split in Verify stays at four parts; the tests
  // expect the hex MAC to be 64 characters long.
  std::string token = utilz::Format(
      "v1.%d.%s.%s", expiry, utilz::Base64URLEncode(etag),
      utilz::HexEncode(std::string_view(reinterpret_cast<const char*>(m.data()), m.size())));
  return Issued{std::move(token), expires};
}

utilz::Result<std::string> Confirmer::Verify(std::string_view token, std::string_view tool,
                                             const boost::json::object* args) const {
  std::vector<std::string_view> parts;
  // The string is cut at every dot, so an empty token gives one empty part and an empty tag gives
  // an empty third part.
  for (size_t start = 0;;) {
    const size_t dot = token.find('.', start);
    parts.push_back(token.substr(start, dot == std::string_view::npos ? token.npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  int64_t expiry = 0;
  std::optional<std::string> etag, sent;
  // Any structural failure gives kNotAToken, so only well-formed tokens reach the expiry and MAC
  // checks.
  if (parts.size() != 4 || parts[0] != "v1" || !parseInt64(parts[1], expiry) ||
      !(etag = utilz::Base64URLDecode(parts[2])) || !(sent = utilz::HexDecode(parts[3]))) {
    return utilz::Fail(std::string(kNotAToken));
  }
  // Accepted through the second that holds the expiry instant.
  if (expiry < unixSeconds(now_())) return utilz::Fail(std::string(kNoMatch));
  auto digest = argsDigest(args);
  if (!digest) return utilz::Fail(digest.error());
  const utilz::Digest want = mac(tool, *digest, *etag, expiry);
  // The decoder ignores the left-over bits of the last character; a tag text that is not
  // the one this adapter wrote has been altered, even if it decodes to the same tag.
  if (utilz::Base64URLEncode(*etag) != parts[2]) return utilz::Fail(std::string(kNoMatch));
  // The decoded bytes are compared, not the text, so a MAC written in upper-case hex still
  // verifies.
  if (!utilz::ConstantTimeEqual(
          *sent, std::string_view(reinterpret_cast<const char*>(want.data()), want.size()))) {
    return utilz::Fail(std::string(kNoMatch));
  }
  return std::move(*etag);
}

}  // namespace tools
