/*
 * Checks a JSON value against a schema of the API description and turns each violation into an
 * errors[] item. Walker descends through schema and value together, passing each schema node
 * through schemas.Resolve first, and appends a Violation with a dotted, indexed path to its out
 * list. allOf parts are merged into an object schema that the walker keeps in a deque, and oneOf
 * branches are each tried in a separate Walker. Explain then picks a reason code for each
 * violation by fitting its field words and a kind-specific ending against the operation's codes,
 * falling back to two generic codes. StripReadOnly is a separate pass that copies a value without
 * its readOnly members.
 */
#include "sandbox/validate.h"

#include <cmath>
#include <deque>
#include <optional>

#include "utilz/json.h"
#include "utilz/times.h"

namespace sandbox {
namespace {

// Any JSON number as a double; a non-number gives 0, so every caller checks isNumber first.
double number(const json::value& v) {
  if (v.is_int64()) return static_cast<double>(v.get_int64());
  if (v.is_uint64()) return static_cast<double>(v.get_uint64());
  if (v.is_double()) return v.get_double();
  return 0;
}

bool isNumber(const json::value& v) {
  return v.is_int64() || v.is_uint64() || v.is_double();
}

// A double with no fraction counts as an integer, so 2.0 passes "integer" while 1.5 does not; NaN
// and infinities are excluded before the floor comparison.
bool isInteger(const json::value& v) {
  if (v.is_int64() || v.is_uint64()) return true;
  return v.is_double() && std::isfinite(v.get_double()) &&
         v.get_double() == std::floor(v.get_double());
}

// Whole bounds come back as int64, so params read 128 rather than 128.0; every whole double below
// 9e15 converts to int64 exactly.
json::value wholeNumber(double d) {
  if (d == std::floor(d) && std::fabs(d) < 9e15) return static_cast<int64_t>(d);
  return d;
}

// A type name not listed here accepts any value.
bool typeMatches(std::string_view type, const json::value& v) {
  if (type == "object") return v.is_object();
  if (type == "array") return v.is_array();
  if (type == "string") return v.is_string();
  if (type == "boolean") return v.is_bool();
  if (type == "integer") return isInteger(v);
  if (type == "number") return isNumber(v);
  return true;
}

// Requires exactly one '@' with text on both sides, no whitespace, and a dot after the '@'; "b@"
// fails because nothing follows the '@'.
bool validEmail(std::string_view s) {
  const size_t at = s.find('@');
  return at != std::string_view::npos && at > 0 && at + 1 < s.size() &&
         s.find('@', at + 1) == std::string_view::npos &&
         s.find_first_of(" \t\r\n") == std::string_view::npos &&
         s.substr(at + 1).find('.') != std::string_view::npos;
}

bool validURI(std::string_view s) {
  const size_t sep = s.find("://");
  return sep != std::string_view::npos && sep > 0 && sep + 3 < s.size() &&
         s.find_first_of(" \t\r\n") == std::string_view::npos;
}

// A string with a colon is taken as IPv6, and only its characters are checked; otherwise it needs
// exactly four dot-separated parts, so "1.2.3" fails.
bool validIP(std::string_view s) {
  if (s.empty()) return false;
  if (s.find(':') != std::string_view::npos) {
    return s.find_first_not_of("0123456789abcdefABCDEF:.") == std::string_view::npos;
  }
  int parts = 0;
  while (true) {
    const size_t dot = s.find('.');
    const std::string_view part = s.substr(0, dot);
    // Each part must be one to three digits and at most 255; an empty part catches "1..2.3" and a
    // trailing dot, and the three-digit limit keeps stoi far from overflow.
    if (part.empty() || part.size() > 3 ||
        part.find_first_not_of("0123456789") != std::string_view::npos ||
        std::stoi(std::string(part)) > 255) {
      return false;
    }
    ++parts;
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  return parts == 4;
}

// A format not listed here, including an empty one, is accepted.
bool formatMatches(std::string_view format, std::string_view s) {
  if (format == "date-time") return utilz::ParseRFC3339(s).has_value();
  if (format == "email") return validEmail(s);
  if (format == "uri") return validURI(s);
  if (format == "ip") return validIP(s);
  return true;
}

// The patterns of the API description are anchored runs of literals and character
// classes with counts ("^#[0-9a-fA-F]{6}$"); this matches that much of ECMAScript
// regular expressions by backtracking, and answers nullopt for anything more, which
// then checks nothing.
class Pattern {
 public:
  // Without '^' every start offset is tried, the end of the string included, so the pattern may
  // match anywhere; with '^' only offset 0 is tried.
  static std::optional<bool> Match(std::string_view pattern, std::string_view s) {
    Pattern p;
    if (!p.parse(pattern)) return std::nullopt;
    if (!p.anchoredStart_) {
      for (size_t start = 0; start <= s.size(); ++start) {
        if (p.match(0, s, start)) return true;
      }
      return false;
    }
    return p.match(0, s, 0);
  }

 private:
  // One element of the pattern, repeated between min and max times; SIZE_MAX means no upper count.
  struct Atom {
    std::vector<std::pair<unsigned char, unsigned char>> ranges;  // empty: any character
    bool negated = false;
    size_t min = 1, max = 1;
  };

  // Returns false for syntax outside the supported subset: groups, alternation, a stray quantifier
  // or anchor, an unclosed class or unreadable counts.
  bool parse(std::string_view p) {
    if (!p.empty() && p.front() == '^') {
      anchoredStart_ = true;
      p.remove_prefix(1);
    }
    // A final "\$" is an escaped dollar, not an anchor, so it stays in the pattern.
    if (!p.empty() && p.back() == '$' && (p.size() < 2 || p[p.size() - 2] != '\\')) {
      anchoredEnd_ = true;
      p.remove_suffix(1);
    }
    while (!p.empty()) {
      Atom a;
      const char c = p.front();
      p.remove_prefix(1);
      if (c == '[') {
        if (!p.empty() && p.front() == '^') {
          a.negated = true;
          p.remove_prefix(1);
        }
        while (!p.empty() && p.front() != ']') {
          const auto lo = static_cast<unsigned char>(p.front());
          p.remove_prefix(1);
          unsigned char hi = lo;
          // "a-z" becomes one range; a '-' right before ']' is read as a literal.
          if (p.size() >= 2 && p.front() == '-' && p[1] != ']') {
            hi = static_cast<unsigned char>(p[1]);
            p.remove_prefix(2);
          }
          a.ranges.emplace_back(lo, hi);
        }
        if (p.empty()) return false;
        p.remove_prefix(1);
      } else if (c == '.') {
        // With no ranges, fits finds nothing, and the negation then accepts every byte.
        a.negated = true;  // no range excluded: any character
      } else if (c == '\\' && !p.empty() && p.front() == 'd') {
        a.ranges.emplace_back('0', '9');
        p.remove_prefix(1);
      } else if (c == '\\' && !p.empty()) {
        a.ranges.emplace_back(static_cast<unsigned char>(p.front()),
                              static_cast<unsigned char>(p.front()));
        p.remove_prefix(1);
      } else if (std::string_view("()|*+?{}$^").find(c) != std::string_view::npos) {
        return false;
      } else {
        a.ranges.emplace_back(static_cast<unsigned char>(c), static_cast<unsigned char>(c));
      }
      if (!p.empty() && (p.front() == '*' || p.front() == '+' || p.front() == '?')) {
        a.min = p.front() == '+' ? 1 : 0;
        a.max = p.front() == '?' ? 1 : SIZE_MAX;
        p.remove_prefix(1);
      } else if (!p.empty() && p.front() == '{') {
        const size_t close = p.find('}');
        if (close == std::string_view::npos) return false;
        const std::string counts(p.substr(1, close - 1));
        const size_t comma = counts.find(',');
        try {
          a.min = std::stoul(counts.substr(0, comma));
          a.max = comma == std::string::npos   ? a.min
                  : comma + 1 == counts.size() ? SIZE_MAX
                                               : std::stoul(counts.substr(comma + 1));
        } catch (const std::exception&) {
          return false;
        }
        p.remove_prefix(close + 1);
      }
      atoms_.push_back(std::move(a));
    }
    return true;
  }

  // A byte fits when it lies in any range, inverted for a negated class; matching is per byte, so
  // a multibyte character is several atoms' worth of input.
  static bool fits(const Atom& a, unsigned char c) {
    bool in = false;
    for (const auto& [lo, hi] : a.ranges) in = in || (c >= lo && c <= hi);
    return in != a.negated;
  }

  // Greedy with backtracking: takes as many bytes as the atom allows, then gives them back one at
  // a time until the rest matches. For "^#[0-9a-fA-F]{6}$" on "#1f6feb0" the class takes six
  // bytes, the end anchor fails at 7 of 8, and fewer than six is below min, so it fails.
  bool match(size_t atom, std::string_view s, size_t at) const {
    if (atom == atoms_.size()) return !anchoredEnd_ || at == s.size();
    const Atom& a = atoms_[atom];
    size_t n = 0;
    while (n < a.max && at + n < s.size() && fits(a, static_cast<unsigned char>(s[at + n]))) ++n;
    for (;; --n) {
      if (n >= a.min && match(atom + 1, s, at + n)) return true;
      if (n == 0) return false;
    }
  }

  std::vector<Atom> atoms_;
  bool anchoredStart_ = false, anchoredEnd_ = false;
};

// Counts UTF-8 characters by skipping continuation bytes (10xxxxxx): "é" is two bytes but one
// character, which is what minLength and maxLength compare.
size_t countRunes(std::string_view s) {
  size_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// Each instance serves one walk; oneOfBranch builds fresh ones for its trials so their results can
// be compared before any reach out.
class Walker {
 public:
  Walker(const Schemas& schemas, ValidateOptions opts) : schemas_(schemas), opts_(opts) {}

  std::vector<Violation> out;

  void walk(const json::object& node, const json::value& v, const std::string& path, int depth) {
    // Anything below this depth is accepted unchecked, which also ends recursion through a schema
    // that refers to itself.
    if (depth > 32) return;  // the description has no schema nested this deep
    const json::object& s = schemas_.Resolve(node);
    // allOf replaces the node: the merged schema is walked instead, so other keywords beside allOf
    // in the same node are not applied.
    if (const json::value* all = s.if_contains("allOf"); all && all->is_array()) {
      walk(merged(all->get_array()), v, path, depth + 1);
      return;
    }
    // Null is settled before oneOf and type, so a nullable schema accepts null whatever its type,
    // and any other null is a Type violation.
    if (v.is_null()) {
      const json::value* nullable = s.if_contains("nullable");
      if (!(nullable && nullable->is_bool() && nullable->get_bool())) add(Violation::Type, path, v);
      return;
    }
    if (const json::value* oneOf = s.if_contains("oneOf"); oneOf && oneOf->is_array()) {
      oneOfBranch(oneOf->get_array(), v, path, depth);
      return;
    }
    // A type mismatch ends the checks of this node, so bounds, format, pattern and members are
    // never tested on a value of the wrong kind.
    if (!typeMatches(StringMember(s, "type"), v)) {
      add(Violation::Type, path, v);
      return;
    }
    // Options are compared as JSON values, so the string "1" does not equal the number 1.
    if (const json::value* e = s.if_contains("enum"); e && e->is_array()) {
      bool found = false;
      for (const auto& option : e->get_array()) found = found || option == v;
      if (!found) {
        add(Violation::Enum, path, v);
        return;
      }
    }
    if (v.is_string()) {
      const std::string_view str = v.get_string();
      const auto runes = static_cast<double>(countRunes(str));
      bound(s, "maxLength", runes, Violation::MaxLength, path, v, true);
      bound(s, "minLength", runes, Violation::MinLength, path, v, false);
      if (!formatMatches(StringMember(s, "format"), str)) add(Violation::Format, path, v);
      if (std::string_view p = StringMember(s, "pattern"); !p.empty()) {
        // An unparsable pattern gives nullopt, which is not equal to false, so it reports nothing.
        if (Pattern::Match(p, str) == false) add(Violation::Pattern, path, v);
      }
    } else if (isNumber(v)) {
      bound(s, "minimum", number(v), Violation::Minimum, path, v, false);
      bound(s, "maximum", number(v), Violation::Maximum, path, v, true);
    } else if (v.is_array()) {
      const auto& a = v.get_array();
      const auto n = static_cast<double>(a.size());
      bound(s, "minItems", n, Violation::MinItems, path, v, false);
      bound(s, "maxItems", n, Violation::MaxItems, path, v, true);
      // Items are checked only when the schema has an items object, each under its index, as in
      // "auth.methods[1]".
      if (const json::object* items = ObjectMember(s, "items")) {
        for (size_t i = 0; i < a.size(); ++i) {
          walk(*items, a[i], path + "[" + std::to_string(i) + "]", depth + 1);
        }
      }
    } else if (v.is_object()) {
      members(s, v.get_object(), path, depth);
    }
  }

 private:
  void add(Violation::Kind kind, const std::string& path, const json::value& v) {
    out.push_back({kind, path, v, nullptr, nullptr});
  }

  // A violation when `have` lies beyond the schema's bound `key`: above it when `upper`,
  // below it otherwise. It carries both bounds of the pair `key` belongs to.
  void bound(const json::object& s, std::string_view key, double have, Violation::Kind kind,
             const std::string& path, const json::value& v, bool upper) {
    const json::value* b = s.if_contains(key);
    if (!b || !isNumber(*b)) return;
    const double limit = number(*b);
    // The bound itself is allowed: with maxLength 128 a length of 128 passes and 129 fails.
    if (!(upper ? have > limit : have < limit)) return;
    // minimum and maximum is the default pair; Length and Items keys pick their own, so
    // maxSessions of 1001 carries min 0 and max 1000.
    std::string_view lo = "minimum", hi = "maximum";
    if (key.ends_with("Length")) lo = "minLength", hi = "maxLength";
    if (key.ends_with("Items")) lo = "minItems", hi = "maxItems";
    auto boundOf = [&](std::string_view k) -> json::value {
      const json::value* x = s.if_contains(k);
      return x && isNumber(*x) ? wholeNumber(number(*x)) : json::value(nullptr);
    };
    out.push_back({kind, path, v, boundOf(lo), boundOf(hi)});
  }

  // The parts of an allOf as one object schema: their members and their required lists
  // together. The walker keeps it, since nothing that leaves the walker points into it.
  const json::object& merged(const json::array& parts) {
    // Later parts overwrite properties of the same name from earlier ones; required lists are
    // joined, duplicates included.
    json::object props;
    json::array required;
    for (const auto& part : parts) {
      if (!part.is_object()) continue;
      const json::object& p = schemas_.Resolve(part.get_object());
      if (const json::object* pp = ObjectMember(p, "properties")) {
        for (const auto& [k, v] : *pp) props[k] = v;
      }
      if (const json::value* r = p.if_contains("required"); r && r->is_array()) {
        for (const auto& name : r->get_array()) required.push_back(name);
      }
    }
    json::object m;
    m["type"] = "object";
    m["properties"] = std::move(props);
    m["required"] = std::move(required);
    // merged_ is a deque, so this reference stays valid while nested allOf nodes push further
    // merged schemas during the same walk.
    merged_.push_back(std::move(m));
    return merged_.back();
  }

  // The members of an object value: required ones present, unknown ones refused unless
  // the schema admits more, each known one checked.
  void members(const json::object& s, const json::object& o, const std::string& path, int depth) {
    const json::object* props = ObjectMember(s, "properties");
    // In a merge patch missing required members are not reported.
    if (!opts_.partial) {
      if (const json::value* req = s.if_contains("required"); req && req->is_array()) {
        for (const auto& name : req->get_array()) {
          if (!name.is_string()) continue;
          const json::object* prop = props ? ObjectMember(*props, name.get_string()) : nullptr;
          // A required member marked readOnly is not expected in a request, so its absence is no
          // violation.
          if (prop && readOnly(*prop)) continue;
          if (!o.contains(name.get_string())) {
            add(Violation::Required, join(path, name.get_string()), nullptr);
          }
        }
      }
    }
    const json::value* extra = s.if_contains("additionalProperties");
    // Unknown members are allowed when the schema lists no properties or sets additionalProperties
    // to true; an additionalProperties schema instead checks each of them.
    const bool open = !props || (extra && extra->is_bool() && extra->get_bool());
    for (const auto& [key, member] : o) {
      const json::object* prop = props ? ObjectMember(*props, key) : nullptr;
      const std::string at = join(path, key);
      if (prop) {
        if (readOnly(*prop)) continue;
        // In a merge patch null removes a known member, so it is not checked against that member's
        // schema.
        if (member.is_null() && opts_.partial) continue;
        walk(*prop, member, at, depth + 1);
      } else if (extra && extra->is_object()) {
        walk(extra->get_object(), member, at, depth + 1);
      } else if (!open) {
        add(Violation::Unknown, at, member);
      }
    }
  }

  bool readOnly(const json::object& prop) const {
    const json::value* ro = prop.if_contains("readOnly");
    // readOnly is looked for on the property node first, then on the schema it resolves to, so
    // either placement counts.
    if (!ro) ro = schemas_.Resolve(prop).if_contains("readOnly");
    return ro && ro->is_bool() && ro->get_bool();
  }

  static std::string join(const std::string& path, std::string_view key) {
    return path.empty() ? std::string(key) : path + "." + std::string(key);
  }

  // The branch that fits: one without violations if there is one; otherwise the one with
  // the fewest, whose violations are the ones reported.
  void oneOfBranch(const json::array& branches, const json::value& v, const std::string& path,
                   int depth) {
    std::optional<std::vector<Violation>> best;
    for (const auto& branch : branches) {
      if (!branch.is_object()) continue;
      // Each trial walker has its own output and merged schemas, so a failing branch leaves
      // nothing in this walker's out.
      Walker trial(schemas_, opts_);
      trial.walk(branch.get_object(), v, path, depth + 1);
      if (trial.out.empty()) return;
      // Ties keep the earlier branch; if no branch is an object, nothing is reported.
      if (!best || trial.out.size() < best->size()) best = std::move(trial.out);
    }
    if (best) {
      for (auto& b : *best) out.push_back(std::move(b));
    }
  }

  const Schemas& schemas_;
  ValidateOptions opts_;
  std::deque<json::object> merged_;
};

// The field path as model codes spell it: "mounts[2].mountPoint" is mounts, mountPoint.
std::vector<std::string> fieldWords(std::string_view path) {
  std::vector<std::string> words;
  std::string cur;
  bool inIndex = false;
  for (char c : path) {
    // The order of these tests matters: '[' is set before and ']' cleared after the append, so
    // neither bracket nor the index enters a word.
    if (c == '[') inIndex = true;
    if (!inIndex && c != '.') cur += c;
    if (c == ']') inIndex = false;
    if (c == '.' && !cur.empty()) {
      words.push_back(cur);
      cur.clear();
    }
  }
  if (!cur.empty()) words.push_back(cur);
  return words;
}

// The last words of the model codes that fit a violation, best first.
std::vector<std::string_view> endingsOf(const Violation& v) {
  switch (v.kind) {
    case Violation::Required:
      return {"required"};
    case Violation::MaxLength:
      return {"tooLong", "invalid"};
    case Violation::MinLength:
      return {"tooShort", "invalid"};
    case Violation::Minimum:
      // A minimum of 0 is broken only by a negative number, so a "negative" code is preferred when
      // the operation lists one.
      if (v.min.is_number() && v.min.to_number<double>() == 0) {
        return {"negative", "outOfRange"};
      }
      return {"outOfRange"};
    case Violation::Maximum:
      return {"outOfRange"};
    case Violation::MinItems:
      return {"empty"};
    case Violation::Enum:
      return {"unknown", "unsupported", "invalid"};
    case Violation::Format:
    case Violation::Pattern:
    case Violation::Type:
      return {"invalid"};
    // Unknown is named by Explain before this is asked, and MaxItems, with no ending here, falls
    // to the generic code.
    default:
      return {};
  }
}

// The operation's model code for this field and ending: "model.user.name.tooLong" for a
// name that is too long. The word after "model." names the object; the field's words
// (without list indexes) must follow it right up to the ending.
std::string specificCode(const Violation& v, const std::vector<std::string>& codes) {
  const std::vector<std::string> words = fieldWords(v.path);
  // A violation at the root has no field words and so no model code.
  if (words.empty()) return "";
  std::string field;
  for (const auto& w : words) field += "." + w;
  for (std::string_view ending : endingsOf(v)) {
    const std::string tail = field + "." + std::string(ending);
    for (const auto& code : codes) {
      // For limits.maxSessions with ending outOfRange the tail is
      // ".limits.maxSessions.outOfRange"; "model.user.limits.maxSessions.outOfRange" leaves
      // "user", one word, so it fits, while a prefix like "a.b" would not. Endings are tried
      // first, so an earlier ending beats an earlier code.
      if (!code.starts_with("model.") || !code.ends_with(tail)) continue;
      // This keeps the object part's length from going below zero.
      if (code.size() < 6 + tail.size()) continue;
      const std::string_view object =
          std::string_view(code).substr(6, code.size() - 6 - tail.size());
      if (!object.empty() && object.find('.') == std::string_view::npos) return code;
    }
  }
  return "";
}

// Strings appear bare, anything else as compact JSON: -1 becomes "-1".
std::string valueText(const json::value& v) {
  if (v.is_string()) return std::string(v.get_string());
  return utilz::WriteJSON(v, {.sortKeys = false});
}

}  // namespace

std::vector<Violation> Validate(const Schemas& schemas, const json::object& schema,
                                const json::value& v, ValidateOptions opts) {
  Walker w(schemas, opts);
  // The root path is empty, so top-level members appear as plain names such as "name".
  w.walk(schema, v, "", 0);
  return std::move(w.out);
}

std::vector<FieldIssue> Explain(const std::vector<Violation>& violations,
                                const std::vector<std::string>& codes) {
  std::vector<FieldIssue> out;
  for (const auto& v : violations) {
    FieldIssue f;
    f.data = v.path;
    if (v.kind == Violation::Unknown) {
      f.code = "webrest.request.fieldUnknown";
      f.params["field"] = v.path;
    } else if (f.code = specificCode(v, codes); f.code.empty()) {
      f.code = "webrest.request.parameterInvalid";
      f.params["name"] = v.path;
      // A missing member has a null value, so it is shown as "(missing)" rather than null.
      f.params["value"] = v.kind == Violation::Required ? "(missing)" : valueText(v.value);
    } else if (const ReasonCode* rc = FindReason(f.code)) {
      // A model code's parameters are the bounds it names and, under any other name,
      // the value that broke it.
      for (const auto& p : rc->params) {
        if (p == "min") {
          f.params[p] = v.min;
        } else if (p == "max") {
          f.params[p] = v.max;
        } else {
          f.params[p] = valueText(v.value);
        }
      }
    }
    out.push_back(std::move(f));
  }
  return out;
}

json::value StripReadOnly(const Schemas& schemas, const json::object& schema,
                          const json::value& v) {
  const json::object& s = schemas.Resolve(schema);
  if (v.is_array()) {
    const json::object* items = ObjectMember(s, "items");
    if (!items) return v;
    json::array a;
    for (const auto& e : v.get_array()) a.push_back(StripReadOnly(schemas, *items, e));
    return a;
  }
  if (!v.is_object()) return v;
  const json::object* props = ObjectMember(s, "properties");
  if (!props) return v;
  json::object o;
  for (const auto& [key, member] : v.get_object()) {
    const json::object* prop = ObjectMember(*props, key);
    // Members the schema does not list are kept as given; arrays without items and objects without
    // properties come back unchanged.
    if (!prop) {
      o[key] = member;
      continue;
    }
    const json::value* ro = prop->if_contains("readOnly");
    if (!ro) ro = schemas.Resolve(*prop).if_contains("readOnly");
    if (ro && ro->is_bool() && ro->get_bool()) continue;
    o[key] = StripReadOnly(schemas, *prop, member);
  }
  return o;
}

}  // namespace sandbox
