#include <boost/json/basic_parser_impl.hpp>

#include <algorithm>
#include <array>
#include <map>
#include <unordered_set>

#include "spec/decode.h"
#include "spec/spec.h"
#include "utilz/format.h"
#include "utilz/json.h"

namespace spec {

namespace json = boost::json;

namespace {

constexpr std::array<std::string_view, 5> kMethods = {"get", "post", "put", "patch", "delete"};

bool isMethod(std::string_view key) {
  return std::find(kMethods.begin(), kMethods.end(), key) != kMethods.end();
}

// What an object or array of the document is to the outline.
enum class Role { kRoot, kInfo, kPaths, kPathItem, kOperation, kOther };

// One pass over the document without building it. Every object keeps the last value of
// a repeated key, as the decoded tree does: a member seen again starts its part of the
// outline over.
class outlineReader {
 public:
  static constexpr size_t max_object_size = json::object::max_size();
  static constexpr size_t max_array_size = json::array::max_size();
  static constexpr size_t max_key_size = json::string::max_size();
  static constexpr size_t max_string_size = json::string::max_size();

  // path -> method -> operationId (empty when absent or not a string)
  using Items = std::map<std::string, std::map<std::string, std::string>>;
  Items items;
  std::string version;
  bool topIsObject = false;
  bool topIsNull = false;
  json::kind topKind = json::kind::null;
  std::string failure;

  bool on_document_begin(json::error_code&) { return true; }
  bool on_document_end(json::error_code&) { return true; }
  bool on_object_begin(json::error_code&) {
    stack_.push_back({childRole(/*isObject=*/true), {}});
    return true;
  }
  bool on_object_end(size_t, json::error_code&) {
    stack_.pop_back();
    return true;
  }
  bool on_array_begin(json::error_code&) {
    (void)childRole(false);
    stack_.push_back({Role::kOther, {}});
    return true;
  }
  bool on_array_end(size_t, json::error_code&) {
    stack_.pop_back();
    return true;
  }
  // Most of a description is schemas, whose keys and strings the outline never looks at:
  // they are not copied.
  bool on_key_part(json::string_view s, size_t, json::error_code&) {
    if (stack_.back().role != Role::kOther) key_.append(s.data(), s.size());
    return true;
  }
  bool on_key(json::string_view s, size_t, json::error_code&) {
    Frame& f = stack_.back();
    if (f.role == Role::kOther) return true;
    key_.append(s.data(), s.size());
    f.key = std::move(key_);
    key_.clear();
    return true;
  }
  bool on_string_part(json::string_view s, size_t, json::error_code&) {
    if (textWanted()) text_.append(s.data(), s.size());
    return true;
  }
  bool on_string(json::string_view s, size_t, json::error_code&) {
    if (textWanted()) text_.append(s.data(), s.size());
    scalar(json::kind::string);
    text_.clear();
    return true;
  }
  bool on_number_part(json::string_view s, json::error_code&) {
    number_.append(s.data(), s.size());
    return true;
  }
  bool on_int64(int64_t, json::string_view, json::error_code&) {
    number_.clear();
    scalar(json::kind::double_);
    return true;
  }
  bool on_uint64(uint64_t, json::string_view, json::error_code&) {
    number_.clear();
    scalar(json::kind::double_);
    return true;
  }
  bool on_double(double d, json::string_view s, json::error_code& ec) {
    number_.append(s.data(), s.size());
    if (!utilz::ExactDouble(number_, d)) {
      failure = utilz::Format("number %s is out of range", number_);
      ec = std::make_error_code(std::errc::result_out_of_range);
      return false;
    }
    number_.clear();
    scalar(json::kind::double_);
    return true;
  }
  bool on_bool(bool, json::error_code&) {
    scalar(json::kind::bool_);
    return true;
  }
  bool on_null(json::error_code&) {
    scalar(json::kind::null);
    return true;
  }
  bool on_comment_part(json::string_view, json::error_code&) { return true; }
  bool on_comment(json::string_view, json::error_code&) { return true; }

 private:
  struct Frame {
    Role role;
    std::string key;  // the member whose value comes next
  };
  std::vector<Frame> stack_;
  std::string key_, text_, number_;
  std::string path_, method_;  // of the path item and the operation being read

  // Whether the string value being read is one the outline keeps.
  bool textWanted() const {
    if (stack_.empty()) return false;
    const Frame& f = stack_.back();
    return (f.role == Role::kInfo && f.key == "version") ||
           (f.role == Role::kOperation && f.key == "operationId");
  }

