// The arguments of a tool call against the request it becomes. Input: one byte that
// picks a catalog row, then the arguments as a JSON object. A filled route has exactly
// the segments of its template, each placeholder one segment that decodes back to the
// argument's text and is never "." or ".."; the query holds only the row's declared
// query parameters; numbers are written plainly and read back as the same number.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "check.h"
#include "tooldef/tooldef.h"
#include "tools/handler.h"
#include "utilz/json.h"
#include "utilz/text.h"

namespace {

std::vector<std::string_view> segments(std::string_view path) {
  std::vector<std::string_view> out;
  for (;;) {
    const size_t slash = path.find('/');
    out.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) return out;
    path.remove_prefix(slash + 1);
  }
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;  // the encoder writes upper case only
}

// The segment percent-decoded, or nothing when it holds a byte that a path segment may
// not carry as it is.
std::optional<std::string> decodeSegment(std::string_view s) {
  static constexpr std::string_view kPlain = "-_.~$&'()*+,;=:@!";
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = s[i];
    if (c == '%') {
      if (i + 2 >= s.size()) return std::nullopt;
      const int hi = hexDigit(s[i + 1]), lo = hexDigit(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (std::isalnum(c) || kPlain.find(static_cast<char>(c)) != std::string_view::npos) {
      out.push_back(static_cast<char>(c));
    } else {
      return std::nullopt;
    }
  }
  return out;
}

void checkNumber(const boost::json::value& v) {
  const std::string text = tools::scalarString(v);
  // Plain decimal notation: an optional sign, digits, an optional fraction.
  size_t i = text.starts_with('-') ? 1 : 0;
  bool point = false, digits = false;
  for (; i < text.size(); ++i) {
    if (text[i] == '.' && !point) {
      point = true;
    } else if (text[i] >= '0' && text[i] <= '9') {
      digits = true;
    } else {
      fuzz::Broken("a number argument is written in plain notation", text);
    }
  }
  fuzz::Check(digits, "a number argument has digits", text);
  if (v.is_int64()) {
    fuzz::Check(text == std::to_string(v.get_int64()), "an integer keeps every digit", text);
  } else if (v.is_uint64()) {
    fuzz::Check(std::strtod(text.c_str(), nullptr) == static_cast<double>(v.get_uint64()),
                "a big integer reads back as its double", text);
  } else if (v.is_double()) {
    fuzz::Check(std::strtod(text.c_str(), nullptr) == v.get_double(),
                "a number argument reads back as the same number", text);
  }
}

void checkRoute(std::string_view tmpl, const boost::json::object& args) {
  auto route = tools::fillTemplate(tmpl, args);
  if (!route) {
    fuzz::Check(route.error().Text().starts_with("the argument "),
                "a refused route names the argument", route.error().Text());
    return;
  }
  const auto want = segments(tmpl), got = segments(*route);
  fuzz::Check(want.size() == got.size(), "arguments never add or remove path segments", *route);
  for (size_t i = 0; i < want.size(); ++i) {
    const std::string_view w = want[i];
    const bool placeholder = w.size() > 2 && w.front() == '{' && w.back() == '}' &&
                             w.find_first_of("{}", 1) == w.size() - 1;
    if (!placeholder) {
      fuzz::Check(w == got[i], "text outside placeholders stays as written", *route);
      continue;
    }
    const boost::json::value& v = args.at(w.substr(1, w.size() - 2));
    auto decoded = decodeSegment(got[i]);
    fuzz::Check(decoded.has_value(), "a filled segment holds only segment-safe bytes", got[i]);
    fuzz::Check(*decoded == utilz::TrimSpace(tools::scalarString(v)),
                "a filled segment decodes to the argument's text", got[i]);
    fuzz::Check(got[i] != "." && got[i] != ".." && !got[i].empty(),
                "a filled segment is never empty, . or ..", *route);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  auto parsed = utilz::ParseJSON(fuzz::Bytes(data + 1, size - 1));
  if (!parsed || !parsed->is_object()) return 0;
  const boost::json::object& args = parsed->get_object();
  const auto catalog = tooldef::Catalog();
  const tooldef::ToolDef& row = catalog[data[0] % catalog.size()];

  for (const auto& kv : args) {
    if (kv.value().is_number()) checkNumber(kv.value());
  }
  checkRoute(row.Path, args);
  if (!row.GetPath.empty()) checkRoute(row.GetPath, args);

  auto query = tools::queryOf(args, row);
  if (!query) return 0;
  for (const auto& [name, values] : *query) {
    fuzz::Check(
        std::find(row.QueryParams.begin(), row.QueryParams.end(), name) != row.QueryParams.end(),
        "the query holds only the row's declared parameters", name);
    const boost::json::value& v = args.at(name);
    fuzz::Check(values.size() == (v.is_array() ? v.get_array().size() : 1),
                "one query value per item", name);
  }
  return 0;
}
