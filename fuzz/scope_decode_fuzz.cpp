// The token's scope as the console reports it: any body either fails to decode or gives a
// Scope whose rule never offers a write to a read-only adapter and never offers more
// read-only than read-write.
#include <cstddef>
#include <cstdint>
#include <set>

#include "check.h"
#include "tooldef/tooldef.h"
#include "tools/scopes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto scope = tools::decodeScope(fuzz::Bytes(data, size));
  if (!scope) {
    fuzz::Check(!scope.error().Text().empty(), "a refused scope says why");
    return 0;
  }
  const std::string plane = scope->PlanePath();
  fuzz::Check(scope->Plane != "admin" || plane == "adm", "admin is served under adm", plane);

  static const std::vector<tooldef::ToolDef> rows(tooldef::Catalog().begin(),
                                                  tooldef::Catalog().end());
  const auto readOnly = scope->Allowed(rows, true);
  const auto readWrite = scope->Allowed(rows, false);
  std::set<std::string> offered;
  for (const auto& r : readWrite) offered.insert(r.Plane + "/" + r.Name);
  for (const auto& r : readOnly) {
    fuzz::Check(!r.Writes(), "a read-only adapter offers no write", r.Name);
    fuzz::Check(offered.contains(r.Plane + "/" + r.Name),
                "read-only offers nothing that read-write would not", r.Name);
  }
  for (const auto& r : readWrite) {
    fuzz::Check(scope->Allows(r, false), "Allowed agrees with Allows", r.Name);
    if (scope->ReadOnly) fuzz::Check(!r.Writes(), "a read-only token is offered no write", r.Name);
  }
  return 0;
}
