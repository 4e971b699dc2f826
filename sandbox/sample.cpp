/*
 * Builds sample JSON values for schemas of the API description from a seeded splitmix64 stream.
 * Make hands the schema to make, which resolves references through the shared Schemas and descends
 * into allOf, oneOf, arrays and object properties, raising a depth counter so nesting stays small;
 * strings go to makeString, which chooses a form from the format and the member-name hint. Every
 * choice draws from the one state_, so the same seed and the same order of calls give the same
 * values, and any added or reordered draw shifts every value made after it.
 */
#include "sandbox/sample.h"

#include <array>
#include <cmath>

namespace sandbox {
namespace {

constexpr std::array<std::string_view, 16> kWords = {
    "aurora", "birch",   "cedar",   "delta", "ember",  "fjord", "granite", "harbor",
    "iris",   "juniper", "kestrel", "lumen", "meadow", "north", "orchid",  "pine"};

bool contains(std::string_view hay, std::string_view needle) {
  return hay.find(needle) != std::string_view::npos;
}

// Each char is cast to unsigned char before std::tolower, because passing a negative char value is
// undefined behaviour.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::string UTCStamp(utilz::SystemTime t) {
  // to_time_t drops any fraction of a second, so stamps always come out in whole seconds.
  return utilz::Timestamp{.seconds = std::chrono::system_clock::to_time_t(t)}.FormatRFC3339();
}

Sampler::Sampler(const Schemas& schemas, uint64_t seed, utilz::SystemTime now)
    : schemas_(schemas), state_(seed ^ 0x9E3779B97F4A7C15ull), now_(now) {}

uint64_t Sampler::Next() {
  // splitmix64: small, fast and good enough to make sample data look varied.
  uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

std::string Sampler::PastStamp(int maxDaysAgo) {
  // The offset is drawn from zero up to maxDaysAgo days inclusive, counted in seconds; with
  // maxDaysAgo 0 it is Below(1), which yields now exactly but still uses up one draw.
  const auto back = std::chrono::seconds(Below(static_cast<size_t>(maxDaysAgo) * 86400 + 1));
  return UTCStamp(now_ - back);
}

std::string Sampler::Hex(int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // Each digit costs one draw, so Hex(6) moves the stream on by six values.
  for (int i = 0; i < digits; ++i) out += kHex[Next() % 16];
  return out;
}

json::value Sampler::Make(const json::object& schema, std::string_view hint) {
  return make(schema, hint, 0);
}

// `depth` counts array and property levels only; allOf parts and the chosen oneOf branch keep the
// depth of the node that holds them.
json::value Sampler::make(const json::object& node, std::string_view hint, int depth) {
  const json::object& s = schemas_.Resolve(node);
  // The parts are merged into one object, and a member that a later part also writes takes that
  // later part's value; parts whose sample is not an object add nothing.
  if (const json::value* all = s.if_contains("allOf"); all && all->is_array()) {
    json::object merged;
    for (const auto& part : all->get_array()) {
      if (!part.is_object()) continue;
      json::value v = make(part.get_object(), hint, depth);
      if (v.is_object()) {
        for (const auto& [k, m] : v.get_object()) merged[k] = m;
      }
    }
    return merged;
  }
  // One branch is picked at random; an empty oneOf, or one whose first entry is not an object,
  // gives null.
  if (const json::value* oneOf = s.if_contains("oneOf"); oneOf && oneOf->is_array()) {
    const auto& branches = oneOf->get_array();
    if (branches.empty() || !branches[0].is_object()) return nullptr;
    return make(branches[Below(branches.size())].get_object(), hint, depth);
  }
  if (const json::value* e = s.if_contains("enum"); e && e->is_array() && !e->get_array().empty()) {
    // The first option is the usual state ("running", "healthy"); a few vary.
    const auto& options = e->get_array();
    // Three times in four the first option is used; otherwise any option is drawn, which can again
    // be the first.
    return Below(4) == 0 ? options[Below(options.size())] : options[0];
  }
  if (const json::value* d = s.if_contains("default")) return *d;
  const std::string_view type = StringMember(s, "type");
  // For strings the example is not taken here: makeString considers it only after the format-based
  // forms, and objects are always built from their properties.
  if (const json::value* ex = s.if_contains("example");
      ex && type != "object" && type != "string") {
    return *ex;
  }
  if (type == "string") return makeString(s, hint);
  if (type == "integer" || type == "number") {
    double lo = 0, hi = 1000;
    if (const json::value* m = s.if_contains("minimum"); m && m->is_number())
      lo = m->to_number<double>();
    if (const json::value* m = s.if_contains("maximum"); m && m->is_number())
      hi = m->to_number<double>();
    if (hi < lo) hi = lo;
    // The range is capped at 1000 values above the minimum. Example: minimum 1 and maximum 65535
    // give an integer from 1 to 1001.
    const double span = std::min(hi - lo, 1000.0);
    const double v = lo + static_cast<double>(Below(static_cast<size_t>(span) + 1));
    if (type == "integer") return static_cast<int64_t>(v);
    // A number gets a half added while that stays within the maximum: with minimum 0 and maximum
    // 1, a draw of 0 gives 0.5 and a draw of 1 stays 1.
    return v + 0.5 <= hi ? v + 0.5 : v;
  }
  // This is true two times in three.
  if (type == "boolean") return Below(3) != 0;
  if (type == "array") {
    json::array a;
    const json::object* items = ObjectMember(s, "items");
    // One item is made above depth 3 and none deeper. minItems can raise that count, and maxItems
    // is applied last, so it wins when the two disagree.
    size_t n = depth < 3 ? 1 : 0;
    if (const json::value* m = s.if_contains("minItems"); m && m->is_number()) {
      n = std::max(n, static_cast<size_t>(m->to_number<double>()));
    }
    if (const json::value* m = s.if_contains("maxItems"); m && m->is_number()) {
      n = std::min(n, static_cast<size_t>(m->to_number<double>()));
    }
    for (size_t i = 0; items && i < n; ++i) a.push_back(make(*items, hint, depth + 1));
    return a;
  }
  if (type == "object" || s.contains("properties")) {
    json::object o;
    // Past depth 5 an object comes out empty, even when it has required members.
    if (depth > 5) return o;
    const json::object* props = ObjectMember(s, "properties");
    std::vector<std::string_view> required;
    if (const json::value* r = s.if_contains("required"); r && r->is_array()) {
      for (const auto& name : r->get_array()) {
        if (name.is_string()) required.emplace_back(name.get_string());
      }
    }
    if (props) {
      for (const auto& [key, prop] : *props) {
        if (!prop.is_object()) continue;
        const bool isRequired = std::find(required.begin(), required.end(), key) != required.end();
        // Below depth 3 every property is filled; deeper down, only the required ones are.
        if (!isRequired && depth > 2) continue;
        // The member name becomes the hint, so a property called email gets an address.
        o[key] = make(prop.get_object(), key, depth + 1);
      }
    }
    return o;
  }
  return nullptr;
}

json::value Sampler::makeString(const json::object& s, std::string_view hint) {
  const std::string_view format = StringMember(s, "format");
  const std::string h = lower(hint);
  std::string out;
  // The order of the checks matters: a hint can match several rules, and the first match wins.
  // Example: the hint "expiresAt" lowers to "expiresat", which contains "expire", so it gets a
  // future stamp between 30 and 329 days ahead.
  if (format == "date-time") {
    out = contains(h, "expire") || contains(h, "until") || contains(h, "next") ||
                  contains(h, "notafter")
              ? UTCStamp(now_ + std::chrono::hours(24 * (30 + Below(300))))
              : PastStamp(90);
  } else if (format == "email" || contains(h, "email")) {
    out = std::string(kWords[Below(kWords.size())]) + "@example.com";
  } else if (format == "uri" || contains(h, "url")) {
    out = "https://" + std::string(kWords[Below(kWords.size())]) + ".example.com/";
  } else if (contains(h, "network") || h == "allow" || h == "deny" || contains(h, "cidr")) {
    out = "10." + std::to_string(Below(255)) + ".0.0/16";
  } else if (format == "ip" || contains(h, "address")) {
    out = "10.20." + std::to_string(Below(255)) + "." + std::to_string(1 + Below(254));
  } else if (format == "uuid") {
    // This is the layout of a version-4 UUID, with the version digit and the variant digit fixed.
    out = Hex(8) + "-" + Hex(4) + "-4" + Hex(3) + "-a" + Hex(3) + "-" + Hex(12);
  } else if (format == "password") {
    out = "s3cret-" + Hex(8);
  } else if (format == "byte") {
    out = "c2FuZGJveA";
  } else if (const json::value* ex = s.if_contains("example"); ex && ex->is_string()) {
    out = std::string(ex->get_string());
  } else if (contains(h, "color")) {
    out = "#1f6feb";
  } else if (contains(h, "host")) {
    out = std::string(kWords[Below(kWords.size())]) + ".example.com";
  } else if (contains(h, "fingerprint") || contains(h, "sha256")) {
    out = "SHA256:" + Hex(43);
  } else if (h == "id" || h.ends_with("id")) {
    out = std::string(1, h.empty() ? 'x' : h[0]) + "-" + Hex(6);
  } else if (contains(h, "version")) {
    out = "8.10.0";
  } else if (contains(h, "path") || contains(h, "dir")) {
    out = "/srv/brimvale/" + std::string(kWords[Below(kWords.size())]);
  } else if (contains(h, "name") || contains(h, "title") || contains(h, "label")) {
    out = std::string(kWords[Below(kWords.size())]) + "-" + std::to_string(1 + Below(99));
  } else if (contains(h, "description") || contains(h, "message") || contains(h, "note")) {
    out = "Sample " + (h.empty() ? std::string("text") : h) + " of the sandbox console";
  } else {
    out = std::string(kWords[Below(kWords.size())]);
  }
  // maxLength truncates first and minLength then pads with "x", so when the minimum exceeds the
  // maximum the padding wins.
  if (const json::value* m = s.if_contains("maxLength"); m && m->is_number()) {
    const auto max = static_cast<size_t>(m->to_number<double>());
    if (out.size() > max) out.resize(max);
  }
  if (const json::value* m = s.if_contains("minLength"); m && m->is_number()) {
    const auto min = static_cast<size_t>(m->to_number<double>());
    while (out.size() < min) out += "x";
  }
  return json::string(out);
}

}  // namespace sandbox
