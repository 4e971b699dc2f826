// The OpenAPI 3.0.3 description of the management API: the pinned copy compiled into
// the program, the parser that turns any such JSON document into a Document (its
// operations indexed by route and by operationId, its component schemas and
// parameters), and the walk that resolves a component schema's references.
//
// Owns the pinned bytes and the one Document that Load parses from them; calls only
// utilz and Boost.JSON. A Document never changes once Parse returns, so any thread may
// read it without locks (start-up, the drift check, the resource handlers on the MCP
// worker threads); Load is safe from several threads at once. Nothing here throws.
//
// Numbers in a Document are always doubles (kind double), whatever their spelling, so
// a big integer reads back as the double nearest to it; a number beyond the range of
// a double makes the document invalid. A key that repeats in one object keeps its
// last value.
#pragma once

#include <boost/json.hpp>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "utilz/error.h"

namespace spec {

// A parameter of an operation. Schema points into the Document that made it (a node
// of Raw(), or an object made for this parameter alone); never null.
struct Parameter {
  std::string Name;
  std::string In;  // "path", "query", "header", ...
  std::string Description;
  bool Required = false;
  const boost::json::object* Schema = nullptr;
};

// The JSON request body of an operation.
struct RequestBody {
  bool Required = false;
  const boost::json::object* Schema = nullptr;  // a node of Raw(); never null
  // The component schema that Schema refers to; empty for an inline schema.
  std::string SchemaName;
};

struct Operation {
  std::string Method;  // GET, POST, PUT, PATCH or DELETE
  std::string Path;    // as written in the document, placeholders included
  std::string ID;
  std::string Summary;
  std::string Description;
  std::string TokenAccess;  // x-brimvale-token-access
  // The path item's parameters, then the operation's; an operation-level parameter
  // takes the place of the path-level one with the same name and location.
  std::vector<Parameter> Parameters;
  // Absent when the operation has no application/json request schema.
  std::optional<RequestBody> Body;

  // "sa" or "adm" for paths under /sa/ or /adm/, otherwise empty.
  std::string_view Plane() const;
  // The first parameter with this name, whatever its location, or nullptr.
  const Parameter* Param(std::string_view name) const;
};

class Document {
 public:
  // info.version; empty when missing or not a string.
  std::string Version;

  // Every operation, sorted by Path and then by Method, both in byte order.
  std::span<const Operation> Operations() const { return ops_; }
  // The operation of route `method` (any case) + " " + `path` (exactly as written in
  // the document, placeholder names included), or nullptr.
  const Operation* ByRoute(std::string_view method, std::string_view path) const;
  // The operation with this operationId, or nullptr.
  const Operation* ByID(std::string_view id) const;
  // The whole decoded document (an object).
  const boost::json::value& Raw() const { return raw_; }
  // The component schemas' names, in byte order.
  const std::vector<std::string>& SchemaNames() const { return schemaNames_; }
  // The component schema `name` with every reference resolved, nothing summarized;
  // nullopt when there is no such schema.
  std::optional<boost::json::object> Schema(std::string_view name) const;
  // Resolves the references of `node`, summarizing each object with properties nested
  // deeper than `depthLimit` (negative: never) into one line that points to
  // `uriPrefix` + its schema name; `dropRequired` leaves out every `required` list.
  boost::json::object Inline(const boost::json::object& node, int depthLimit, bool dropRequired,
                             std::string_view uriPrefix) const;

  // Operations and parameters point into the document's own nodes.
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

 private:
  friend class Builder;
  friend utilz::Result<std::unique_ptr<const Document>> Parse(std::string_view bytes);
  Document() = default;

  using Index = std::unordered_map<std::string_view, const boost::json::object*>;

  boost::json::value raw_;
  std::vector<Operation> ops_;
  std::unordered_map<std::string_view, const Operation*> byID_;  // keys view ops_
  std::unordered_map<std::string, const Operation*> byRoute_;
  Index schemas_;     // keys view raw_
  Index parameters_;  // keys view raw_
  std::vector<std::string> schemaNames_;
  // The {"type": "string"} schemas made for parameters without one; a deque keeps
  // their addresses while it grows.
  std::deque<boost::json::object> madeSchemas_;
};

// Parses one OpenAPI document. A top-level null is an empty document; anything else
// that is not a JSON object, and an operationId used twice, is an error.
utilz::Result<std::unique_ptr<const Document>> Parse(std::string_view bytes);

// The pinned API description, parsed on the first call; every call returns the result
// of that one parse, and the document lives as long as the process.
utilz::Result<const Document*> Load();

// What the drift check needs of a description: its version and its routes, read in one
// pass without building the document, at a fraction of Parse's time and memory. Accepts
// and refuses exactly the documents Parse does, with the same Version and the routes of
// the same Operations.
struct Outline {
  struct Route {
    std::string Path;    // as written in the document
    std::string Method;  // GET, POST, PUT, PATCH or DELETE
    auto operator<=>(const Route&) const = default;
    // As Operation::Plane.
    std::string_view Plane() const;
  };
  std::string Version;
  std::vector<Route> Routes;  // sorted by Path, then by Method, both in byte order
  // Whether the route `method` (any case) + `path` (exactly as written) is there.
  bool Has(std::string_view method, std::string_view path) const;
  bool operator==(const Outline&) const = default;
};
utilz::Result<Outline> ParseOutline(std::string_view bytes);

// ParseOutline over a document that comes in pieces, such as an answer body as it is
// received: Read each piece in order, then Finish once, which gives what ParseOutline
// gives for the pieces joined, wherever they were cut. It holds the outline being
// gathered, never the document: of its text, only the few bytes of a token a cut split.
class OutlineParser {
 public:
  OutlineParser();
  ~OutlineParser();
  OutlineParser(const OutlineParser&) = delete;
  OutlineParser& operator=(const OutlineParser&) = delete;

  void Read(std::string_view piece);
  utilz::Result<Outline> Finish();

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// The pinned description's outline, written into the program when the catalog is
// generated (the same as ParseOutline(PinnedJSON())) and made on the first call; start-up
// needs only this, and the whole document waits for its first reader.
const Outline& PinnedOutline();

// The bytes of the pinned API description as compiled in.
std::string_view PinnedJSON();

}  // namespace spec
