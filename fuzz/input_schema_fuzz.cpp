// The compaction of input-schema files: the text of a file, whatever it is, is refused or
// becomes one line of JSON that means the same as the file and compacts to itself. The
// MCP layer sends that line byte for byte inside tools/list, so a stray line break or a
// changed value would break the listing.
#include <cstddef>
#include <cstdint>

#include "check.h"
#include "tools/def.h"
#include "utilz/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::Bytes(data, size);
  auto compact = tools::CompactJSON(text);
  auto parsed = utilz::ParseJSON(text);
  fuzz::Check(compact.has_value() == parsed.has_value(),
              "compaction refuses exactly what the parser refuses");
  if (!compact) return 0;

  fuzz::Check(compact->find_first_of("\n\r") == std::string::npos, "a compacted schema is one line",
              *compact);
  auto again = utilz::ParseJSON(*compact);
  fuzz::Check(again.has_value(), "a compacted schema is still JSON", *compact);
  fuzz::Check(utilz::WriteJSON(*again) == utilz::WriteJSON(*parsed), "compaction keeps the value",
              *compact);
  auto twice = tools::CompactJSON(*compact);
  fuzz::Check(twice && *twice == *compact, "compaction is idempotent", *compact);

  // The same through a row whose file holds this text.
  tooldef::ToolDef row{.Name = "list_things", .Schema = "adm_list_things.json"};
  const tools::SchemaFile files[] = {{"adm_list_things.json", text}};
  auto viaRow = tools::InputSchema(row, files);
  fuzz::Check(viaRow && *viaRow == *compact, "a row's schema is the compacted file");
  return 0;
}
