#include "tools/handler.h"

#include <charconv>
#include <cmath>

#include "tools/result.h"
#include "utilz/format.h"
#include "utilz/hash.h"
#include "utilz/json.h"
#include "utilz/text.h"
#include "utilz/times.h"

namespace tools {
namespace {

namespace json = boost::json;

// Unreserved characters plus the sub-delimiters that a path segment may carry as they
// are; "/", ";", ",", "?", "%" and the blank are not among them, so a value can never
// add a segment, a parameter or a query to the route.
bool segmentSafe(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~':
    case '$':
    case '&':
    case '+':
    case ':':
    case '=':
    case '@':
      return true;
    default:
      return false;
  }
}

void appendSegment(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : s) {
    if (segmentSafe(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
}

std::string plainDouble(double d) {
  // The shortest digits that read back as `d`, laid out without an exponent: 1e21 as
  // 1000000000000000000000 and 1e-7 as 0.0000001, as a server reading a path or a
  // query expects a number. The digits are padded with zeros, never extended.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  const size_t e = sci.find('e');
  if (e == std::string_view::npos) return std::string(sci);  // nan, inf
  std::string_view mantissa = sci.substr(0, e);
  int exp = 0;
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp);
  std::string out;
  if (mantissa.front() == '-') {
    out.push_back('-');
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits.push_back(c);
  }
  if (exp >= 0) {
    const size_t intLen = static_cast<size_t>(exp) + 1;
    if (digits.size() <= intLen) return out + digits + std::string(intLen - digits.size(), '0');
    return out + digits.substr(0, intLen) + "." + digits.substr(intLen);
  }
  return out + "0." + std::string(static_cast<size_t>(-exp - 1), '0') + digits;
}

}  // namespace

std::string scalarString(const json::value& v) {
  switch (v.kind()) {
    case json::kind::bool_:
      return v.get_bool() ? "true" : "false";
    case json::kind::int64:
      return std::to_string(v.get_int64());
    case json::kind::uint64:
      if (v.get_uint64() <= static_cast<uint64_t>(INT64_MAX)) return std::to_string(v.get_uint64());
      // Beyond 64 signed bits a number is only what its double says.
      return plainDouble(static_cast<double>(v.get_uint64()));
    case json::kind::double_: {
      const double d = v.get_double();
      // 2^63 is exact as a double; every double below it with no fraction fits int64.
      if (std::isfinite(d) && std::trunc(d) == d && d >= -9223372036854775808.0 &&
          d < 9223372036854775808.0) {
        return std::to_string(static_cast<int64_t>(d));
      }
      return plainDouble(d);
    }
    case json::kind::string:
      return std::string(v.get_string());
    default:
      return utilz::WriteJSON(v);
  }
}

utilz::Result<std::string> fillTemplate(std::string_view tmpl, const json::object& args) {
  std::string out;
  std::optional<utilz::Error> failure;
  size_t pos = 0;
  for (size_t i = 0; i < tmpl.size();) {
    if (tmpl[i] != '{') {
      ++i;
      continue;
    }
    const size_t close = tmpl.find('}', i + 1);
    if (close == std::string_view::npos) break;
    if (close == i + 1) {  // "{}" names nothing and is left as text
      i = close;
      continue;
    }
    const std::string name(tmpl.substr(i + 1, close - i - 1));
    out.append(tmpl.substr(pos, i - pos));
    pos = close + 1;
    const json::value* v = args.if_contains(name);
    std::string text = v && !v->is_null() ? std::string(utilz::TrimSpace(scalarString(*v))) : "";
    if (!v || v->is_null()) {
      failure = utilz::Error(utilz::Format("the argument %s is required", name));
    } else if (text.empty()) {
      failure = utilz::Error(utilz::Format("the argument %s must not be empty", name));
    } else if (text == "." || text == "..") {
      // The client sends the route as it is, but any server or proxy on the way may
      // resolve dot segments: /adm/users/.. would address /adm.
      failure = utilz::Error(utilz::Format("the argument %s must not be . or ..", name));
    } else {
      appendSegment(out, text);
      i = pos;
      continue;
    }
    out.append(tmpl.substr(i, pos - i));  // a failed placeholder stays as it was
    i = pos;
  }
  if (failure) return utilz::Fail(*failure);
  out.append(tmpl.substr(pos));
  return out;
}

utilz::Result<Query> queryOf(const json::object& args, const tooldef::ToolDef& row) {
  Query q;
  for (const auto& name : row.QueryParams) {
    const json::value* v = args.if_contains(name);
    if (!v || v->is_null()) continue;
    if (v->is_object()) {
      return utilz::Fail(utilz::Format("the argument %s must be a scalar or a list", name));
    }
    if (v->is_array()) {
      for (const auto& item : v->get_array()) q[name].push_back(scalarString(item));
      continue;
    }
    q[name].push_back(scalarString(*v));
  }
  return q;
}

std::string IdempotencyKeyFor(std::string_view token) {
  return "bvmcp-" + utilz::SHA256Hex(token).substr(0, 32);
}

utilz::Result<Planned> plan(const json::object& args, const tooldef::ToolDef& row) {
  Planned p;
  auto route = fillTemplate(row.Path, args);
  if (!route) return utilz::Fail(route.error());
  p.route = std::move(*route);
  auto query = queryOf(args, row);
  if (!query) return utilz::Fail(query.error());
  p.query = std::move(*query);
  if (row.HasBody) {
    if (const json::value* b = args.if_contains("body"); b && !b->is_null()) p.body = *b;
  }
  if (row.Kind == tooldef::kRead || !row.Confirm) return p;

  if (const json::value* c = args.if_contains("confirm"); c && c->is_string()) {
    p.confirmToken = std::string(utilz::TrimSpace(c->get_string()));
  }
  p.unconfirmed = args;
  p.unconfirmed.erase("confirm");
  if (p.confirmToken.empty() && row.IfMatch && !row.GetPath.empty()) {
    auto getRoute = fillTemplate(row.GetPath, args);
    if (!getRoute) return utilz::Fail(getRoute.error());
    p.getRoute = std::move(*getRoute);
  }
  return p;
}

utilz::Result<std::string> marshal(const previewResult& p) {
  auto shown = marshal(p.Preview);
  if (!shown) return utilz::Fail(shown.error());
  std::string out = "{\"status\":";
  utilz::AppendJSONString(out, p.Status);
  out.append(",\"tool\":");
  utilz::AppendJSONString(out, p.Tool);
  out.append(",\"preview\":");
  out.append(*shown);
  if (!p.ETag.empty()) {
    out.append(",\"etag\":");
    utilz::AppendJSONString(out, p.ETag);
  }
  out.append(",\"confirmToken\":");
  utilz::AppendJSONString(out, p.ConfirmToken);
  out.append(",\"expiresAt\":");
  utilz::AppendJSONString(out, utilz::FormatRFC3339Nano(p.ExpiresAt));
  out.append(",\"next\":");
  utilz::AppendJSONString(out, p.Next);
  out.push_back('}');
  return out;
}

}  // namespace tools
