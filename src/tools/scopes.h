// The token's scope as the server reports it, and the rule that decides which catalog
// rows the token may be offered. FetchScope is the first request of the program to the
// server (a failure there ends start-up) and is repeated on every refresh of the tool
// list.
//
// Thread-safety: FetchScope keeps no state; a Scope never changes after it is decoded,
// so PlanePath, Allows and Allowed run on any thread without a lock.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <boost/json.hpp>

#include "client/client.h"
#include "tooldef/tooldef.h"
#include "utilz/context.h"
#include "utilz/error.h"
#include "utilz/times.h"

namespace tools {

struct Scope {
  std::string TokenID;
  std::string Name;
  std::string Plane;  // as the server spells it: "sa" or "admin"
  std::string VSite;
  std::string Owner;
  bool ReadOnly = false;
  std::vector<std::string> View;  // permission areas the token may read
  std::vector<std::string> Edit;  // permission areas the token may change
  bool ServiceActions = false;
  utilz::Timestamp ExpiresAt;  // the zero instant when the server gave none

  // "adm" for the server's "admin", otherwise Plane as it is.
  std::string PlanePath() const;
  // Whether the row may be offered with this scope and the adapter's read-only flag.
  bool Allows(const tooldef::ToolDef& tool, bool readOnly) const;
  // The rows Allows accepts, in the order given.
  std::vector<tooldef::ToolDef> Allowed(const std::vector<tooldef::ToolDef>& rows,
                                        bool readOnly) const;
};

// Reads the scope from GET /<plane>/automation-tokens/self. The client's errors come back
// unchanged; a body that is not a scope gives "reading the token scope: ..."; a token of
// the other plane is refused with an error that holds ErrOtherPlane.
utilz::Result<Scope> FetchScope(const utilz::Context& ctx, const client::Transport& client,
                                std::string_view plane);

// In the chain of FetchScope's error when the token belongs to the other plane: such a
// token is no credential for this adapter, unlike a scope that cannot be read now.
const utilz::Error& ErrOtherPlane();

// Decodes a scope as the server writes it: member names in any case, unknown members
// ignored, null leaving a field as it was, a wrong type failing the whole decode.
utilz::Result<Scope> decodeScope(std::string_view body);

}  // namespace tools
