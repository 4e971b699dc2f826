/*
 * Indexes the component schemas of a Document by name and follows "$ref" chains through that
 * index. Every pointer it holds, and each name key, points into the Document.
 */
#include "sandbox/schemas.h"

#include "utilz/text.h"

namespace sandbox {

std::string_view StringMember(const json::object& o, std::string_view key) {
  const json::value* v = o.if_contains(key);
  return v && v->is_string() ? std::string_view(v->get_string()) : std::string_view();
}

const json::object* ObjectMember(const json::object& o, std::string_view key) {
  const json::value* v = o.if_contains(key);
  return v && v->is_object() ? &v->get_object() : nullptr;
}

// A document without components.schemas leaves the index empty, so every reference then resolves
// to the empty schema.
Schemas::Schemas(const spec::Document& doc) {
  if (!doc.Raw().is_object()) return;
  const json::object* components = ObjectMember(doc.Raw().get_object(), "components");
  const json::object* schemas = components ? ObjectMember(*components, "schemas") : nullptr;
  if (!schemas) return;
  for (const auto& [name, node] : *schemas) {
    if (node.is_object()) byName_.emplace(std::string_view(name), &node.get_object());
  }
}

const json::object* Schemas::Named(std::string_view name) const {
  auto it = byName_.find(name);
  return it == byName_.end() ? nullptr : it->second;
}

// Only the local components prefix is stripped; any other reference comes back whole, is then not
// found by Named, and so resolves to the empty schema.
std::string_view Schemas::RefName(const json::object& node) {
  constexpr std::string_view prefix = "#/components/schemas/";
  std::string_view ref = StringMember(node, "$ref");
  if (ref.starts_with(prefix)) ref.remove_prefix(prefix.size());
  return ref;
}

const json::object& Schemas::Resolve(const json::object& node) const {
  static const json::object empty;
  const json::object* at = &node;
  // A chain of references is short in practice; the bound stops a cycle of them.
  for (int hops = 0; hops < 16; ++hops) {
    std::string_view name = RefName(*at);
    if (name.empty()) return *at;
    const json::object* next = Named(name);
    if (!next) return empty;
    at = next;
  }
  return empty;
}

// The extension member on the resolved schema takes precedence; otherwise only the first letter of
// the component name is lowered, so a reference to UserAuth gives "userAuth".
std::string Schemas::ObjectType(const json::object& node) const {
  std::string_view name = RefName(node);
  const json::object& resolved = Resolve(node);
  std::string_view kind = StringMember(resolved, "x-brimvale-object");
  if (!kind.empty()) return std::string(kind);
  if (name.empty()) return "";
  std::string out(name);
  out[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[0])));
  return out;
}

}  // namespace sandbox
