/*
 * Copies a schema node recursively, replacing a string $ref on the node, and those under
 * properties, items, additionalProperties, allOf, oneOf and anyOf, with the component schema it
 * names. inlineSchema carries a chain of the component names being expanded. chainEntry pops the
 * name a call pushed when that call returns, so the chain only ever holds ancestors, and a cycle
 * is cut where a name repeats. Once depth passes a non-negative limit, a node whose properties is
 * an object becomes the one-description object that summary builds.
 */
#include "spec/walk.h"

#include <algorithm>
#include <string>

#include "utilz/text.h"

namespace spec {
namespace {

namespace json = boost::json;

// A reference without this prefix is looked up whole, so "#/definitions/B" yields the marker
// "unknown schema #/definitions/B".
constexpr std::string_view kSchemaRefPrefix = "#/components/schemas/";

// True for every "x-" extension key and for each name in droppedKeys; the match is exact and
// case-sensitive.
bool dropped(std::string_view key) {
  return key.starts_with("x-") ||
         std::find(droppedKeys.begin(), droppedKeys.end(), key) != droppedKeys.end();
}

// Markers for unknown or recursive references and summaries all come out as this two-member
// object.
json::object describedObject(std::string description) {
  json::object o;
  o.emplace("type", "object");
  o.emplace("description", std::move(description));
  return o;
}

// Takes a name off the chain when the expansion of that schema is over, so that
// siblings see only their own ancestors.
class chainEntry {
 public:
  // A null chain, given when the node had no string $ref, makes the destructor do nothing.
  explicit chainEntry(std::vector<std::string_view>* chain) : chain_(chain) {}
  ~chainEntry() {
    if (chain_ != nullptr) chain_->pop_back();
  }
  chainEntry(const chainEntry&) = delete;
  chainEntry& operator=(const chainEntry&) = delete;

 private:
  std::vector<std::string_view>* chain_;
};

}  // namespace

json::object inlineSchema(const SchemaIndex& schemas, const json::object& node, int depthLimit,
                          bool dropRequired, std::string_view uriPrefix, int depth,
                          std::vector<std::string_view>& chain) {
  const json::object* n = &node;
  const json::value* description = node.if_contains("description");
  std::string_view name;
  std::vector<std::string_view>* pushed = nullptr;

  // A $ref that is not a string is ignored here and later left out by the loop, so
  // {"$ref":5,"type":"string"} becomes {"type":"string"}.
  if (const json::value* ref = node.if_contains("$ref"); ref != nullptr && ref->is_string()) {
    name = ref->get_string();
    if (name.starts_with(kSchemaRefPrefix)) name.remove_prefix(kSchemaRefPrefix.size());
    const auto it = schemas.find(name);
    // Neither marker return has pushed a name, so the chain is untouched on these paths.
    if (it == schemas.end()) return describedObject("unknown schema " + std::string(name));
    if (std::find(chain.begin(), chain.end(), name) != chain.end()) {
      return describedObject(std::string(name) + " (recursive, see the schema resource)");
    }
    // From here on, every return, including the summary one, pops this name through popOnReturn.
    chain.push_back(name);
    pushed = &chain;
    // The named schema stands in for the node; only a description of the node's own
    // survives, because it says what this use of the schema means.
    n = it->second;
    // An empty or non-string description beside $ref counts as none, so the schema's own is used.
    // Other keys beside $ref, such as readOnly, are lost because the loop walks the target.
    const bool ownText =
        description != nullptr && description->is_string() && !description->get_string().empty();
    if (!ownText) description = n->if_contains("description");
  }
  const chainEntry popOnReturn(pushed);

  const json::value* properties = n->if_contains("properties");
  // The check comes after resolution, so a summarized reference keeps its name and the description
  // beside it. With limit 0 the start at depth 0 is expanded, and its properties at depth 1 are
  // summarized.
  if (properties != nullptr && properties->is_object() && depthLimit >= 0 && depth > depthLimit) {
    return summary(name, description, properties->get_object(), uriPrefix);
  }

  auto walk = [&](const json::object& child, int childDepth) {
    return inlineSchema(schemas, child, depthLimit, dropRequired, uriPrefix, childDepth, chain);
  };

  json::object out;
  out.reserve(n->size());
  for (const auto& member : *n) {
    const std::string_view key = member.key();
    const json::value& v = member.value();
    // The description is added back after the loop from the chosen source, not copied from n.
    if (key == "$ref" || key == "description" || dropped(key)) continue;
    if (key == "required") {
      if (!dropRequired) out.emplace(key, v);
    } else if (key == "properties") {
      // A properties member that is not an object is dropped entirely, and so is each property
      // value that is not an object, such as true or null.
      if (!v.is_object()) continue;
      json::object props;
      props.reserve(v.get_object().size());
      for (const auto& p : v.get_object()) {
        if (p.value().is_object()) props.emplace(p.key(), walk(p.value().get_object(), depth + 1));
      }
      out.emplace(key, std::move(props));
    } else if (key == "items" || key == "additionalProperties") {
      if (v.is_object()) {
        out.emplace(key, walk(v.get_object(), depth));
      } else {
        out.emplace(key, v);
      }
    } else if (key == "allOf" || key == "oneOf" || key == "anyOf") {
      json::array list;
      if (v.is_array()) {
        for (const auto& e : v.get_array()) {
          if (e.is_object()) list.emplace_back(walk(e.get_object(), depth));
        }
      }
      out.emplace(key, std::move(list));
    } else {
      out.emplace(key, v);
    }
  }
  if (description != nullptr) out.emplace("description", *description);
  return out;
}

json::object summary(std::string_view name, const json::value* description,
                     const json::object& properties, std::string_view uriPrefix) {
  // Sorting string_views compares bytes, so "B" comes before "_", then "a".
  std::vector<std::string_view> fields;
  fields.reserve(properties.size());
  for (const auto& p : properties) fields.push_back(p.key());
  std::sort(fields.begin(), fields.end());

  std::string text;
  const std::string_view trimmed = description != nullptr && description->is_string()
                                       ? utilz::TrimSpace(description->get_string())
                                       : std::string_view();
  // A trimmed description wins over the name, and a full stop is added only when it is missing.
  if (!trimmed.empty()) {
    text += trimmed;
    if (!trimmed.ends_with('.')) text += '.';
    text += ' ';
  } else if (!name.empty()) {
    text += name;
    text += " object. ";
  }
  if (!fields.empty()) {
    text += "Fields: ";
    for (size_t i = 0; i < fields.size(); ++i) {
      if (i > 0) text += ", ";
      text += fields[i];
    }
    text += '.';
  }
  // With a name but no fields, the text has two blanks before the pointer; with only a
  // description, it ends in a blank.
  if (!name.empty() && !uriPrefix.empty()) {
    text += " Full schema: ";
    text += uriPrefix;
    text += name;
    text += '.';
  }
  return describedObject(std::move(text));
}

}  // namespace spec
