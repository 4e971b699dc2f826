// Confirmation tokens. Input: a tool name, an entity tag and the arguments (a JSON object,
// or nothing) on the first three lines, then either a token to check (first byte "T") or
// edits to apply to a token issued for them (first byte anything else).
//
// A token the fuzzer writes is never accepted: it cannot know the key. An issued token is
// accepted for its own tool and arguments until it expires, gives back its entity tag,
// and is refused for another tool, other arguments or after expiry; a token that differs
// from the issued one is refused unless it is the same token spelled otherwise (a sign or
// leading zeros on the expiry, upper-case digits in the MAC).
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "check.h"
#include "tools/confirm.h"
#include "utilz/json.h"

namespace {

using namespace std::chrono_literals;

const tools::SystemTime kNow = tools::SystemTime(std::chrono::seconds(1'798'761'600));  // 2027

tools::Confirmer at(tools::SystemTime t) {
  return tools::Confirmer(
      std::string(32, 'k'), [t] { return t; }, tools::Confirmer::kLife);
}

// The token as Issue writes it, for a token that Verify reads the same: the expiry
// without sign or leading zeros, the MAC in lower case (Verify takes "+", leading zeros
// and upper-case digits).
std::string spelledAs(std::string_view token) {
  const size_t a = token.find('.'), b = token.find('.', a + 1), c = token.find('.', b + 1);
  if (a == token.npos || b == token.npos || c == token.npos) return std::string(token);
  int64_t expiry = 0;
  std::string_view digits = token.substr(a + 1, b - a - 1);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  std::from_chars(digits.data(), digits.data() + digits.size(), expiry);
  std::string mac(token.substr(c + 1));
  for (char& ch : mac) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return std::string(token.substr(0, a + 1)) + std::to_string(expiry) +
         std::string(token.substr(b, c - b + 1)) + mac;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool raw = data[0] == 'T';
  auto lines = fuzz::Lines(fuzz::Bytes(data + 1, size - 1));
  if (lines.size() < 4) return 0;
  const std::string_view tool = lines[0], etag = lines[1];
  boost::json::object args;
  const boost::json::object* argsPtr = nullptr;
  if (!lines[2].empty()) {
    auto v = utilz::ParseJSON(lines[2]);
    if (!v || !v->is_object()) return 0;
    args = v->get_object();
    argsPtr = &args;
  }
  // Everything after the third line break, line breaks included.
  const std::string_view rest =
      fuzz::Bytes(data, size).substr(1 + tool.size() + etag.size() + lines[2].size() + 3);

  const tools::Confirmer c = at(kNow);
  if (raw) {
    auto got = c.Verify(rest, tool, argsPtr);
    fuzz::Check(!got, "a token this process did not issue is refused", rest);
    const std::string& text = got.error().Text();
    fuzz::Check(text == tools::kNotAToken || text == tools::kNoMatch ||
                    text.starts_with("canonical arguments"),
                "a refused token says one of the two sentences", text);
    return 0;
  }

  auto issued = c.Issue(tool, argsPtr, etag);
  if (!issued) return 0;  // arguments without a canonical form (checked by Verify alike)
  const std::string& token = issued->token;
  fuzz::Check(token.find_first_of(" \t\r\n\"\\") == std::string::npos,
              "a token is plain text an agent can copy", token);

  auto ok = c.Verify(token, tool, argsPtr);
  fuzz::Check(ok.has_value(), "an issued token is accepted", token);
  fuzz::Check(*ok == etag, "the token gives back its entity tag", *ok);
  fuzz::Check(at(kNow + tools::Confirmer::kLife).Verify(token, tool, argsPtr).has_value(),
              "a token is accepted up to its expiry");
  fuzz::Check(!at(kNow + tools::Confirmer::kLife + 1s).Verify(token, tool, argsPtr),
              "an expired token is refused");
  fuzz::Check(!c.Verify(token, std::string(tool) + "_", argsPtr), "a token is for one tool only");
  boost::json::object more = args;
  more["confirm"] = token;
  fuzz::Check(!c.Verify(token, tool, &more), "a token is for these arguments only");

  // Edits: pairs of (position, byte); a position with the top bit set inserts the byte
  // instead of replacing one.
  std::string edited = token;
  for (size_t i = 0; i + 1 < rest.size() && i < 16; i += 2) {
    const auto pos = static_cast<unsigned char>(rest[i]);
    const size_t at = (pos & 0x7f) % (edited.size() + 1);
    if (pos & 0x80 || at == edited.size()) {
      edited.insert(at, 1, rest[i + 1]);
    } else {
      edited[at] = rest[i + 1];
    }
  }
  if (edited != token && c.Verify(edited, tool, argsPtr)) {
    fuzz::Check(spelledAs(edited) == token, "only another spelling of the issued token is accepted",
                token + " -> " + edited);
  }
  return 0;
}
