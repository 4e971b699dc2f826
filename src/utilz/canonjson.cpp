#include "utilz/canonjson.h"

#include <cmath>

#include "utilz/format.h"
#include "utilz/json.h"

namespace utilz {
namespace {

// The first number JSON cannot spell, if any.
const json::value* unsupported(const json::value& v) {
  switch (v.kind()) {
    case json::kind::double_:
      return std::isfinite(v.get_double()) ? nullptr : &v;
    case json::kind::array:
      for (const auto& e : v.get_array()) {
        if (const auto* bad = unsupported(e)) return bad;
      }
      return nullptr;
    case json::kind::object:
      for (const auto& kv : v.get_object()) {
        if (const auto* bad = unsupported(kv.value())) return bad;
      }
      return nullptr;
    default:
      return nullptr;
  }
}

}  // namespace

Result<std::string> CanonicalJSON(const json::value& v) {
  if (const auto* bad = unsupported(v)) {
    return Fail(Format("json: unsupported value: %s", FormatDouble(bad->get_double())));
  }
  // Our writer already sorts keys, writes numbers in their shortest form whatever their
  // notation (5.0 is written 5) and repairs invalid UTF-8, so one pass is canonical.
  return WriteJSON(v, {.sortKeys = true, .escapeHTML = false, .indent = 0});
}

}  // namespace utilz
