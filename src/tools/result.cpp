#include "tools/result.h"

#include <boost/json/basic_parser_impl.hpp>

#include <charconv>
#include <cmath>
#include <optional>
#include <system_error>

#include "utilz/json.h"

namespace tools {
namespace {

namespace json = boost::json;

// JSON has no spelling for NaN or the infinities; the writer would put null in their
// place, which would show the agent a value the server never sent.
bool encodable(const json::value& v) {
  switch (v.kind()) {
    case json::kind::double_:
      return std::isfinite(v.get_double());
    case json::kind::array:
      for (const auto& x : v.get_array()) {
        if (!encodable(x)) return false;
      }
      return true;
    case json::kind::object:
      for (const auto& kv : v.get_object()) {
        if (!encodable(kv.value())) return false;
      }
      return true;
    default:
      return true;
  }
}

utilz::Error unencodable() {
  return utilz::Error("json: unsupported value: NaN or infinity");
}

bool hasBody(const envelope& e) {
  return e.Body && !e.Body->is_null();
}

void appendKey(std::string& out, std::string_view key) {
  out.push_back(',');
  utilz::AppendJSONString(out, key);
  out.push_back(':');
}

void appendInt(std::string& out, int64_t n) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, r.ptr);
}

// The members after the body, with the closing brace.
std::string envelopeTail(const envelope& e) {
  std::string out;
  if (!e.ETag.empty()) {
    appendKey(out, "etag");
    utilz::AppendJSONString(out, e.ETag);
  }
  if (e.Total) {
    appendKey(out, "total");
    appendInt(out, *e.Total);
  }
  if (!e.Location.empty()) {
    appendKey(out, "location");
    utilz::AppendJSONString(out, e.Location);
  }
  if (!e.ObjectID.empty()) {
    appendKey(out, "objectId");
    utilz::AppendJSONString(out, e.ObjectID);
  }
  if (e.Replayed) out.append(",\"replayed\":true");
  if (e.DryRun) out.append(",\"dryRun\":true");
  if (e.Truncated) {
    appendKey(out, "truncated");
    out.append("{\"returned\":");
    appendInt(out, e.Truncated->Returned);
    out.append(",\"of\":");
    appendInt(out, e.Truncated->Of);
    out.append(",\"hint\":");
    utilz::AppendJSONString(out, e.Truncated->Hint);
    out.push_back('}');
  }
  out.push_back('}');
  return out;
}

std::string envelopeHead(const envelope& e) {
  std::string out = "{\"status\":";
  appendInt(out, e.Status);
  return out;
}

// Every member but the body: copying the body would cost as much as encoding it, for
// a list that may be 32 MiB long.
envelope withoutBody(const envelope& e) {
  return envelope{.Status = e.Status,
                  .ETag = e.ETag,
                  .Total = e.Total,
                  .Location = e.Location,
                  .ObjectID = e.ObjectID,
                  .Replayed = e.Replayed,
                  .DryRun = e.DryRun,
                  .Truncated = e.Truncated};
}

size_t digits(int64_t n) {
  size_t d = 1;
  while (n >= 10) {
    n /= 10;
    ++d;
  }
  return d;
}

// A record as the REST client shapes it (members in their order), whose map members
// ("params") are written with sorted keys like any other map.
void appendRecord(std::string& out, const json::object& rec) {
  out.push_back('{');
  bool first = true;
  for (const auto& kv : rec) {
    if (!first) out.push_back(',');
    first = false;
    utilz::AppendJSONString(out, kv.key());
    out.push_back(':');
    if (kv.value().is_array()) {
      out.push_back('[');
      bool firstItem = true;
      for (const auto& item : kv.value().get_array()) {
        if (!firstItem) out.push_back(',');
        firstItem = false;
        if (item.is_object()) {
          appendRecord(out, item.get_object());
        } else {
          utilz::AppendJSON(out, item);
        }
      }
      out.push_back(']');
    } else {
      utilz::AppendJSON(out, kv.value());
    }
  }
  out.push_back('}');
}

}  // namespace

utilz::Result<std::string> marshal(const json::value& v) {
  if (!encodable(v)) return utilz::Fail(unencodable());
  return utilz::WriteJSON(v);
}

utilz::Result<std::string> marshal(const envelope& e) {
  std::string out = envelopeHead(e);
  if (hasBody(e)) {
    if (!encodable(*e.Body)) return utilz::Fail(unencodable());
    out.append(",\"body\":");
    utilz::AppendJSON(out, *e.Body);
  }
  out.append(envelopeTail(e));
  return out;
}

mcp::CallToolResult textResult(std::string text) {
  return mcp::CallToolResult{{mcp::Content{"text", std::move(text)}}, false};
}

mcp::CallToolResult errorText(std::string text) {
  return mcp::CallToolResult{{mcp::Content{"text", std::move(text)}}, true};
}

mcp::CallToolResult jsonResult(const json::value& v) {
  auto text = marshal(v);
  if (!text) return errorText("encoding the result: " + text.error().Text());
  return textResult(std::move(*text));
}

