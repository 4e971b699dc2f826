/*
 * Reads the compiled-in reason-code page once, on first use, into a list in page order and an
 * index by code. FindReason and AllReasons only read that table. ReasonText fills a code's default
 * text from a JSON parameter object, and FieldIssue and Refusal call it to build the error bodies
 * as JSON.
 */
#include "sandbox/reasons.h"

#include <unordered_map>

#include "sandbox/embedded.h"
#include "utilz/json.h"

namespace sandbox {
namespace {

// The back also drops '\r', so a page with CRLF line ends yields the same cells.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

std::string_view unquoteBackticks(std::string_view s) {
  s = trim(s);
  if (s.size() >= 2 && s.front() == '`' && s.back() == '`') return s.substr(1, s.size() - 2);
  return s;
}

// The page's tables have the columns Code | Default text | Parameters; a code cell is
// one code in backticks, the parameters are backticked names joined by ", ".
std::vector<ReasonCode> parsePage(std::string_view page) {
  std::vector<ReasonCode> out;
  size_t pos = 0;
  while (pos < page.size()) {
    size_t end = page.find('\n', pos);
    if (end == std::string_view::npos) end = page.size();
    std::string_view line = page.substr(pos, end - pos);
    pos = end + 1;
    // Only rows whose first cell starts with a backtick count, so header rows, separator rows and
    // prose are skipped.
    if (!line.starts_with("| `")) continue;
    std::vector<std::string_view> cells;
    // After the leading bar is removed, each cell ends at the next bar and any text after the last
    // bar is dropped. "| `a` | T | `p` |" gives three cells. A row whose default text holds a '|'
    // gives more than three cells and is skipped.
    line.remove_prefix(1);
    size_t bar;
    while ((bar = line.find('|')) != std::string_view::npos) {
      cells.push_back(line.substr(0, bar));
      line.remove_prefix(bar + 1);
    }
    if (cells.size() != 3) continue;
    ReasonCode rc;
    rc.code = std::string(unquoteBackticks(cells[0]));
    rc.text = std::string(trim(cells[1]));
    std::string_view params = trim(cells[2]);
    // "`access`, `area`" becomes {"access", "area"}; empty pieces, such as those from a trailing
    // comma, are left out.
    while (!params.empty()) {
      size_t comma = params.find(',');
      std::string_view one = params.substr(0, comma);
      if (!unquoteBackticks(one).empty()) rc.params.emplace_back(unquoteBackticks(one));
      if (comma == std::string_view::npos) break;
      params.remove_prefix(comma + 1);
    }
    out.push_back(std::move(rc));
  }
  return out;
}

struct Table {
  std::vector<ReasonCode> list;
  std::unordered_map<std::string_view, const ReasonCode*> byCode;
};

const Table& table() {
  // Built by the first caller under a function-local static and never freed. byCode holds views
  // into the strings of list and pointers into its elements; both stay valid because list is not
  // changed after this. For a duplicate code, emplace keeps the first row.
  static const Table* const t = [] {
    auto* t = new Table;
    t->list = parsePage(ReasonCodePage());
    for (const auto& rc : t->list) t->byCode.emplace(rc.code, &rc);
    return t;
  }();
  return *t;
}

// Strings go in without quotes and any other value as JSON text, so a count of 2 gives "2".
std::string paramText(const json::value& v) {
  if (v.is_string()) return std::string(v.get_string());
  return utilz::WriteJSON(v, {.sortKeys = false});
}

}  // namespace

const ReasonCode* FindReason(std::string_view code) {
  auto it = table().byCode.find(code);
  return it == table().byCode.end() ? nullptr : it->second;
}

const std::vector<ReasonCode>& AllReasons() {
  return table().list;
}

// A '{' with no later '}' ends the scan and the rest is copied as it is. A name missing from
// params keeps its braces: scopeDenied with only access=view gives "...may not view the permission
// area {area}".
std::string ReasonText(std::string_view code, const json::object& params) {
  const ReasonCode* rc = FindReason(code);
  if (!rc) return std::string(code);
  std::string out;
  std::string_view text = rc->text;
  while (!text.empty()) {
    size_t open = text.find('{');
    size_t close = open == std::string_view::npos ? open : text.find('}', open);
    if (close == std::string_view::npos) {
      out += text;
      break;
    }
    out += text.substr(0, open);
    std::string_view name = text.substr(open + 1, close - open - 1);
    if (const json::value* v = params.if_contains(name)) {
      out += paramText(*v);
    } else {
      out += text.substr(open, close - open + 1);
    }
    text.remove_prefix(close + 1);
  }
  return out;
}

json::object FieldIssue::ToJSON() const {
  json::object o;
  o["code"] = code;
  o["data"] = data;
  o["humanReadable"] = ReasonText(code, params);
  o["params"] = params;
  return o;
}

json::object Refusal::Body(std::string_view requestId) const {
  json::object o;
  // A non-empty message replaces the default text, but messageCode and messageParams still come
  // from code and params.
  o["message"] = message.empty() ? ReasonText(code, params) : message;
  o["messageCode"] = code;
  if (!params.empty()) o["messageParams"] = params;
  if (!errors.empty()) {
    json::array items;
    for (const auto& e : errors) items.push_back(e.ToJSON());
    o["errors"] = std::move(items);
  }
  o["requestId"] = requestId;
  return o;
}

Refusal ValidationFailed(std::vector<FieldIssue> errors) {
  Refusal r;
  r.status = 400;
  r.code = "webrest.request.validationFailed";
  // The count is taken before errors is moved into the refusal.
  r.params["count"] = static_cast<int64_t>(errors.size());
  r.errors = std::move(errors);
  return r;
}

}  // namespace sandbox
