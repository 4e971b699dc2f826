#include <vector>

#include "tooldef/tooldef.h"

namespace tooldef {

std::span<const ToolDef> Catalog() {
  // Built on first use rather than at static initialization, so that a caller in another
  // translation unit's static initializer never sees an empty table; never destroyed, so
  // that a thread still reading a row while the process exits is safe.
  static const auto* const rows = new std::vector<ToolDef>{
#include "tooldef/catalog_table.inc"
  };
  return *rows;
}

}  // namespace tooldef
