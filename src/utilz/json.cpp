#include "utilz/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "utilz/format.h"
#include "utilz/text.h"

namespace utilz {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendU(std::string& out, unsigned v) {
  out.append("\\u");
  for (int i = 3; i >= 0; --i) out.push_back(kHex[(v >> (4 * i)) & 0xF]);
}

void newline(std::string& out, const JSONOptions& o, int depth) {
  out.push_back('\n');
  out.append(static_cast<size_t>(o.indent) * depth, ' ');
}

void write(std::string& out, const json::value& v, const JSONOptions& o, int depth) {
  switch (v.kind()) {
    case json::kind::null:
      out.append("null");
      return;
    case json::kind::bool_:
      out.append(v.get_bool() ? "true" : "false");
      return;
    case json::kind::int64:
    case json::kind::uint64: {
      char buf[24];
      auto r = v.is_int64() ? std::to_chars(buf, buf + sizeof buf, v.get_int64())
                            : std::to_chars(buf, buf + sizeof buf, v.get_uint64());
      out.append(buf, r.ptr);
      return;
    }
    case json::kind::double_: {
      const double d = v.get_double();
      if (std::isnan(d) || std::isinf(d)) {
        out.append("null");  // JSON has no spelling for these
      } else {
        out.append(FormatDouble(d));
      }
      return;
    }
    case json::kind::string:
      AppendJSONString(out, v.get_string(), o.escapeHTML);
      return;
    case json::kind::array: {
      const auto& a = v.get_array();
      out.push_back('[');
      if (a.empty()) {
        out.push_back(']');
        return;
      }
      for (size_t i = 0; i < a.size(); ++i) {
        if (i) out.push_back(',');
        if (o.indent) newline(out, o, depth + 1);
        write(out, a[i], o, depth + 1);
      }
      if (o.indent) newline(out, o, depth);
      out.push_back(']');
      return;
    }
    case json::kind::object: {
      const auto& obj = v.get_object();
      out.push_back('{');
      if (obj.empty()) {
        out.push_back('}');
        return;
      }
      auto member = [&](size_t i, const json::key_value_pair& kv) {
        if (i) out.push_back(',');
        if (o.indent) newline(out, o, depth + 1);
        AppendJSONString(out, kv.key(), o.escapeHTML);
        out.push_back(':');
        if (o.indent) out.push_back(' ');
        write(out, kv.value(), o, depth + 1);
      };
      if (o.sortKeys && obj.size() > 1) {
        std::vector<const json::key_value_pair*> sorted;
        sorted.reserve(obj.size());
        for (const auto& kv : obj) sorted.push_back(&kv);
        std::sort(sorted.begin(), sorted.end(),
                  [](auto* a, auto* b) { return a->key() < b->key(); });
        for (size_t i = 0; i < sorted.size(); ++i) member(i, *sorted[i]);
      } else {
        size_t i = 0;
        for (const auto& kv : obj) member(i++, kv);
      }
      if (o.indent) newline(out, o, depth);
      out.push_back('}');
      return;
    }
  }
}

}  // namespace

void AppendJSONString(std::string& out, std::string_view s, bool escapeHTML) {
  out.push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out.append("\\\"");
          break;
        case '\\':
          out.append("\\\\");
          break;
        case '\n':
          out.append("\\n");
          break;
        case '\r':
          out.append("\\r");
          break;
        case '\t':
          out.append("\\t");
          break;
        case '\b':
          out.append("\\b");
          break;
        case '\f':
          out.append("\\f");
          break;
        case '<':
        case '>':
        case '&':
          if (escapeHTML) {
            appendU(out, c);
          } else {
            out.push_back(static_cast<char>(c));
          }
          break;
        default:
          if (c < 0x20) {
            appendU(out, c);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    size_t w;
    const char32_t r = DecodeRune(s.substr(i), w);
    if (r == kRuneError && w == 1) {
      out.append("\\ufffd");
    } else if (r == 0x2028 || r == 0x2029) {
      // Valid JSON, but they end lines in JavaScript source.
      appendU(out, r);
    } else {
      out.append(s.substr(i, w));
    }
    i += w;
  }
  out.push_back('"');
}

void AppendJSON(std::string& out, const json::value& v, const JSONOptions& opts) {
  write(out, v, opts, 0);
}

std::string WriteJSON(const json::value& v, const JSONOptions& opts) {
  std::string out;
  write(out, v, opts, 0);
  return out;
}

Result<json::value> ParseJSON(std::string_view text) {
  boost::system::error_code ec;
  json::parse_options po;
  po.max_depth = 1000;
  json::stream_parser p({}, po);
  const size_t n = p.write(text.data(), text.size(), ec);
  if (!ec) p.finish(ec);
  if (ec) {
    return Fail(Format("invalid JSON at byte %d: %s", n, ec.message()));
  }
  return p.release();
}

}  // namespace utilz
