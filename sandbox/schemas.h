// Reading the component schemas of an API description: references followed by name,
// as the validator, the sample maker and the route table need them.
//
// Holds pointers into the Document, which must outlive it; read-only after
// construction, so any thread may use it.
#pragma once

#include <boost/json.hpp>
#include <string>
#include <string_view>
#include <unordered_map>

#include "spec/spec.h"

namespace sandbox {

namespace json = boost::json;

class Schemas {
 public:
  explicit Schemas(const spec::Document& doc);

  // The component schema `name` as written (references not followed), or nullptr.
  const json::object* Named(std::string_view name) const;
  // `node` with its $ref followed, repeatedly; `node` itself when it has none, and an
  // empty schema for a reference to nothing.
  const json::object& Resolve(const json::object& node) const;
  // The component name that `node` refers to; empty without a $ref.
  static std::string_view RefName(const json::object& node);
  // The name the schema carries as an object kind (x-brimvale-object), or the component
  // name in lower case; empty for an inline schema.
  std::string ObjectType(const json::object& node) const;

 private:
  std::unordered_map<std::string_view, const json::object*> byName_;
};

// The string member `key` of `o`, or "" when it is missing or not a string.
std::string_view StringMember(const json::object& o, std::string_view key);
// The object member `key` of `o`, or nullptr.
const json::object* ObjectMember(const json::object& o, std::string_view key);

}  // namespace sandbox
