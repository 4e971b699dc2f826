/*
 * Parses a template into an ordered list of literal and variable parts, and matches a URI by
 * walking those parts left to right. A literal must appear exactly at the current position, and a
 * variable takes everything up to the first occurrence of the literal after it. Parse refuses
 * templates whose parts would leave a match without a boundary, and Match percent-decodes each
 * value only after checking it holds no "/", "?" or "#".
 */
#include "mcp/uri_template.h"

#include "utilz/format.h"

namespace mcp {
namespace {

// Letters, digits, "_" and "." are the only characters a name may hold, so an operator such as "+"
// or a list comma fails this check.
bool isVarChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.';
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decodes `s`; a "%" not followed by two hex digits stays as it is.
std::string decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // i + 2 < s.size() ensures both digit positions exist, so a trailing "%" or "%4" is copied
    // unchanged. For "%2F", hi is 2 and lo is 15, giving byte 47, "/".
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

// Characters that level-1 expansion always encodes and that delimit URI components.
bool endsValue(char c) {
  return c == '/' || c == '?' || c == '#';
}

}  // namespace

utilz::Result<URITemplate> URITemplate::Parse(std::string_view text) {
  URITemplate t;
  size_t i = 0;
  while (i < text.size()) {
    const size_t open = text.find('{', i);
    const size_t close = text.find('}', i);
    if (close < open) return utilz::Fail(utilz::Format("uri template %q: unbalanced \"}\"", text));
    if (open == std::string_view::npos) {
      t.parts_.push_back({false, std::string(text.substr(i))});
      break;
    }
    if (open > i) t.parts_.push_back({false, std::string(text.substr(i, open - i))});
    if (close == std::string_view::npos) {
      return utilz::Fail(utilz::Format("uri template %q: unclosed \"{\"", text));
    }
    const std::string_view name = text.substr(open + 1, close - open - 1);
    if (name.empty()) return utilz::Fail(utilz::Format("uri template %q: empty expression", text));
    for (char c : name) {
      if (!isVarChar(c)) {
        return utilz::Fail(utilz::Format(
            "uri template %q: expression {%s} is not a plain variable name", text, name));
      }
    }
    if (!t.parts_.empty() && t.parts_.back().isVar) {
      // Two variables side by side have no boundary a match could find.
      return utilz::Fail(utilz::Format("uri template %q: adjacent expressions", text));
    }
    t.parts_.push_back({true, std::string(name)});
    i = close + 1;
  }
  return t;
}

std::optional<std::map<std::string, std::string>> URITemplate::Match(std::string_view uri) const {
  std::map<std::string, std::string> vars;
  size_t pos = 0;
  for (size_t k = 0; k < parts_.size(); ++k) {
    const Part& p = parts_[k];
    if (!p.isVar) {
      if (uri.substr(pos, p.text.size()) != p.text) return std::nullopt;
      pos += p.text.size();
      continue;
    }
    // The value runs to the next literal (its first occurrence) or to the end.
    size_t end = uri.size();
    if (k + 1 < parts_.size()) {
      end = uri.find(parts_[k + 1].text, pos);
      if (end == std::string_view::npos) return std::nullopt;
    }
    const std::string_view value = uri.substr(pos, end - pos);
    if (value.empty()) return std::nullopt;
    for (char c : value) {
      if (endsValue(c)) return std::nullopt;
    }
    vars[p.text] = decode(value);
    pos = end;
  }
  if (pos != uri.size()) return std::nullopt;
  return vars;
}

}  // namespace mcp
