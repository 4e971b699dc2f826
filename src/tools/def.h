// The catalog as the rest of the program takes it: the rows of one plane, and the input
// schema of a row in its full or lean form, read from the schema files compiled into the
// program and compacted.
//
// The schema files (schemas/<plane>_<name>.json and their lean forms
// schemas/lean/<plane>_<name>.json, written by gen/catalog) are embedded with .incbin,
// each distinct text once; the file set and the catalog never change, so every function
// here may run on any thread without a lock. Calls tooldef and utilz.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tooldef/tooldef.h"
#include "utilz/error.h"

namespace tools {

// One file of a read-only file set.
struct SchemaFile {
  std::string_view Name;
  std::string_view Text;
};

// The input-schema files compiled into the program, both forms, by name in byte order:
// "<plane>_<name>.json" and "lean/<plane>_<name>.json".
std::span<const SchemaFile> SchemaFiles();

// The text of the file `name` in `files`, or the file set's error
// "open schemas/<name>: file does not exist".
utilz::Result<std::string_view> ReadSchemaFile(std::span<const SchemaFile> files,
                                               std::string_view name);

// Copies of the catalog rows whose Plane is `plane`, in catalog order; empty for a plane
// the catalog does not have.
std::vector<tooldef::ToolDef> ForPlane(std::string_view plane);

// Which form of the input schemas a tool list offers. Full: every argument with all its
// keywords and the body up to two levels deep (hosts send about 190 KB for a whole Admin
// plane with each turn). Lean: arguments with their type, description and allowed values
// only, and of the body its own fields less the read-only and deprecated ones, each
// object among them one line naming the component schema that describes it.
enum class SchemaForm { Full, Lean };

// The compact bytes of the row's input schema in `form` from the compiled-in file set:
// the file row.Schema, or "lean/" + row.Schema for the lean form. Fails with
// "tool <Name> has no input schema: <file set's error>" when the file is missing and
// "tool <Name>: input schema: <parse error>" when it is not valid JSON; the text is not
// checked as a JSON Schema.
utilz::Result<std::string> InputSchema(const tooldef::ToolDef& tool, SchemaForm form);
// The same over another file set.
utilz::Result<std::string> InputSchema(const tooldef::ToolDef& tool,
                                       std::span<const SchemaFile> files, SchemaForm form);
// The full form.
utilz::Result<std::string> InputSchema(const tooldef::ToolDef& tool);
utilz::Result<std::string> InputSchema(const tooldef::ToolDef& tool,
                                       std::span<const SchemaFile> files);

// The row's Description as the lean form offers it: without the paging and two-step
// sentences (the instructions tell both once, and the limit, offset and confirm
// arguments show them), with tooldef::kLeanServiceSentence for the service one; the rest
// as it is.
std::string LeanDescription(const tooldef::ToolDef& tool);

// The row's Description where the person confirms writes through the host: the two-step
// sentence says so (tooldef::kPersonDryRun, kPersonLocal) instead of telling the agent to
// confirm; the rest as it is.
std::string PersonDescription(const tooldef::ToolDef& tool);

// A compact input schema without its confirm argument, for sessions where the person
// confirms: the member is cut out of the text, so nothing else changes by a byte. As it
// is when it has no such argument.
std::string WithoutConfirm(std::string schema);

// `text` without the white space between JSON tokens and with nothing else changed: key
// order, string escapes and the written form of numbers stay as they are. An error when
// `text` is not one valid JSON value.
utilz::Result<std::string> CompactJSON(std::string_view text);

}  // namespace tools