namespace {

// The text of an envelope with a list body, built item by item: whole when every item
// fits, otherwise cut to the longest prefix that fits. Items are encoded once each and
// only as far as the limit, so a 32 MiB list costs about what a list of 512 KiB does;
// the cut and the whole text share that one encoding.
//
// The text of k items is the head, "[", the items joined by ",", "]" and the tail with
// k in it, so its length follows from where each item ends. It grows with k, so the
// largest k that fits is the first one whose successor does not, which is what a
// bisection over whole encodings would find.
class listEncoder {
 public:
  explicit listEncoder(const envelope& e) : e_(e), text_(envelopeHead(e)) {
    headLen_ = text_.size();
    text_.append(",\"body\":[");
  }

  // Adds the next item; false once the text is past the limit, when no longer prefix
  // can fit and further items need not be encoded.
  bool add(const json::value& item) {
    if (!ends_.empty()) text_.push_back(',');
    utilz::AppendJSON(text_, item);
    ends_.push_back(text_.size());
    return text_.size() <= kAnswerLimit;
  }

  // The text for a list of `n` items; `allAdded` says that every one of them was added.
  std::string finish(int64_t n, bool allAdded) {
    if (allAdded) {
      const std::string tail = envelopeTail(e_);
      if (text_.size() + 1 + tail.size() <= kAnswerLimit) {
        text_.push_back(']');
        text_.append(tail);
        return std::move(text_);
      }
    }
    envelope cut = withoutBody(e_);
    cut.Truncated = truncation{0, n, std::string(kCutHint)};
    const size_t tail0 = envelopeTail(cut).size();  // with returned 0: one digit
    size_t k = 0;
    while (k < ends_.size() &&
           ends_[k] + 1 + tail0 - 1 + digits(static_cast<int64_t>(k) + 1) <= kAnswerLimit) {
      ++k;
    }
    if (k == 0) {
      cut.Truncated = truncation{0, n, std::string(kItemTooLargeHint)};
      text_.resize(headLen_);
      text_.append(envelopeTail(cut));
      return std::move(text_);
    }
    cut.Truncated->Returned = static_cast<int64_t>(k);
    text_.resize(ends_[k - 1]);
    text_.push_back(']');
    text_.append(envelopeTail(cut));
    return std::move(text_);
  }

 private:
  const envelope& e_;
  std::string text_;
  size_t headLen_ = 0;
  std::vector<size_t> ends_;  // the length of the text after each item
};

std::string listText(const json::array& items, const envelope& e, bool mayBeWhole) {
  listEncoder enc(e);
  bool allAdded = true;
  for (const json::value& item : items) {
    // An item that cannot be encoded ends the prefix: every longer one holds it too.
    if (!encodable(item) || !enc.add(item)) {
      allAdded = false;
      break;
    }
  }
  return enc.finish(static_cast<int64_t>(items.size()), mayBeWhole && allAdded);
}

// Reads an answer body that is one JSON array and feeds its items to a listEncoder as
// they complete, building no item once the encoder is past the limit: the rest of the
// list is only checked and counted. A Boost.JSON parser handler, with the same rules
// as utilz::ParseJSON (decimal fractions read exactly, numbers out of range refused, the
// last of repeated keys kept), so that the items are the values the whole tree would
// hold. Anything but an array at the top stops it at once.
class listReader {
 public:
  static constexpr size_t max_object_size = json::object::max_size();
  static constexpr size_t max_array_size = json::array::max_size();
  static constexpr size_t max_key_size = json::string::max_size();
  static constexpr size_t max_string_size = json::string::max_size();

  listEncoder* enc = nullptr;
  int64_t count = 0;     // items completed
  bool keeping = true;   // items are still built and encoded
  bool notList = false;  // the document is not an array

  bool on_document_begin(json::error_code&) { return true; }
  bool on_document_end(json::error_code&) { return true; }
  bool on_object_begin(json::error_code& ec) { return open(ec); }
  bool on_object_end(size_t n, json::error_code&) {
    if (keeping) st_.push_object(n);
    return close();
  }
  bool on_array_begin(json::error_code&) {
    if (depth_++ == 0) return true;  // the list itself
    if (depth_ == 2 && keeping) st_.reset();
    return true;
  }
  bool on_array_end(size_t n, json::error_code&) {
    if (depth_ == 1) {
      --depth_;
      return true;
    }
    if (keeping) st_.push_array(n);
    return close();
  }
  bool on_key_part(json::string_view s, size_t, json::error_code&) {
    if (keeping) st_.push_chars(s);
    return true;
  }
  bool on_key(json::string_view s, size_t, json::error_code&) {
    if (keeping) st_.push_key(s);
    return true;
  }
  bool on_string_part(json::string_view s, size_t, json::error_code&) {
    if (keeping) st_.push_chars(s);
    return true;
  }
  bool on_string(json::string_view s, size_t, json::error_code& ec) {
    return scalar(ec, [&] { st_.push_string(s); });
  }
  bool on_number_part(json::string_view s, json::error_code&) {
    number_.append(s.data(), s.size());
    return true;
  }
  bool on_int64(int64_t i, json::string_view, json::error_code& ec) {
    number_.clear();
    return scalar(ec, [&] { st_.push_int64(i); });
  }
  bool on_uint64(uint64_t u, json::string_view, json::error_code& ec) {
    number_.clear();
    return scalar(ec, [&] { st_.push_uint64(u); });
  }
  bool on_double(double d, json::string_view s, json::error_code& ec) {
    number_.append(s.data(), s.size());
    const std::optional<double> exact = utilz::ExactDouble(number_, d);
    number_.clear();
    if (!exact) {
      ec = std::make_error_code(std::errc::result_out_of_range);
      return false;
    }
    return scalar(ec, [&] { st_.push_double(*exact); });
  }
  bool on_bool(bool b, json::error_code& ec) {
    return scalar(ec, [&] { st_.push_bool(b); });
  }
  bool on_null(json::error_code& ec) {
    return scalar(ec, [&] { st_.push_null(); });
  }
  bool on_comment_part(json::string_view, json::error_code&) { return true; }
  bool on_comment(json::string_view, json::error_code&) { return true; }

