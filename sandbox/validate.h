// Checking a request body against its schema in the API description, and naming each
// violation with a reason code as the console does: the object's own model.* code where
// the operation lists one for that field, webrest.request.fieldUnknown for a member the
// object does not have, webrest.request.parameterInvalid otherwise.
//
// Pure functions over read-only schemas; safe from any thread.
#pragma once

#include <boost/json.hpp>
#include <string>
#include <vector>

#include "sandbox/reasons.h"
#include "sandbox/schemas.h"

namespace sandbox {

namespace json = boost::json;

struct Violation {
  enum Kind {
    Required,
    Type,
    Enum,
    Minimum,
    Maximum,
    MinLength,
    MaxLength,
    MinItems,
    MaxItems,
    Format,
    Pattern,
    Unknown,
  };
  Kind kind = Type;
  std::string path;      // the JSON path below the body: "auth.password", "mounts[2].vfsId"
  json::value value;     // the offending value (null for Required)
  json::value min, max;  // the schema's bounds of the kind broken (minimum and maximum,
                         // minLength and maxLength, ...), null where it has none
};

struct ValidateOptions {
  // A merge patch: required members may be missing, and null removes a member.
  bool partial = false;
};

// Every violation of `schema` by `v`. Members marked readOnly are accepted and not
// checked: the console ignores them in a request.
std::vector<Violation> Validate(const Schemas& schemas, const json::object& schema,
                                const json::value& v, ValidateOptions opts = {});

// The errors[] items for `violations`. `codes` are the reason codes the operation lists;
// a violation takes the model.* code among them whose field and ending fit it.
std::vector<FieldIssue> Explain(const std::vector<Violation>& violations,
                                const std::vector<std::string>& codes);

// `v` without the members that `schema` marks readOnly, at every depth.
json::value StripReadOnly(const Schemas& schemas, const json::object& schema, const json::value& v);

}  // namespace sandbox
