#include "utilz/json.h"

#include <boost/json/basic_parser_impl.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string>
#include <system_error>
#include <vector>

#include "utilz/format.h"
#include "utilz/text.h"

namespace utilz {
namespace {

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

// Boost.JSON's own handler, except that decimal fractions are read exactly (Boost.JSON
// 1.81 rounds some of them wrongly) and that, on request, every number becomes a double.
struct handler {
  bool allDoubles = false;
  static constexpr size_t max_object_size = json::object::max_size();
  static constexpr size_t max_array_size = json::array::max_size();
  static constexpr size_t max_key_size = json::string::max_size();
  static constexpr size_t max_string_size = json::string::max_size();

  json::value_stack st;
  std::string number;   // the text of a number split across parts
  std::string failure;  // why a callback stopped the parse

  bool on_document_begin(json::error_code&) { return true; }
  bool on_document_end(json::error_code&) { return true; }
  bool on_object_begin(json::error_code&) { return true; }
  bool on_object_end(size_t n, json::error_code&) {
    st.push_object(n);  // keeps the last value of a repeated key
    return true;
  }
  bool on_array_begin(json::error_code&) { return true; }
  bool on_array_end(size_t n, json::error_code&) {
    st.push_array(n);
    return true;
  }
  bool on_key_part(json::string_view s, size_t, json::error_code&) {
    st.push_chars(s);
    return true;
  }
  bool on_key(json::string_view s, size_t, json::error_code&) {
    st.push_key(s);
    return true;
  }
  bool on_string_part(json::string_view s, size_t, json::error_code&) {
    st.push_chars(s);
    return true;
  }
  bool on_string(json::string_view s, size_t, json::error_code&) {
    st.push_string(s);
    return true;
  }
  bool on_number_part(json::string_view s, json::error_code&) {
    number.append(s.data(), s.size());
    return true;
  }
  // As a double, an integer converts to the double nearest to it, as its decimal text
  // would.
  bool on_int64(int64_t i, json::string_view s, json::error_code&) {
    const bool negative = (number.empty() ? s.starts_with('-') : number.front() == '-');
    number.clear();
    if (allDoubles) {
      st.push_double(i == 0 && negative ? -0.0 : static_cast<double>(i));
    } else {
      st.push_int64(i);
    }
    return true;
  }
  bool on_uint64(uint64_t u, json::string_view, json::error_code&) {
    number.clear();
    if (allDoubles) {
      st.push_double(static_cast<double>(u));
    } else {
      st.push_uint64(u);
    }
    return true;
  }
  bool on_double(double d, json::string_view s, json::error_code& ec) {
    number.append(s.data(), s.size());
    const std::optional<double> exact = ExactDouble(number, d);
    if (!exact) {
      failure = Format("number %s is out of range", number);
      ec = std::make_error_code(std::errc::result_out_of_range);
      return false;
    }
    number.clear();
    st.push_double(*exact);
    return true;
  }
  bool on_bool(bool b, json::error_code&) {
    st.push_bool(b);
    return true;
  }
  bool on_null(json::error_code&) {
    st.push_null();
    return true;
  }
  bool on_comment_part(json::string_view, json::error_code&) { return true; }
  bool on_comment(json::string_view, json::error_code&) { return true; }
};

// ParseJSON's rules without the tree: only the kind of the top value is kept.
struct checker {
  static constexpr size_t max_object_size = json::object::max_size();
  static constexpr size_t max_array_size = json::array::max_size();
  static constexpr size_t max_key_size = json::string::max_size();
  static constexpr size_t max_string_size = json::string::max_size();

  json::kind top = json::kind::null;
  bool begun = false;
  std::string number;
  std::string failure;

