// The route table: every operation of an API description, matched against request
// paths and classified by what the console does for it, so that one generic engine can
// serve all of them from the store.
//
// Built once from a Document that must outlive it; read-only afterwards, so any thread
// may match against it.
#pragma once

#include <boost/json.hpp>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sandbox/schemas.h"
#include "spec/spec.h"

namespace sandbox {

namespace json = boost::json;

// What the console does for an operation.
enum class Shape {
  List,          // GET of a collection: a page of its items
  Create,        // POST to a collection: a new item
  Clear,         // DELETE of a collection: every item removed
  Read,          // GET of an item or of a document (a single object such as a config)
  Replace,       // PUT of an item or a document
  Update,        // PATCH of an item or a document: a merge
  Remove,        // DELETE of an item
  Action,        // anything else: a test, a service action, a report, a state change
  TokenScope,    // GET /{plane}/automation-tokens/self
  EventCatalog,  // GET /{plane}/events/catalog
  OpenAPI,       // GET /openapi.json
};
std::string_view ShapeName(Shape s);

// A collection of objects in the store, such as /adm/users.
struct Collection {
  std::string path;      // its path template
  std::string itemPath;  // the template of one item ("/adm/users/{id}"); empty if none
  const json::object* itemSchema = nullptr;  // the list's item schema, references kept
  std::string keyField;                      // the member that holds the item's key
  std::string idPrefix;                      // what new keys start with, such as "u-"
  std::string objectType;
};

struct Route {
  const spec::Operation* op = nullptr;
  Shape shape = Shape::Action;
  std::string plane;         // "sa", "adm" or ""
  std::string area;          // the permission area (Admin API), empty when none
  std::string tokenAccess;   // "", "forbidden" or "serviceActions"
  bool isPublic = false;     // answered without any credential
  bool changes = false;      // a write or a service action, not a plain read
  bool dryRun = false;       // accepts dryRun=true
  bool ifMatch = false;      // honours If-Match
  bool idempotency = false;  // honours Idempotency-Key
  int status = 200;          // the status of success
  // The schema of a successful answer, references kept; nullptr when it has no body.
  const json::object* answerSchema = nullptr;
  std::string answerType = "application/json";  // the media type of a successful answer
  const json::object* bodySchema = nullptr;     // the JSON request body, references kept
  bool bodyRequired = false;
  std::string objectType;                // what the dry run calls the object
  std::vector<std::string> reasonCodes;  // x-brimvale-reason-codes
  // For shapes on a collection or its items.
  const Collection* collection = nullptr;
  // The template of the stored object the route works on or below (an item or a
  // document): the object whose entity tag If-Match compares and whose change a service
  // action makes. Empty when there is none.
  std::string target;
};

struct Match {
  const Route* route = nullptr;
  std::map<std::string, std::string> params;  // placeholder name to decoded segment
  std::vector<std::string> segments;          // the decoded request path
};

class Routes {
 public:
  explicit Routes(const spec::Document& doc);
  Routes(const Routes&) = delete;
  Routes& operator=(const Routes&) = delete;

  const Schemas& schemas() const { return schemas_; }
  const spec::Document& document() const { return doc_; }

  // The route for `method` and the decoded path segments (without /api/v1): the most
  // specific template that has the method (literal segments before placeholders).
  // nullopt when no template matches; a Match with a null route when templates match
  // but none has the method, with `allowed` set to their methods.
  std::optional<Match> Find(std::string_view method, const std::vector<std::string>& segments,
                            std::vector<std::string>* allowed = nullptr) const;

  const std::vector<std::unique_ptr<Route>>& All() const { return routes_; }
  const Route* ByID(std::string_view operationId) const;
  // The collection with this path template, or nullptr.
  const Collection* CollectionAt(std::string_view pathTemplate) const;
  // The collection whose item template this is, or nullptr.
  const Collection* CollectionOfItem(std::string_view itemTemplate) const;
  // The read route of a template, or nullptr.
  const Route* ReadAt(std::string_view pathTemplate) const;
  const std::vector<std::unique_ptr<Collection>>& Collections() const { return collections_; }

 private:
  struct Template {
    std::string path;
    std::vector<std::string> segments;
    std::map<std::string, const Route*> byMethod;
  };

  const spec::Document& doc_;
  Schemas schemas_;
  std::vector<std::unique_ptr<Route>> routes_;
  std::vector<std::unique_ptr<Collection>> collections_;
  std::vector<Template> templates_;
};

// "/a/{b}/c" as ["a", "{b}", "c"].
std::vector<std::string> SplitPath(std::string_view path);
bool IsPlaceholder(std::string_view segment);
// The template with the first `n` segments.
std::string JoinSegments(const std::vector<std::string>& segments, size_t n);

}  // namespace sandbox