 private:
  json::value_stack st_;
  std::string number_;
  int depth_ = 0;  // open arrays and objects, the list included

  bool stop(json::error_code& ec) {
    notList = true;
    ec = std::make_error_code(std::errc::invalid_argument);
    return false;
  }
  bool open(json::error_code& ec) {
    if (depth_ == 0) return stop(ec);
    if (depth_++ == 1 && keeping) st_.reset();
    return true;
  }
  bool close() {
    if (--depth_ == 1) itemDone();
    return true;
  }
  template <typename Push>
  bool scalar(json::error_code& ec, Push push) {
    if (depth_ == 0) return stop(ec);
    if (!keeping) {
      if (depth_ == 1) ++count;
      return true;
    }
    if (depth_ == 1) st_.reset();
    push();
    if (depth_ == 1) itemDone();
    return true;
  }
  void itemDone() {
    ++count;
    if (keeping) keeping = enc->add(st_.release());
  }
};

// The text of a long list answer read by listReader, or nothing when the body is not
// one valid JSON array (the whole tree then decides, as for any other answer).
std::optional<std::string> longListText(const client::Response& r, const envelope& headers) {
  json::parse_options po;
  po.max_depth = 1000;  // as utilz::ParseJSON
  json::basic_parser<listReader> p(po);
  listEncoder enc(headers);
  p.handler().enc = &enc;
  json::error_code ec;
  const size_t n = p.write_some(false, r.Body.data(), r.Body.size(), ec);
  if (ec || n < r.Body.size()) return std::nullopt;
  return enc.finish(p.handler().count, p.handler().keeping);
}

}  // namespace

mcp::CallToolResult jsonResult(const envelope& e) {
  if (hasBody(e) && e.Body->is_array()) {
    if (!encodable(*e.Body)) return errorText("encoding the result: " + unencodable().Text());
    return textResult(listText(e.Body->get_array(), e, true));
  }
  auto text = marshal(e);
  if (!text) return errorText("encoding the result: " + text.error().Text());
  return textResult(std::move(*text));
}

std::string cutList(const json::array& items, const envelope& e) {
  return listText(items, e, false);
}

namespace {

// Every member of the envelope of `r` but the body.
envelope headersOf(const client::Response& r) {
  envelope e;
  e.Status = r.Status;
  e.ETag = r.Header.Get("ETag");
  if (auto [total, ok] = r.Total(); ok) e.Total = total;
  e.Location = r.Header.Get("Location");
  e.ObjectID = r.Header.Get("X-ObjectID");
  e.Replayed = r.Header.Get("Idempotency-Replayed") == "true";
  e.DryRun = r.Header.Get("X-Dry-Run") == "true";
  return e;
}

}  // namespace

envelope envelopeOf(const client::Response& r) {
  envelope e = headersOf(r);
  e.Body = r.JSON();
  return e;
}

mcp::CallToolResult resultFromResponse(const client::Response& r) {
  // A list longer than the limit is cut without building the items past the cut: for
  // a 32 MiB list the whole tree would be some hundred megabytes, nearly all thrown away.
  if (r.Body.size() > kAnswerLimit) {
    if (auto text = longListText(r, headersOf(r))) return textResult(std::move(*text));
  }
  return jsonResult(envelopeOf(r));
}

mcp::CallToolResult errorResult(const utilz::Error& err) {
  if (auto api = client::AsAPIError(err)) {
    std::string text = "{\"error\":";
    appendRecord(text, api->ToJSON());
    std::string_view hint;
    if (api->Status == 401) hint = kHint401;
    if (api->Status == 403) hint = kHint403;
    if (api->Status == 412) hint = kHint412;
    if (!hint.empty()) {
      text.append(",\"hint\":");
      utilz::AppendJSONString(text, hint);
    }
    text.push_back('}');
    return errorText(std::move(text));
  }
  if (const auto* te = client::AsTransportError(err)) {
    return errorText("the server could not be reached: " + te->Err.Text());
  }
  return errorText(err.Text());
}

}  // namespace tools