  // The role of a value that begins now, and what its arrival replaces: a member seen
  // again drops what its earlier value gave.
  Role childRole(bool isObject) {
    if (stack_.empty()) {
      topIsObject = isObject;
      topKind = isObject ? json::kind::object : json::kind::array;
      return Role::kRoot;
    }
    Frame& parent = stack_.back();
    if (!isObject && parent.role != Role::kOther) {
      // An array never is an outline part; its member still replaces the earlier one.
      replaced(parent);
      return Role::kOther;
    }
    switch (parent.role) {
      case Role::kRoot:
        if (parent.key == "info") {
          version.clear();
          return Role::kInfo;
        }
        if (parent.key == "paths") {
          items.clear();
          return Role::kPaths;
        }
        return Role::kOther;
      case Role::kPaths:
        path_ = parent.key;
        items[path_].clear();
        return Role::kPathItem;
      case Role::kPathItem:
        if (!isMethod(parent.key)) return Role::kOther;
        method_ = parent.key;
        items[path_][method_].clear();
        return Role::kOperation;
      case Role::kInfo:
      case Role::kOperation:
      case Role::kOther:
        break;
    }
    if (parent.role == Role::kInfo && parent.key == "version") version.clear();
    if (parent.role == Role::kOperation && parent.key == "operationId") {
      items[path_][method_].clear();
    }
    return Role::kOther;
  }

  // A value that is not an object took the place of parent.key.
  void replaced(const Frame& parent) {
    switch (parent.role) {
      case Role::kRoot:
        if (parent.key == "info") version.clear();
        if (parent.key == "paths") items.clear();
        break;
      case Role::kPaths:
        items.erase(parent.key);
        break;
      case Role::kPathItem:
        if (isMethod(parent.key)) items[path_].erase(parent.key);
        break;
      case Role::kInfo:
        if (parent.key == "version") version.clear();
        break;
      case Role::kOperation:
        if (parent.key == "operationId") items[path_][method_].clear();
        break;
      case Role::kOther:
        break;
    }
  }

  void scalar(json::kind kind) {
    if (stack_.empty()) {
      topKind = kind;
      topIsNull = kind == json::kind::null;
      return;
    }
    const Frame& parent = stack_.back();
    replaced(parent);
    if (kind != json::kind::string) return;
    if (parent.role == Role::kInfo && parent.key == "version") version = text_;
    if (parent.role == Role::kOperation && parent.key == "operationId") {
      items[path_][method_] = text_;
    }
  }
};

}  // namespace

bool Outline::Has(std::string_view method, std::string_view path) const {
  return std::binary_search(Routes.begin(), Routes.end(),
                            Route{std::string(path), UpperASCII(method)});
}

std::string_view Outline::Route::Plane() const {
  return PlaneOf(Path);
}

struct OutlineParser::State {
  json::basic_parser<outlineReader> parser;
  size_t fed = 0;      // bytes given to Read
  size_t stopAt = 0;   // where the document ended before its last byte, or failed
  bool extra = false;  // something other than white space follows the document
  json::error_code ec;

  static json::parse_options options() {
    json::parse_options po;
    po.max_depth = 1000;  // as the decoder of whole documents
    po.allow_invalid_utf8 = true;
    return po;
  }
  State() : parser(options()) {}
};

OutlineParser::OutlineParser() : s_(std::make_unique<State>()) {}
OutlineParser::~OutlineParser() = default;

void OutlineParser::Read(std::string_view piece) {
  State& s = *s_;
  const size_t before = s.fed;
  s.fed += piece.size();
  if (s.ec || s.extra) return;
  const size_t n = s.parser.write_some(true, piece.data(), piece.size(), s.ec);
  if (s.ec) {
    s.stopAt = before + n;
  } else if (n < piece.size()) {
    // The parser would take what follows for a new document.
    s.extra = true;
    s.stopAt = before + n;
  }
}

utilz::Result<Outline> OutlineParser::Finish() {
  auto fail = [](utilz::Error e) {
    return utilz::Fail(utilz::Error::Wrap("parsing the specification", std::move(e)));
  };
  State& s = *s_;
  if (!s.ec && !s.extra) {
    s.parser.write_some(false, nullptr, 0, s.ec);
    s.stopAt = s.fed;  // what is missing would have come at the end
  }
  if (s.ec) {
    if (!s.parser.handler().failure.empty()) return fail(utilz::Error(s.parser.handler().failure));
    return fail(
        utilz::Error(utilz::Format("invalid JSON at byte %d: %s", s.stopAt, s.ec.message())));
  }
  if (s.extra)
    return fail(utilz::Error(utilz::Format("invalid JSON at byte %d: extra data", s.stopAt)));
  const outlineReader& r = s.parser.handler();
  Outline out;
  if (r.topIsNull) return out;
  if (!r.topIsObject) {
    return fail(
        utilz::Error(utilz::Format("the document is %s, not an object", KindName(r.topKind))));
  }
  out.Version = r.version;
  std::unordered_set<std::string_view> ids;
  for (const auto& [path, methods] : r.items) {
    for (const auto& [method, id] : methods) {
      if (!id.empty() && !ids.insert(id).second) {
        return utilz::Fail(utilz::Error(utilz::Format("operationId %s is used twice", id)));
      }
      out.Routes.push_back({path, UpperASCII(method)});
    }
  }
  std::sort(out.Routes.begin(), out.Routes.end());
  return out;
}

utilz::Result<Outline> ParseOutline(std::string_view bytes) {
  OutlineParser p;
  p.Read(bytes);
  return p.Finish();
}

}  // namespace spec
