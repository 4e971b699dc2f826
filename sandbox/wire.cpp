/*
 * Converts request targets between their encoded and decoded forms, and looks up headers without
 * regard to case. ParseTarget splits a target at its first "?" into the raw path and decoded query
 * pairs. DecodeSegments turns that path into decoded segments, and EscapeSegment encodes a segment
 * back; PercentDecode serves both decoders.
 */
#include "sandbox/wire.h"

#include <algorithm>
#include <cctype>

namespace sandbox {

// Case-blind byte ordering, so the request multimap finds "content-type" under "Content-Type";
// chars go through unsigned char because tolower is undefined for negative values.
bool CaseLess::operator()(const std::string& a, const std::string& b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) <
           std::tolower(static_cast<unsigned char>(y));
  });
}

// An absent header and one with an empty value both give "".
std::string WireRequest::Header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? "" : it->second;
}

namespace {

bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

std::string WireResponse::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (sameName(k, name)) return v;
  }
  return "";
}

// An existing name of any case keeps its place and spelling and takes the new value; only a new
// name is appended.
void WireResponse::SetHeader(std::string name, std::string value) {
  for (auto& [k, v] : headers) {
    if (sameName(k, name)) {
      v = std::move(value);
      return;
    }
  }
  headers.emplace_back(std::move(name), std::move(value));
}

// Names compare exactly, case included.
std::optional<std::string> Target::Query(std::string_view name) const {
  for (const auto& [k, v] : query) {
    if (k == name) return v;
  }
  return std::nullopt;
}

std::optional<std::string> PercentDecode(std::string_view s, bool plusIsSpace) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '+' && plusIsSpace) {
      out += ' ';
    } else if (c == '%') {
      // A "%" needs two more characters: "%4" at the end, or "%zz", makes the whole string fail.
      if (i + 2 >= s.size()) return std::nullopt;
      if (!std::isxdigit(static_cast<unsigned char>(s[i + 1])) ||
          !std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
        return std::nullopt;
      }
      // Two hex digits, so the value stays in 0..255, e.g. "%2F" becomes "/".
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

Target ParseTarget(std::string_view target) {
  Target t;
  const size_t q = target.find('?');
  t.path = std::string(target.substr(0, q));
  if (q == std::string_view::npos) return t;
  std::string_view rest = target.substr(q + 1);
  while (!rest.empty()) {
    const size_t amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? "" : rest.substr(amp + 1);
    // Empty pairs from "&&" or a trailing "&" are skipped; a name without "=" gets the value "".
    if (pair.empty()) continue;
    const size_t eq = pair.find('=');
    auto name = PercentDecode(pair.substr(0, eq), true);
    auto value = PercentDecode(eq == std::string_view::npos ? "" : pair.substr(eq + 1), true);
    // A pair that does not decode is kept as written, so that it can be refused by name.
    t.query.emplace_back(name ? *name : std::string(pair.substr(0, eq)),
                         value ? *value : std::string(pair.substr(eq + 1)));
  }
  return t;
}

std::optional<std::vector<std::string>> DecodeSegments(std::string_view path) {
  std::vector<std::string> out;
  while (!path.empty()) {
    // Leading and repeated slashes are skipped, so "/a//b" gives ["a", "b"] and "" or "/" gives an
    // empty list.
    if (path.front() == '/') {
      path.remove_prefix(1);
      continue;
    }
    const size_t slash = path.find('/');
    auto seg = PercentDecode(path.substr(0, slash), false);
    // "%2F" decoding to "/" makes the whole path fail instead of splitting a segment.
    if (!seg || seg->find('/') != std::string::npos) return std::nullopt;
    out.push_back(std::move(*seg));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash);
  }
  return out;
}

std::string EscapeSegment(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // The high and low nibble each select a hex digit, e.g. a space (0x20) becomes "%20".
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace sandbox
