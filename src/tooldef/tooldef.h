// The tool catalog: one ToolDef per tool and plane, saying how the tool is named and
// described to the agent, which plane and permission area it belongs to, what kind of
// change it makes and how a call of it becomes one REST request.
//
// Owns the compiled table of 205 rows (114 "adm", 91 "sa"), which is generated source
// (catalog_table.inc, written by gen/catalog from gen/catalog_rows.py and the pinned
// API description) and never changes at run time, and the sentences its descriptions
// are composed of. Calls nothing. Every thread may read the table and its rows without
// a lock; callers that keep a row keep a copy.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tooldef {

// The kind of change a tool makes. A string type: the catalog holds only the four
// values below, and readers of a Kind treat any other text as an unknown kind. The text
// is a view of static storage (the constants' literals), so a Kind never dangles.
class Kind {
 public:
  constexpr Kind() = default;
  constexpr explicit Kind(std::string_view text) : text_(text) {}
  constexpr std::string_view Text() const { return text_; }
  constexpr bool operator==(const Kind&) const = default;

 private:
  std::string_view text_;
};

// Reads only; answered at once, never two-step.
inline constexpr Kind kRead{"read"};
// Creates or changes something.
inline constexpr Kind kWrite{"write"};
// Deletes something.
inline constexpr Kind kDestructive{"destructive"};
// Starts, stops, drains or updates something, changes the cluster or closes client
// sessions; needs the token's service-actions scope.
inline constexpr Kind kService{"service"};

// The sentences a row's Description is composed of besides its own, in this order:
// [destructive] own [paged] [two-step] [service]. gen/catalog writes them into the table
// and tools::LeanDescription finds them there to shorten them, so both take them from
// here.
inline constexpr std::string_view kDestructiveSentence = "Destructive.";
inline constexpr std::string_view kPagedSentence =
    "Paged: use limit and offset on large collections.";
// On two-step rows whose preview is the server's dry run.
inline constexpr std::string_view kTwoStepDryRun =
    "Two step: a call without confirm returns a preview (a server side dry run, nothing "
    "persisted) and a confirmToken; the same call with confirm applies it.";
// On two-step rows whose preview is made by this program.
inline constexpr std::string_view kTwoStepLocal =
    "Two step: a call without confirm returns a preview and a confirmToken; the same call "
    "with confirm applies it.";
// What the two sentences above become where the person confirms through the host
// (tools::PersonDescription).
inline constexpr std::string_view kPersonDryRun =
    "Two step: the person approves it through the host, shown a server side dry run (nothing "
    "persisted), before it is applied.";
inline constexpr std::string_view kPersonLocal =
    "Two step: the person approves it through the host before it is applied.";
inline constexpr std::string_view kServiceSentence =
    "Service action: needs the serviceActions scope of the token.";

// What the lean descriptions (tools::LeanDescription) say instead of the service sentence.
// A host sends every description to the model with each turn; the lean form drops the
// paged and two-step sentences, which the instructions tell once and the tool's own
// arguments show (limit and offset; confirm, "confirmToken from the preview call").
inline constexpr std::string_view kLeanServiceSentence = "Service action.";

// One catalog row. Every member has a default, so that a row may be written with the
// designated initializers of the members it needs.
struct ToolDef {
  // Lower-case words joined by "_", beginning with a verb; unique within a plane.
  std::string Name{};
  std::string Description{};
  tooldef::Kind Kind{};
  std::string Plane{};  // "adm" or "sa"
  // The permission area an Admin token needs; empty when none is needed, and on every
  // "sa" row.
  std::string Perm{};
  // The operationId of the same route in the pinned API description; nothing at run
  // time reads it.
  std::string OperationID{};
  std::string Method{};  // GET, POST, PUT, PATCH or DELETE
  // Route template below /api/v1, beginning with "/adm/" or "/sa/"; each path parameter
  // stands as its name in braces.
  std::string Path{};
  // The placeholder names of Path in their order there; descriptive only, since the
  // call path fills Path from its own braces.
  std::vector<std::string> PathParams{};
  // The arguments sent as query parameters, in this order.
  std::vector<std::string> QueryParams{};
  bool HasBody = false;      // the argument body is sent as the JSON request body
  bool DryRun = false;       // the route has the server's dry run: the preview uses it
  bool IfMatch = false;      // the confirmed call sends If-Match with the tag of GetPath
  bool Idempotency = false;  // the confirmed call sends an Idempotency-Key
  bool Confirm = false;      // two-step: a call without confirm only previews
  // Route template of the GET that reads what the row changes; set on every PUT, PATCH
  // and DELETE row, empty on the others.
  std::string GetPath{};
  // File name of the row's input schema in the schema file set: plane_name.json.
  std::string Schema{};

  // True unless the kind is "read".
  bool Writes() const { return Kind != kRead; }
  // A write that is confirmed before it is sent (by the agent's token or the person).
  bool TwoStep() const { return Writes() && Confirm; }

  bool operator==(const ToolDef&) const = default;
};

// The 205 rows, "adm" first, then by name in byte order.
std::span<const ToolDef> Catalog();

}  // namespace tooldef
