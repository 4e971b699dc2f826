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

// Where the text read so far may end for the parser. The library reads a literal, a
// number and a \u escape on a fast path when the text it is given holds enough bytes
// from the token's start (4 or 5, 34, 12), and on a resumable path otherwise; a right
// token reads alike on both, but a wrong one fails at another byte, or for another
// reason. Read whole, a document takes the fast path for all but the tokens near its
// end. So while a token is not yet known right and those bytes have not all been read,
// the text waits from the token on, and the parser meets it as in the joined text.
class tokenEdge {
 public:
  // Reads `text`, which begins at offset `at` of the document.
  void push(std::string_view text, size_t at) {
    for (size_t i = 0; i < text.size() && wrongAt_ == kNone; ++i) {
      // Most of a description is the text of strings, where only '"' and '\\' count.
      if (inString_ && escape_ == Escape::kNone) {
        while (i < text.size() && text[i] != '"' && text[i] != '\\') ++i;
        if (i == text.size()) break;
      }
      byte(text[i], at + i);
    }
  }

  // Where the text read so far, `read` bytes, may end for the parser: before the token
  // being read, or the wrong one, until the parser can be given all it needs of it. Past
  // that, a cut changes nothing (the fast paths read no further), so at most a few bytes
  // ever wait.
  size_t cut(size_t read) const {
    const bool isWrong = wrongAt_ != kNone;
    const size_t at = isWrong ? wrongAt_ : tokenAt_;
    return at != kNone && read < at + (isWrong ? wrongNeed_ : need_) ? at : read;
  }

 private:
  static constexpr size_t kNone = static_cast<size_t>(-1);
  static constexpr size_t kEscapeNeed = 12;  // "\uD83D\uDE00"
  static constexpr size_t kNumberNeed = 34;  // "-", 16 digits, ".", 16 digits

  enum class Run { kNone, kLiteral, kNumber };
  // Where a number stands: after its sign, its leading zero, integer digits, the point,
  // fraction digits, the "e", the exponent's sign, exponent digits.
  enum class Num { kSign, kZero, kInt, kPoint, kFrac, kE, kExpSign, kExp };
  enum class Escape { kNone, kLetter, kHex, kPairBackslash, kPairU };

  void byte(char c, size_t at) {
    if (inString_) {
      stringByte(c, at);
      return;
    }
    const bool delimiter = c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',' ||
                           c == ':' || c == '{' || c == '}' || c == '[' || c == ']' || c == '"';
    if (run_ != Run::kNone) {
      if (!delimiter) {
        if (!runByte(c)) wrong(tokenAt_, need_);
        return;
      }
      if (!runComplete()) {
        wrong(tokenAt_, need_);
        return;
      }
      run_ = Run::kNone;
      tokenAt_ = kNone;
    }
    if (c == '"') {
      inString_ = true;
    } else if (!delimiter) {
      startRun(c, at);
    }
  }

  void wrong(size_t at, size_t need) {
    wrongAt_ = at;
    wrongNeed_ = need;
  }

  void startRun(char c, size_t at) {
    tokenAt_ = at;
    if (c == 'n' || c == 't' || c == 'f') {
      run_ = Run::kLiteral;
      literal_ = c == 'n' ? "null" : c == 't' ? "true" : "false";
      matched_ = 1;
      need_ = literal_.size();
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      run_ = Run::kNumber;
      num_ = c == '-' ? Num::kSign : c == '0' ? Num::kZero : Num::kInt;
      need_ = kNumberNeed;
    } else {
      wrong(at, 1);  // no value begins so: the parser stops at this byte, whatever follows
    }
  }

  // Whether the run can still be a right token with `c`.
  bool runByte(char c) {
    if (run_ == Run::kLiteral) return matched_ < literal_.size() && literal_[matched_++] == c;
    const bool digit = c >= '0' && c <= '9';
    const bool e = c == 'e' || c == 'E';
    switch (num_) {
      case Num::kSign:
        num_ = c == '0' ? Num::kZero : Num::kInt;
        return digit;
      case Num::kZero:
      case Num::kInt:
        if (digit) return num_ == Num::kInt;
        if (c == '.') {
          num_ = Num::kPoint;
          return true;
        }
        num_ = Num::kE;
        return e;
      case Num::kPoint:
        num_ = Num::kFrac;
        return digit;
      case Num::kFrac:
        if (digit) return true;
        num_ = Num::kE;
        return e;
      case Num::kE:
        num_ = digit ? Num::kExp : Num::kExpSign;
        return digit || c == '+' || c == '-';
      case Num::kExpSign:
      case Num::kExp:
        num_ = Num::kExp;
        return digit;
    }
    return false;
  }

