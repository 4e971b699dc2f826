#include "tools/result.h"

#include <charconv>
#include <cmath>

#include "tools/registry.h"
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

// The text of `e` with the list `items` as its body: whole when `mayBeWhole` and it fits
// the limit, otherwise cut to the longest prefix that fits. Items are encoded once each
// and only as far as the limit, so a 32 MiB list costs about what a list of 512 KiB does;
// the cut and the whole text share that one encoding.
//
// The text of k items is the head, "[", the items joined by ",", "]" and the tail with
// k in it, so its length follows from where each item ends. It grows with k, so the
// largest k that fits is the first one whose successor does not, which is what a
// bisection over whole encodings would find.
std::string listText(const json::array& items, const envelope& e, bool mayBeWhole) {
  const int64_t n = static_cast<int64_t>(items.size());
  std::string text = envelopeHead(e);
  const size_t headLen = text.size();
  text.append(",\"body\":[");
  std::vector<size_t> ends;  // the length of the text after each item
  bool complete = true;
  for (const json::value& item : items) {
    // An item that cannot be encoded ends the prefix: every longer one holds it too.
    if (!encodable(item)) {
      complete = false;
      break;
    }
    if (!ends.empty()) text.push_back(',');
    utilz::AppendJSON(text, item);
    ends.push_back(text.size());
    if (text.size() > kAnswerLimit) {  // no prefix with this item fits
      complete = false;
      break;
    }
  }
  if (mayBeWhole && complete) {
    const std::string tail = envelopeTail(e);
    if (text.size() + 1 + tail.size() <= kAnswerLimit) {
      text.push_back(']');
      text.append(tail);
      return text;
    }
  }

  envelope cut = withoutBody(e);
  cut.Truncated = truncation{0, n, std::string(kCutHint)};
  const size_t tail0 = envelopeTail(cut).size();  // with returned 0: one digit
  size_t k = 0;
  while (k < ends.size() &&
         ends[k] + 1 + tail0 - 1 + digits(static_cast<int64_t>(k) + 1) <= kAnswerLimit) {
    ++k;
  }
  if (k == 0) {
    cut.Truncated = truncation{0, n, std::string(kItemTooLargeHint)};
    text.resize(headLen);
    text.append(envelopeTail(cut));
    return text;
  }
  cut.Truncated->Returned = static_cast<int64_t>(k);
  text.resize(ends[k - 1]);
  text.push_back(']');
  text.append(envelopeTail(cut));
  return text;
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

envelope envelopeOf(const client::Response& r) {
  envelope e;
  e.Status = r.Status;
  e.Body = r.JSON();
  e.ETag = r.Header.Get("ETag");
  if (auto [total, ok] = r.Total(); ok) e.Total = total;
  e.Location = r.Header.Get("Location");
  e.ObjectID = r.Header.Get("X-ObjectID");
  e.Replayed = r.Header.Get("Idempotency-Replayed") == "true";
  e.DryRun = r.Header.Get("X-Dry-Run") == "true";
  return e;
}

mcp::CallToolResult resultFromResponse(const client::Response& r) {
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

mcp::CallToolResult failed(Registry& registry, const utilz::Error& err) {
  if (auto api = client::AsAPIError(err); api && api->Status == 403) registry.RefreshSoon();
  return errorResult(err);
}

}  // namespace tools
