/*
 * Keeps the console's objects in ordered maps keyed by store key, with lookups that return null
 * when a key is absent. A single revision counter stamps each new collection and each written
 * document, and entity tags are made from those stamps. RemoveBelow walks each map from the key in
 * key order, and Clear empties every map but leaves the counter where it is.
 */
#include "sandbox/store.h"

#include <cstdio>

namespace sandbox {

std::string Object::ETag() const {
  char buf[32];
  // The revision in lower-case hex, padded to at least six digits and quoted; rev 26 gives
  // "r00001a" in quotes.
  std::snprintf(buf, sizeof buf, "\"r%06llx\"", static_cast<unsigned long long>(rev));
  return buf;
}

Object* Items::Find(std::string_view key) {
  auto it = byKey.find(std::string(key));
  return it == byKey.end() ? nullptr : &it->second;
}

Items* Store::FindItems(const std::string& key) {
  auto it = items_.find(key);
  return it == items_.end() ? nullptr : &it->second;
}

Items& Store::MakeItems(const std::string& key) {
  // operator[] makes an empty collection with rev 0 on first use; only then does it take a fresh
  // revision, so later calls return it unchanged.
  Items& c = items_[key];
  if (c.rev == 0) c.rev = Bump();
  return c;
}

Object* Store::FindDocument(const std::string& key) {
  auto it = documents_.find(key);
  return it == documents_.end() ? nullptr : &it->second;
}

Object& Store::PutDocument(const std::string& key, json::object value) {
  Object& o = documents_[key];
  o.value = std::move(value);
  o.rev = Bump();
  return o;
}

void Store::RemoveBelow(const std::string& key) {
  auto below = [&](const std::string& k) {
    // A key counts only if it equals `key` or continues with '/'; for "ftp-eu:/adm/users",
    // "ftp-eu:/adm/users/u1" goes but "ftp-eu:/adm/users2" stays.
    return k == key || (k.size() > key.size() && k.starts_with(key) && k[key.size()] == '/');
  };
  // lower_bound starts at the first key not less than `key`, and every key with that prefix
  // follows it in the map's order, so the loop can stop at the first key without the prefix.
  for (auto it = items_.lower_bound(key); it != items_.end() && it->first.starts_with(key);) {
    it = below(it->first) ? items_.erase(it) : std::next(it);
  }
  for (auto it = documents_.lower_bound(key);
       it != documents_.end() && it->first.starts_with(key);) {
    it = below(it->first) ? documents_.erase(it) : std::next(it);
  }
}

std::optional<StoredAnswer> Store::FindAnswer(const std::string& key) const {
  auto it = answers_.find(key);
  if (it == answers_.end()) return std::nullopt;
  return it->second;
}

void Store::KeepAnswer(const std::string& key, StoredAnswer answer) {
  answers_[key] = std::move(answer);
}

// rev_ is not reset, so revisions handed out after a Clear keep rising past the earlier ones.
void Store::Clear() {
  items_.clear();
  documents_.clear();
  answers_.clear();
}

}  // namespace sandbox
