// An API description: the console publishes one (the drift check parses it), and the
// pinned copy goes through the same parser and walk. Any bytes either are refused or give
// a Document whose indexes agree with its operations, and whose component schemas and
// operation schemas can all be walked, at every depth limit, to a tree that writes as
// JSON. The outline, which the drift check and start-up read instead of the Document,
// says of the same bytes what the parser says, whole or read in pieces: the same
// failure, or the same version and routes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "check.h"
#include "spec/spec.h"
#include "utilz/json.h"

namespace {

// The size of the trees the walk would build, roughly: every reference counts the whole
// tree of the schema it names. The walk copies a schema once for every path that reaches
// it, so a few schemas that each name the next several times give an exponential tree;
// the pinned document is fixed and far from that, and the fuzzer must not spend its time
// (or fail) on such documents.
class WalkCost {
 public:
  explicit WalkCost(const boost::json::value& raw) {
    if (const auto* c = raw.as_object().if_contains("components"); c && c->is_object()) {
      if (const auto* s = c->as_object().if_contains("schemas"); s && s->is_object()) {
        schemas_ = &s->as_object();
      }
    }
  }

  double of(const boost::json::value& v) {
    double n = 1;
    if (v.is_object()) {
      for (const auto& kv : v.get_object()) {
        if (kv.key() == "$ref" && kv.value().is_string()) n += named(kv.value().get_string());
        n += of(kv.value());
      }
    } else if (v.is_array()) {
      for (const auto& e : v.get_array()) n += of(e);
    }
    return n;
  }

 private:
  double named(std::string_view ref) {
    constexpr std::string_view kPrefix = "#/components/schemas/";
    if (ref.starts_with(kPrefix)) ref.remove_prefix(kPrefix.size());
    const auto* node = schemas_ ? schemas_->if_contains(ref) : nullptr;
    if (node == nullptr) return 0;
    auto [it, fresh] = memo_.try_emplace(std::string(ref), 0.0);
    if (!fresh) return it->second;  // known, or being counted (a cycle, which the walk cuts)
    const double n = of(*node);
    memo_[std::string(ref)] = n;
    return n;
  }

  const boost::json::object* schemas_ = nullptr;
  std::map<std::string, double, std::less<>> memo_;
};

std::string routesOf(const spec::Outline& o) {
  std::string out;
  for (const auto& r : o.Routes) out.append(r.Method).append(" ").append(r.Path).append("\n");
  return out;
}

std::string routesOf(const spec::Document& d) {
  std::string out;
  for (const auto& op : d.Operations())
    out.append(op.Method).append(" ").append(op.Path).append("\n");
  return out;
}

// The outline of `bytes` must say what Parse said of them. (The details are written only
// for a broken promise: they cost more than the checks.)
void checkOutline(std::string_view bytes,
                  const utilz::Result<std::unique_ptr<const spec::Document>>& doc) {
  const auto outline = spec::ParseOutline(bytes);
  if (!doc) {
    fuzz::Check(!outline.has_value(), "the outline refuses what Parse refuses", doc.error().Text());
    if (outline.error().Text() != doc.error().Text()) {
      fuzz::Broken("the outline refuses for the reason Parse gives",
                   outline.error().Text() + " | " + doc.error().Text());
    }
  } else {
    if (!outline) fuzz::Broken("the outline accepts what Parse accepts", outline.error().Text());
    if (outline->Version != (*doc)->Version) {
      fuzz::Broken("the outline has Parse's version", outline->Version + " | " + (*doc)->Version);
    }
    if (const std::string a = routesOf(*outline), b = routesOf(**doc); a != b) {
      fuzz::Broken("the outline has Parse's routes", a + " | " + b);
    }
  }

  // An answer body arrives in pieces of any size; the size follows from the input, so
  // that every input is read the same way each time it runs.
  const size_t piece = 1 + bytes.size() % 61;
  spec::OutlineParser reader;
  for (size_t at = 0; at < bytes.size(); at += piece) reader.Read(bytes.substr(at, piece));
  const auto read = reader.Finish();
  if (read.has_value() != outline.has_value()) {
    fuzz::Broken("pieces are accepted or refused as the whole is", std::to_string(piece));
  }
  if (read && *read != *outline) {
    fuzz::Broken("pieces give the outline of the whole", std::to_string(piece));
  }
  if (!read && read.error().Text() != outline.error().Text()) {
    fuzz::Broken("pieces are refused for the reason the whole is",
                 read.error().Text() + " | " + outline.error().Text() + " (pieces of " +
                     std::to_string(piece) + ")");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes = fuzz::Bytes(data, size);
  auto doc = spec::Parse(bytes);
  checkOutline(bytes, doc);
  if (!doc) {
    fuzz::Check(!doc.error().Text().empty(), "a refused document says why");
    return 0;
  }
  const spec::Document& d = **doc;
  fuzz::Check(d.Raw().is_object(), "a parsed document is an object");

  const auto ops = d.Operations();
  for (size_t i = 0; i < ops.size(); ++i) {
    const spec::Operation& op = ops[i];
    if (i > 0) {
      const spec::Operation& prev = ops[i - 1];
      fuzz::Check(std::tie(prev.Path, prev.Method) < std::tie(op.Path, op.Method),
                  "operations are sorted by path, then method, each route once", op.Path);
    }
    fuzz::Check(d.ByRoute(op.Method, op.Path) == &op, "each operation is found by its route",
                op.Method + " " + op.Path);
    if (!op.ID.empty()) fuzz::Check(d.ByID(op.ID) == &op, "each operation is found by its id");
    for (const spec::Parameter& p : op.Parameters) {
      fuzz::Check(p.Schema != nullptr, "every parameter has a schema", p.Name);
      fuzz::Check(op.Param(p.Name) != nullptr, "every parameter is found by its name", p.Name);
    }
    if (op.Body) fuzz::Check(op.Body->Schema != nullptr, "a request body has a schema", op.Path);
    const std::string_view plane = op.Plane();
    fuzz::Check(plane.empty() || plane == "sa" || plane == "adm", "the plane is sa, adm or none");
  }
  fuzz::Check(std::is_sorted(d.SchemaNames().begin(), d.SchemaNames().end()),
              "schema names are sorted");

  if (WalkCost(d.Raw()).of(d.Raw()) > 2e5) return 0;
  for (const std::string& name : d.SchemaNames()) {
    auto s = d.Schema(name);
    fuzz::Check(s.has_value(), "every listed schema resolves", name);
    (void)utilz::WriteJSON(*s, {.indent = 2});
  }
  fuzz::Check(!d.Schema("\x01 no such schema").has_value(), "an unknown schema is nothing");
  for (const spec::Operation& op : ops) {
    for (int limit : {-1, 0, 2}) {
      if (op.Body) (void)utilz::WriteJSON(d.Inline(*op.Body->Schema, limit, limit == 0, "s://"));
      for (const spec::Parameter& p : op.Parameters) {
        (void)utilz::WriteJSON(d.Inline(*p.Schema, limit, false, "s://"));
      }
    }
  }
  return 0;
}