  bool runComplete() const {
    if (run_ == Run::kLiteral) return matched_ == literal_.size();
    return num_ == Num::kZero || num_ == Num::kInt || num_ == Num::kFrac || num_ == Num::kExp;
  }

  void stringByte(char c, size_t at) {
    switch (escape_) {
      case Escape::kNone:
        if (c == '\\') {
          tokenAt_ = at;
          need_ = kEscapeNeed;
          escape_ = Escape::kLetter;
        } else if (c == '"') {
          inString_ = false;
        }
        return;
      case Escape::kLetter:
        if (c == 'u') {
          startHex(false);
        } else if (std::string_view("\"\\/bfnrt").find(c) != std::string_view::npos) {
          endEscape();
        } else {
          wrong(tokenAt_, kEscapeNeed);
        }
        return;
      case Escape::kHex: {
        const int h = hexValue(c);
        if (h < 0) return wrong(tokenAt_, kEscapeNeed);
        code_ = code_ * 16 + static_cast<unsigned>(h);
        if (--hexLeft_ > 0) return;
        const bool high = code_ >= 0xD800 && code_ <= 0xDBFF;
        const bool low = code_ >= 0xDC00 && code_ <= 0xDFFF;
        if (!second_ && high) {
          escape_ = Escape::kPairBackslash;
        } else if (second_ != low) {
          wrong(tokenAt_, kEscapeNeed);  // a lone surrogate, or a pair's second that is none
        } else {
          endEscape();
        }
        return;
      }
      case Escape::kPairBackslash:
        if (c != '\\') return wrong(tokenAt_, kEscapeNeed);
        escape_ = Escape::kPairU;
        return;
      case Escape::kPairU:
        if (c != 'u') return wrong(tokenAt_, kEscapeNeed);
        startHex(true);
        return;
    }
  }

  void startHex(bool second) {
    escape_ = Escape::kHex;
    hexLeft_ = 4;
    code_ = 0;
    second_ = second;
  }

  void endEscape() {
    escape_ = Escape::kNone;
    tokenAt_ = kNone;
  }

  static int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  bool inString_ = false;
  size_t tokenAt_ = kNone;  // where the token being read began; kNone between tokens
  size_t wrongAt_ = kNone;  // where the first wrong token began
  size_t wrongNeed_ = 0;    // the bytes from wrongAt_ on that the parser must be given at once
  Run run_ = Run::kNone;
  std::string_view literal_;
  size_t matched_ = 0;
  size_t need_ = 0;
  Num num_ = Num::kSign;
  Escape escape_ = Escape::kNone;
  int hexLeft_ = 0;
  unsigned code_ = 0;
  bool second_ = false;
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
  tokenEdge edge;
  size_t read = 0;      // bytes given to Read
  size_t given = 0;     // bytes given to the parser
  std::string waiting;  // the bytes read but not yet given: the start of a token
  size_t stopAt = 0;    // where the document ended before its last byte, or failed
  bool extra = false;   // something other than white space follows the document
  json::error_code ec;

  static json::parse_options options() {
    json::parse_options po;
    po.max_depth = 1000;  // as the decoder of whole documents
    po.allow_invalid_utf8 = true;
    return po;
  }
  State() : parser(options()) {}

  void give(std::string_view text) {
    if (ec || extra || text.empty()) return;
    const size_t n = parser.write_some(true, text.data(), text.size(), ec);
    if (ec) {
      stopAt = given + n;
    } else if (n < text.size()) {
      // The parser would take what follows for a new document.
      extra = true;
      stopAt = given + n;
    }
    given += text.size();
  }
};

OutlineParser::OutlineParser() : s_(std::make_unique<State>()) {}
OutlineParser::~OutlineParser() = default;

void OutlineParser::Read(std::string_view piece) {
  State& s = *s_;
  if (s.ec || s.extra) return;
  const size_t start = s.read;  // the offset of the piece in the document
  s.edge.push(piece, start);
  s.read += piece.size();
  const size_t cut = s.edge.cut(s.read);
  if (cut <= start) {
    s.waiting.append(piece);
    return;
  }
  const std::string_view now = piece.substr(0, cut - start);
  if (s.waiting.empty()) {
    s.give(now);
  } else {
    s.waiting.append(now);
    s.give(s.waiting);
  }
  s.waiting.assign(piece.substr(cut - start));
}

utilz::Result<Outline> OutlineParser::Finish() {
  auto fail = [](utilz::Error e) {
    return utilz::Fail(utilz::Error::Wrap("parsing the specification", std::move(e)));
  };
  State& s = *s_;
  s.give(s.waiting);
  s.waiting.clear();
  if (!s.ec && !s.extra) {
    s.parser.write_some(false, nullptr, 0, s.ec);
    s.stopAt = s.given;  // what is missing would have come at the end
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