  void value(json::kind k) {
    if (!begun) top = k;
    begun = true;
  }
  bool on_document_begin(json::error_code&) { return true; }
  bool on_document_end(json::error_code&) { return true; }
  bool on_object_begin(json::error_code&) {
    value(json::kind::object);
    return true;
  }
  bool on_object_end(size_t, json::error_code&) { return true; }
  bool on_array_begin(json::error_code&) {
    value(json::kind::array);
    return true;
  }
  bool on_array_end(size_t, json::error_code&) { return true; }
  bool on_key_part(json::string_view, size_t, json::error_code&) { return true; }
  bool on_key(json::string_view, size_t, json::error_code&) { return true; }
  bool on_string_part(json::string_view, size_t, json::error_code&) { return true; }
  bool on_string(json::string_view, size_t, json::error_code&) {
    value(json::kind::string);
    return true;
  }
  bool on_number_part(json::string_view s, json::error_code&) {
    number.append(s.data(), s.size());
    return true;
  }
  bool on_int64(int64_t, json::string_view, json::error_code&) {
    number.clear();
    value(json::kind::int64);
    return true;
  }
  bool on_uint64(uint64_t, json::string_view, json::error_code&) {
    number.clear();
    value(json::kind::uint64);
    return true;
  }
  bool on_double(double d, json::string_view s, json::error_code& ec) {
    number.append(s.data(), s.size());
    if (!ExactDouble(number, d)) {
      failure = Format("number %s is out of range", number);
      ec = std::make_error_code(std::errc::result_out_of_range);
      return false;
    }
    number.clear();
    value(json::kind::double_);
    return true;
  }
  bool on_bool(bool, json::error_code&) {
    value(json::kind::bool_);
    return true;
  }
  bool on_null(json::error_code&) {
    value(json::kind::null);
    return true;
  }
  bool on_comment_part(json::string_view, json::error_code&) { return true; }
  bool on_comment(json::string_view, json::error_code&) { return true; }
};

json::parse_options parseOptions(const ParseOptions& opts) {
  json::parse_options po;
  // Deep enough for any real document, shallow enough that the recursive walks and
  // destructors of the tree stay far from the end of a thread's stack.
  po.max_depth = 1000;
  po.allow_invalid_utf8 = opts.allowInvalidUTF8;
  return po;
}

// Runs `p` over the whole of `text`: nothing, or the error ParseJSON gives.
template <typename Parser>
Status parseAll(Parser& p, std::string_view text) {
  json::error_code ec;
  const size_t n = p.write_some(false, text.data(), text.size(), ec);
  if (!ec && n < text.size()) return Fail(Format("invalid JSON at byte %d: extra data", n));
  if (ec) {
    if (!p.handler().failure.empty()) return Fail(p.handler().failure);
    return Fail(Format("invalid JSON at byte %d: %s", n, ec.message()));
  }
  return {};
}

}  // namespace

void AppendJSONString(std::string& out, std::string_view s, bool escapeHTML) {
  AppendEscaped(out, s, escapeHTML ? Quoting::JSONEscapeHTML : Quoting::JSON);
}

std::optional<double> ExactDouble(std::string_view text, double parsed) {
  double exact = parsed;
  const char* first = text.data();
  const char* last = first + text.size();
  const auto [end, err] = std::from_chars(first, last, exact);
  if (err == std::errc::result_out_of_range && std::isinf(parsed)) return std::nullopt;
  if (err != std::errc() || end != last) exact = parsed;
  return exact;
}

void AppendJSON(std::string& out, const json::value& v, const JSONOptions& opts) {
  write(out, v, opts, 0);
}

std::string WriteJSON(const json::value& v, const JSONOptions& opts) {
  std::string out;
  write(out, v, opts, 0);
  return out;
}

// From this size on a tree gets an arena of its own.
constexpr size_t kArenaFrom = 1 << 20;

Result<json::value> ParseJSON(std::string_view text, const ParseOptions& opts) {
  json::basic_parser<handler> p(parseOptions(opts));
  p.handler().allDoubles = opts.numbersAsDoubles;
  // A large document (a long list from the console) becomes millions of small nodes.
  // From one growing arena they cost a pointer bump each instead of a malloc, carry no
  // allocator header, and go back to the system in a few large blocks when the tree
  // goes, instead of staying behind as free blocks in the allocator's arenas. Copies of
  // its parts share the arena (Boost.JSON copies into the source's storage) and keep it
  // alive until the last of them goes.
  json::storage_ptr storage;
  if (text.size() >= kArenaFrom) storage = json::make_shared_resource<json::monotonic_resource>();
  p.handler().st.reset(storage);
  if (auto st = parseAll(p, text); !st) return Fail(st.error());
  return p.handler().st.release();
}

Result<json::kind> CheckJSON(std::string_view text, const ParseOptions& opts) {
  json::basic_parser<checker> p(parseOptions(opts));
  if (auto st = parseAll(p, text); !st) return Fail(st.error());
  const json::kind k = p.handler().top;
  if (opts.numbersAsDoubles && (k == json::kind::int64 || k == json::kind::uint64)) {
    return json::kind::double_;
  }
  return k;
}

}  // namespace utilz
