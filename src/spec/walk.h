// The schema walk behind Document::Schema and Document::Inline: a copy of a schema
// node with every $ref replaced by the component schema it names, keywords that only
// add noise left out, a reference back to an ancestor cut with a marker, and, below a
// depth limit, objects with properties replaced by a one-line summary.
//
// Internal to the spec module. The walk reads the document and writes only the tree it
// returns (in the default storage, never the document's), so any number of walks may
// run at once on one document.
#pragma once

#include <array>
#include <boost/json.hpp>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace spec {

using SchemaIndex = std::unordered_map<std::string_view, const boost::json::object*>;

// Keywords the walk leaves out at every level (besides $ref and every "x-" key).
inline constexpr std::array<std::string_view, 6> droppedKeys = {
    "example", "examples", "nullable", "xml", "discriminator", "externalDocs"};

// The walk of `node` at nesting depth `depth` (only properties add to it). `chain`
// holds the component schemas being expanded on the way here; the walk leaves it as
// it found it. (The name `inline` is taken by the language.)
boost::json::object inlineSchema(const SchemaIndex& schemas, const boost::json::object& node,
                                 int depthLimit, bool dropRequired, std::string_view uriPrefix,
                                 int depth, std::vector<std::string_view>& chain);

// The one-line object that stands for a schema too deep to expand: `description` is
// the node's description member (nullptr when it has none), `name` its schema name
// (empty when it did not come from a reference).
boost::json::object summary(std::string_view name, const boost::json::value* description,
                            const boost::json::object& properties, std::string_view uriPrefix);

}  // namespace spec
