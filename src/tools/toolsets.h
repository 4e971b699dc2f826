// Toolsets and tool filters: how a person fits the tool list to a host that takes only
// so many tools. The catalog rows of a plane fall into toolsets, every row into exactly
// one (the permission area on the Admin plane, a group of routes on the SuperAdmin
// plane); a Selection, made once from the command line, says which rows are offered
// besides what the token's scope allows. It never widens the scope: it only narrows
// what the scope and the read-only flag let through.
//
// Pure functions over the compiled catalog and an immutable Selection: any thread, no
// lock. Calls tooldef and utilz.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tooldef/tooldef.h"
#include "utilz/error.h"

namespace tools {

// The read tool that serves object schemas to models whose host does not let them read
// resources; it is no catalog row, needs no scope and belongs to the toolset "general".
inline constexpr std::string_view kObjectSchemaTool = "get_object_schema";

// The toolset names of a plane, in the order a listing shows them; empty for an
// unknown plane.
std::vector<std::string_view> ToolsetNames(std::string_view plane);

// The toolset of a catalog row; empty only for a row whose route the table does not
// place (a test holds every row of the catalog to a toolset).
std::string_view ToolsetOf(const tooldef::ToolDef& row);

class Selection {
 public:
  // Everything: what the program offers when no filter is given.
  Selection() = default;

  // The flags' texts as given (comma-separated names; blanks around a name ignored;
  // toolset names in any case; an empty text means the flag was not given), checked
  // against the catalog rows of `plane`. The error text is the whole message to show.
  static utilz::Result<Selection> Parse(std::string_view plane, std::string_view toolsets,
                                        std::string_view tools, std::string_view excludeTools);

  // Whether the row's tool is offered, scope aside.
  bool Selects(const tooldef::ToolDef& row) const;
  // Whether the tool serving object schemas is offered (when that form is on).
  bool SelectsObjectSchemaTool() const {
    return !exclude_.contains(std::string(kObjectSchemaTool));
  }
  // The rows of `rows` that Selects accepts, in the order given.
  std::vector<tooldef::ToolDef> Filter(std::vector<tooldef::ToolDef> rows) const;
  // Whether some tool the scope allows may be left out: a toolset list other than all,
  // --tools without --toolsets, or an exclusion.
  bool Narrows() const { return !allToolsets_ || !exclude_.empty(); }
  // A short account for a person, such as "toolsets users, vfs; tools get_server_info;
  // excluded delete_user", or "all toolsets".
  std::string Describe() const;

 private:
  bool allToolsets_ = true;
  std::set<std::string> toolsets_;  // lower case; meaningful when !allToolsets_
  std::set<std::string> tools_;
  std::set<std::string> exclude_;
};

}  // namespace tools
