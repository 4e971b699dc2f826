// Confirmation tokens of two-step writes: "v1.<expiry>.<entity tag>.<MAC>". A token binds
// the tool, the exact arguments of the call (without `confirm`) through their canonical
// digest, the entity tag of the object at preview time and the caller (a digest of the
// automation token it was issued to); it expires after ten minutes. Nothing is stored:
// everything needed to check a token travels in it, under an HMAC-SHA-256 with a key
// drawn once per process, or read from a key file so that several processes accept each
// other's tokens. The key never leaves this object: it is not logged, shown or written
// anywhere.
//
// Thread-safety: a Confirmer is immutable after construction; Issue and Verify may run
// on any number of threads at once.
#pragma once

#include <boost/json.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "utilz/error.h"
#include "utilz/hash.h"

namespace tools {

using SystemTime = std::chrono::system_clock::time_point;

class Confirmer {
 public:
  using Now = std::function<SystemTime()>;
  static constexpr std::chrono::minutes kLife{10};

  // A fresh 32-byte key from the system's random source, the system clock, ten minutes.
  static Confirmer NewConfirmer();
  // The same with a key of the caller's (the bytes of a key file, used as they are).
  static Confirmer WithKey(std::string key);
  // A copy whose tokens are bound to the caller whose automation token is `token`: its
  // tokens are refused for any other caller, in this process or another with the key.
  Confirmer ForCaller(std::string_view token) const;
  // For tests: a given key and clock.
  Confirmer(std::string key, Now now, std::chrono::seconds life);

  struct Issued {
    std::string token;
    SystemTime expiresAt;  // at full precision
  };
  // `args` are the call's arguments without `confirm` (null: none).
  utilz::Result<Issued> Issue(std::string_view tool, const boost::json::object* args,
                              std::string_view etag) const;
  // The entity tag bound into the token, or the error to show the agent.
  utilz::Result<std::string> Verify(std::string_view token, std::string_view tool,
                                    const boost::json::object* args) const;

  utilz::Digest mac(std::string_view tool, std::string_view digest, std::string_view etag,
                    int64_t expiry) const;

 private:
  std::string key_;
  std::string caller_;  // hex SHA-256 of the caller's token; empty: bound to nobody
  Now now_;
  std::chrono::seconds life_;
};

// SHA-256 of the canonical JSON of the arguments (an absent map counts as {}).
utilz::Result<std::string> argsDigest(const boost::json::object* args);

inline constexpr std::string_view kNotAToken =
    "the confirm argument is not a confirmation token this adapter issued";
inline constexpr std::string_view kNoMatch =
    "the confirmation does not match these arguments or has expired: call the tool again "
    "without confirm to get a fresh preview";

}  // namespace tools
