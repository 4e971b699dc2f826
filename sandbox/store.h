// The console's objects in memory: collections of items and single documents (the
// configurations), each object with the revision that its entity tag is made from, and
// the outcomes kept for Idempotency-Key replays.
//
// Keys are a space and a concrete path: the Admin API's objects live in the space of
// their virtual site ("ftp-eu:/adm/users"), everything else in the empty space. Not
// thread-safe: the console guards it with its lock.
#pragma once

#include <boost/json.hpp>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sandbox {

namespace json = boost::json;

struct Object {
  json::object value;
  uint64_t rev = 0;  // the store's revision when it last changed

  // The entity tag, quoted as HTTP writes it.
  std::string ETag() const;
};

struct Items {
  std::vector<std::string> order;  // keys in the order the items were made
  std::map<std::string, Object> byKey;
  uint64_t rev = 0;
  uint64_t serial = 0;  // how many keys the collection has handed out

  Object* Find(std::string_view key);
};

// The answer given to a request with an Idempotency-Key, kept to be given again.
struct StoredAnswer {
  std::string bodyDigest;  // of the request body, to tell a repeat from a reuse
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

class Store {
 public:
  // A new revision, for an object or collection that is changing now.
  uint64_t Bump() { return ++rev_; }
  uint64_t Revision() const { return rev_; }

  Items* FindItems(const std::string& key);
  Items& MakeItems(const std::string& key);
  Object* FindDocument(const std::string& key);
  Object& PutDocument(const std::string& key, json::object value);
  // Removes every collection and document at `key` and below it (key + "/...").
  void RemoveBelow(const std::string& key);

  std::optional<StoredAnswer> FindAnswer(const std::string& key) const;
  void KeepAnswer(const std::string& key, StoredAnswer answer);

  void Clear();

 private:
  uint64_t rev_ = 0;
  std::map<std::string, Items, std::less<>> items_;
  std::map<std::string, Object, std::less<>> documents_;
  std::map<std::string, StoredAnswer> answers_;
};

// The key of a concrete path in a space.
inline std::string StoreKey(std::string_view space, std::string_view path) {
  return std::string(space) + ":" + std::string(path);
}

}  // namespace sandbox
