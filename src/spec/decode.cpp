#include "spec/decode.h"

#include <boost/json/basic_parser_impl.hpp>
#include <charconv>
#include <cmath>
#include <string>

#include "utilz/format.h"

namespace spec {
namespace {

namespace json = boost::json;

// Boost.JSON's own handler, except that every number becomes a double.
struct toDoubles {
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
  // An integer converts to the double nearest to it, as its decimal text would.
  bool on_int64(int64_t i, json::string_view s, json::error_code&) {
    const bool negative = (number.empty() ? s.starts_with('-') : number.front() == '-');
    number.clear();
    st.push_double(i == 0 && negative ? -0.0 : static_cast<double>(i));
    return true;
  }
  bool on_uint64(uint64_t u, json::string_view, json::error_code&) {
    number.clear();
    st.push_double(static_cast<double>(u));
    return true;
  }
  // Boost.JSON 1.81 does not round every decimal text correctly, from_chars does.
  bool on_double(double d, json::string_view s, json::error_code& ec) {
    number.append(s.data(), s.size());
    double exact = d;
    const char* first = number.data();
    const char* last = first + number.size();
    const auto [end, err] = std::from_chars(first, last, exact);
    if (err == std::errc::result_out_of_range && std::isinf(d)) {
      failure = utilz::Format("number %s is out of range", number);
      ec = std::make_error_code(std::errc::result_out_of_range);
      return false;
    }
    // Underflow gives Boost.JSON's zero, of the number's sign.
    if (err != std::errc() || end != last) exact = d;
    number.clear();
    st.push_double(exact);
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

json::parse_options options() {
  json::parse_options po;
  // Deep enough for any real document, shallow enough that the recursive walks and
  // destructors of the tree stay far from the end of a thread's stack.
  po.max_depth = 1000;
  // Invalid bytes are kept; the JSON writer turns them into U+FFFD on output.
  po.allow_invalid_utf8 = true;
  return po;
}

}  // namespace

utilz::Result<json::value> decodeJSON(std::string_view text) {
  json::basic_parser<toDoubles> p(options());
  p.handler().st.reset();
  json::error_code ec;
  const size_t n = p.write_some(false, text.data(), text.size(), ec);
  if (!ec && n < text.size()) {
    return utilz::Fail(utilz::Format("invalid JSON at byte %d: extra data", n));
  }
  if (ec) {
    if (!p.handler().failure.empty()) return utilz::Fail(p.handler().failure);
    return utilz::Fail(utilz::Format("invalid JSON at byte %d: %s", n, ec.message()));
  }
  return p.handler().st.release();
}

}  // namespace spec
