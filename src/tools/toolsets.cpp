/*
 * Maps catalog rows to toolsets and turns the three command-line filter texts into a Selection.
 * Admin rows are placed by their permission area, and other rows by the first segment of their
 * route through kSaSegments. Parse splits each text with names, checks toolset names against the
 * plane's list and tool names against the catalog, then decides whether everything is selected.
 * Selects, Filter and Describe only read the sets Parse filled.
 */
#include "tools/toolsets.h"

#include <algorithm>
#include <array>
#include <utility>

#include "utilz/format.h"
#include "utilz/text.h"

namespace tools {
namespace {

using utilz::Error;
using utilz::Fail;
using utilz::Format;

// The Admin plane's toolsets are its permission areas in lower case, so a person who
// knows the console's areas knows the toolsets.
constexpr std::array<std::string_view, 13> kAdmToolsets = {
    "users",   "vfs",       "ldap",         "shield",  "scripts",  "reports", "dashboard",
    "quorvel", "srvconfig", "certsandkeys", "secrets", "webhooks", "general"};

// Its order is the order ToolsetNames returns and the error messages list.
constexpr std::array<std::string_view, 8> kSaToolsets = {
    "vsites", "config", "cluster", "certificates", "updates", "shield", "webhooks", "general"};

// The SuperAdmin plane has no areas; its routes' first segments group into toolsets.
constexpr std::array<std::pair<std::string_view, std::string_view>, 18> kSaSegments = {{
    {"vsites", "vsites"},
    {"bindinghelper", "vsites"},
    {"globalconfig", "config"},
    {"securityhelper", "config"},
    {"corshelper", "config"},
    {"tests", "config"},
    {"ha", "cluster"},
    {"node", "cluster"},
    {"acme", "certificates"},
    {"nodecerts", "certificates"},
    {"nodecsr", "certificates"},
    {"update", "updates"},
    {"shield", "shield"},
    {"webhooks", "webhooks"},
    {"notifications", "general"},
    {"info", "general"},
    {"events", "general"},
    {"automation-tokens", "general"},
}};

// The names of a comma-separated list, trimmed; an empty text is no list at all.
utilz::Result<std::vector<std::string>> names(std::string_view flag, std::string_view text) {
  // For example " a , b" gives a and b, while "a,,b" and "a," fail because a piece between or
  // after commas trims to nothing.
  std::vector<std::string> out;
  // A text of blanks only counts as a flag that was not given.
  if (utilz::TrimSpace(text).empty()) return out;
  std::string_view rest = text;
  for (;;) {
    // When find returns npos, substr takes the whole rest, which is the last name.
    const size_t comma = rest.find(',');
    const std::string_view name = utilz::TrimSpace(rest.substr(0, comma));
    if (name.empty()) return Fail(Format("%s %q has an empty name between commas", flag, text));
    out.emplace_back(name);
    if (comma == std::string_view::npos) return out;
    rest.remove_prefix(comma + 1);
  }
}

bool isRow(std::string_view plane, std::string_view name) {
  // Scans the whole catalog for each name; plane and name must match exactly, case included.
  for (const auto& row : tooldef::Catalog()) {
    if (row.Plane == plane && row.Name == name) return true;
  }
  return false;
}

utilz::Result<std::set<std::string>> toolNames(std::string_view flag, std::string_view plane,
                                               std::string_view text) {
  auto list = names(flag, text);
  if (!list) return Fail(list.error());
  std::set<std::string> out;
  for (auto& name : *list) {
    // The schema tool is accepted without a catalog row, so it can be listed or excluded on either
    // plane.
    if (name != kObjectSchemaTool && !isRow(plane, name)) {
      return Fail(Format("%s: there is no tool %q on the %s plane", flag, name, plane));
    }
    // The set drops a name given twice.
    out.insert(std::move(name));
  }
  return out;
}

}  // namespace

// Any other plane gets no toolsets, so Parse then rejects every toolset name except all.
std::vector<std::string_view> ToolsetNames(std::string_view plane) {
  if (plane == "adm") return {kAdmToolsets.begin(), kAdmToolsets.end()};
  if (plane == "sa") return {kSaToolsets.begin(), kSaToolsets.end()};
  return {};
}

std::string_view ToolsetOf(const tooldef::ToolDef& row) {
  if (row.Plane == "adm") {
    // An Admin row with no area is placed in general.
    if (row.Perm.empty()) return "general";
    for (std::string_view t : kAdmToolsets) {
      // The area matches in any case, and the returned view points into the static table, so it
      // stays valid after the row is gone.
      if (utilz::EqualFoldASCII(t, row.Perm)) return t;
    }
    // An area that is not in the table leaves the row with no toolset.
    return {};
  }
  // "/sa/<segment>/..."
  std::string_view path = row.Path;
  // The prefix is built from the row's own plane, and a path outside it gets no toolset.
  const std::string prefix = "/" + row.Plane + "/";
  if (!path.starts_with(prefix)) return {};
  path.remove_prefix(prefix.size());
  // For a path starting "/sa/ha/" the segment is "ha", which the table places in cluster; a path
  // with no further slash uses all of its remainder.
  const std::string_view segment = path.substr(0, path.find('/'));
  for (const auto& [seg, toolset] : kSaSegments) {
    if (seg == segment) return toolset;
  }
  return {};
}

utilz::Result<Selection> Selection::Parse(std::string_view plane, std::string_view toolsets,
                                          std::string_view tools, std::string_view excludeTools) {
  Selection s;
  auto sets = names("--toolsets", toolsets);
  if (!sets) return Fail(sets.error());
  const std::vector<std::string_view> known = ToolsetNames(plane);
  for (const std::string& given : *sets) {
    // The lowered name is used for the checks and the stored set, while errors quote the name as
    // given.
    const std::string name = utilz::ToLowerASCII(given);
    if (name == "all") {
      // all is stored only so the check below can see it; it is never compared with the plane's
      // list.
      s.toolsets_.insert(name);
      continue;
    }
    // The first unknown toolset ends the parse, and the message lists the plane's toolsets in
    // table order.
    if (std::find(known.begin(), known.end(), name) == known.end()) {
      return Fail(Format("--toolsets: there is no toolset %q on the %s plane; its toolsets are %s",
                         given, plane,
                         utilz::Join(std::vector<std::string>(known.begin(), known.end()), ", ")));
    }
    s.toolsets_.insert(name);
  }
  // Toolsets are checked first, then --tools, then --exclude-tools, so with several bad flags the
  // error names the earliest one.
  auto listed = toolNames("--tools", plane, tools);
  if (!listed) return Fail(listed.error());
  auto excluded = toolNames("--exclude-tools", plane, excludeTools);
  if (!excluded) return Fail(excluded.error());
  s.tools_ = std::move(*listed);
  s.exclude_ = std::move(*excluded);
  // Tools named alone stand for themselves; with neither list, everything is offered.
  s.allToolsets_ = s.toolsets_.contains("all") || (s.toolsets_.empty() && s.tools_.empty());
  // Once all is chosen, listed toolsets add nothing, so the set is emptied; tools_ is kept, but
  // Describe leaves it out.
  if (s.allToolsets_) s.toolsets_.clear();
  return s;
}

bool Selection::Selects(const tooldef::ToolDef& row) const {
  // Exclusion is checked first, so it removes a row even when a toolset or --tools names it.
  if (exclude_.contains(row.Name)) return false;
  if (allToolsets_ || tools_.contains(row.Name)) return true;
  // A row with no toolset never matches here, because toolsets_ holds only names from the plane's
  // list.
  return toolsets_.contains(std::string(ToolsetOf(row)));
}

std::vector<tooldef::ToolDef> Selection::Filter(std::vector<tooldef::ToolDef> rows) const {
  // erase_if keeps the remaining rows in their original order.
  std::erase_if(rows, [this](const tooldef::ToolDef& row) { return !Selects(row); });
  return rows;
}

// The sets are std::set, so names print sorted whatever the order given.
std::string Selection::Describe() const {
  std::vector<std::string> parts;
  if (allToolsets_) {
    parts.push_back("all toolsets");
  } else if (!toolsets_.empty()) {
    parts.push_back(
        "toolsets " +
        utilz::Join(std::vector<std::string>(toolsets_.begin(), toolsets_.end()), ", "));
  }
  // Listed tools are left out under all toolsets because they are already included.
  if (!allToolsets_ && !tools_.empty()) {
    parts.push_back("tools " +
                    utilz::Join(std::vector<std::string>(tools_.begin(), tools_.end()), ", "));
  }
  if (!exclude_.empty()) {
    parts.push_back("excluded " +
                    utilz::Join(std::vector<std::string>(exclude_.begin(), exclude_.end()), ", "));
  }
  return utilz::Join(parts, "; ");
}

}  // namespace tools
