// Credible sample values for any schema of the API description: what the console holds
// for objects that no seed describes (a user's statistics, a node's diagnostics) and the
// answers of actions. Deterministic for a given seed, so a collection looks the same on
// every run.
//
// A Sampler belongs to one thread at a time; the Schemas it reads are shared read-only.
#pragma once

#include <boost/json.hpp>
#include <cstdint>
#include <string>
#include <string_view>

#include "sandbox/schemas.h"
#include "utilz/times.h"

namespace sandbox {

namespace json = boost::json;

// `t` as an RFC 3339 date-time in UTC, whole seconds: "2026-03-01T09:30:00Z".
std::string UTCStamp(utilz::SystemTime t);

class Sampler {
 public:
  // `now` is the moment sampled timestamps lie just before.
  Sampler(const Schemas& schemas, uint64_t seed, utilz::SystemTime now);

  // A value that `schema` accepts. `hint` is the member name the value is for, which
  // shapes strings ("email", "hostname", "url"...).
  json::value Make(const json::object& schema, std::string_view hint = "");

  // Deterministic choices for seeders.
  uint64_t Next();
  size_t Below(size_t n) { return n == 0 ? 0 : static_cast<size_t>(Next() % n); }
  // A timestamp up to `maxDaysAgo` days before now.
  std::string PastStamp(int maxDaysAgo);
  // Lower-case hexadecimal digits.
  std::string Hex(int digits);
  // The moment sampled timestamps lie just before, as an RFC 3339 date-time.
  std::string Now() const { return UTCStamp(now_); }

 private:
  json::value make(const json::object& schema, std::string_view hint, int depth);
  json::value makeString(const json::object& s, std::string_view hint);

  const Schemas& schemas_;
  uint64_t state_;
  utilz::SystemTime now_;
};

}  // namespace sandbox
