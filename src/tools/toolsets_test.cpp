/*
 * Tests toolsets and Selection against each plane's real catalog rows as ForPlane returns them.
 * The partition test pins the size of every toolset, which also fixes the totals the selection
 * cases rely on: 114 Admin rows and 91 SuperAdmin rows. The membership cases check single rows
 * placed by area, by the area-less fallback and by route segment. The selection cases parse three
 * flag texts, filter the plane's rows, and check the count, required and forbidden names, Narrows
 * and the schema tool. The error cases compare full message texts.
 */
#include "tools/toolsets.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "tools/def.h"

namespace tools {
namespace {

// Keeps only the names, in the order Filter returned the rows.
std::vector<std::string> namesOf(const std::vector<tooldef::ToolDef>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.Name);
  return out;
}

// Every row is in exactly one toolset of its plane, and the toolsets have the sizes a
// person choosing them is told.
TEST(Toolsets, PartitionEachPlane) {
  // The Admin sizes add up to 114 and the SuperAdmin sizes to 91, the counts the selection cases
  // below use; adding a catalog row changes one of these sizes.
  const std::map<std::string, std::map<std::string, size_t>> want = {
      {"adm",
       {{"users", 16},
        {"vfs", 8},
        {"ldap", 7},
        {"shield", 11},
        {"scripts", 6},
        {"reports", 5},
        {"dashboard", 7},
        {"quorvel", 1},
        {"srvconfig", 12},
        {"certsandkeys", 22},
        {"secrets", 3},
        {"webhooks", 7},
        {"general", 9}}},
      {"sa",
       {{"vsites", 18},
        {"config", 6},
        {"cluster", 17},
        {"certificates", 18},
        {"updates", 7},
        {"shield", 11},
        {"webhooks", 7},
        {"general", 7}}},
  };
  for (const auto& [plane, sizes] : want) {
    SCOPED_TRACE(plane);
    std::map<std::string, size_t> got;
    for (const auto& row : ForPlane(plane)) {
      const std::string_view t = ToolsetOf(row);
      // An empty toolset means ToolsetOf could not place the row, and the name and path in the
      // message show which area or route the tables lack.
      EXPECT_FALSE(t.empty()) << row.Name << " " << row.Path;
      ++got[std::string(t)];
    }
    // Comparing whole maps catches both a wrong count and a toolset name that ToolsetOf returns
    // but the test does not expect.
    EXPECT_EQ(got, sizes);
    std::vector<std::string> listed;
    for (auto n : ToolsetNames(plane)) listed.emplace_back(n);
    std::vector<std::string> keys;
    for (const auto& [k, v] : sizes) keys.push_back(k);
    // The listed names and the counted names must form the same set, so no listed toolset is left
    // without rows.
    EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()),
              std::set<std::string>(keys.begin(), keys.end()));
  }
  // An unknown plane has no toolsets.
  EXPECT_TRUE(ToolsetNames("root").empty());
}

TEST(Toolsets, MembershipFollowsAreaOrRoute) {
  struct Case {
    std::string plane, tool, toolset;
  };
  // suggest_cors_config is expected in general on the Admin plane but in config on the SuperAdmin
  // plane, as ToolsetOf places Admin rows by area and the others by route.
  const Case cases[] = {
      {"adm", "get_user", "users"},
      {"adm", "list_certificates", "certsandkeys"},
      {"adm", "get_quorvel_status", "quorvel"},
      {"adm", "get_server_info", "general"},
      {"adm", "suggest_cors_config", "general"},
      {"sa", "list_available_bindings", "vsites"},
      {"sa", "suggest_cors_config", "config"},
      {"sa", "test_smtp_settings", "config"},
      {"sa", "get_node", "cluster"},
      {"sa", "get_cluster_status", "cluster"},
      {"sa", "get_acme_config", "certificates"},
      {"sa", "delete_node_csr", "certificates"},
      {"sa", "apply_update", "updates"},
      {"sa", "get_token_scope", "general"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plane + " " + c.tool);
    bool found = false;
    for (const auto& row : ForPlane(c.plane)) {
      if (row.Name != c.tool) continue;
      found = true;
      EXPECT_EQ(ToolsetOf(row), c.toolset);
    }
    // found fails the case if no row of that name exists, which would otherwise leave the loop
    // checking nothing.
    EXPECT_TRUE(found);
  }
}

TEST(Selection, Rules) {
  struct Case {
    std::string name, plane, toolsets, tools, exclude;
    // Selected rows of the plane: their number, some that must be in, some that must not.
    size_t count;
    std::vector<std::string> in, out;
    bool narrows, objectSchemaTool;
  };
  // The counts come from the partition sizes: users 16 plus vfs 8 is 24; vfs 8 plus two listed
  // tools is 10; users 16 less the excluded delete_user is 15; cluster 17 plus updates 7 is 24;
  // all 114 less one exclusion is 113.
  const Case cases[] = {
      {"nothing given: everything",
       "adm",
       "",
       "",
       "",
       114,
       {"get_user", "delete_vfs"},
       {},
       false,
       true},
      {"all", "adm", "all", "", "", 114, {"get_user"}, {}, false, true},
      {"one toolset, any case, blanks",
       "adm",
       " Users ",
       "",
       "",
       16,
       {"get_user", "delete_user"},
       {"get_vfs", "get_server_info"},
       true,
       true},
      {"two toolsets",
       "adm",
       "users,vfs",
       "",
       "",
       24,
       {"get_user", "get_vfs"},
       {"get_script"},
       true,
       true},
      {"toolsets and tools are a union",
       "adm",
       "vfs",
       "get_server_info,get_user",
       "",
       10,
       {"get_vfs", "get_server_info", "get_user"},
       {"list_users"},
       true,
       true},
      {"tools alone: only those",
       "adm",
       "",
       "get_user, list_users",
       "",
       2,
       {"get_user", "list_users"},
       {"get_vfs"},
       true,
       true},
      {"exclusion wins over a toolset and a tool",
       "adm",
       "users",
       "delete_user,get_vfs",
       "delete_user,get_vfs",
       15,
       {"get_user"},
       {"delete_user", "get_vfs"},
       true,
       true},
      {"exclusion alone narrows all",
       "adm",
       "",
       "",
       "delete_user",
       113,
       {"get_user"},
       {"delete_user"},
       true,
       true},
      {"all beside tools is still all",
       "adm",
       "all",
       "get_user",
       "",
       114,
       {"get_vfs"},
       {},
       false,
       true},
      {"the schema tool can be excluded",
       "adm",
       "",
       "",
       "get_object_schema",
       114,
       {},
       {},
       true,
       false},
      {"the schema tool named in tools changes nothing",
       "adm",
       "users",
       "get_object_schema",
       "",
       16,
       {},
       {},
       true,
       true},
      {"superadmin routes",
       "sa",
       "cluster,updates",
       "",
       "",
       24,
       {"get_node", "apply_update", "heal_cluster"},
       {"get_vsite", "get_server_info"},
       true,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = Selection::Parse(c.plane, c.toolsets, c.tools, c.exclude);
    ASSERT_TRUE(s.has_value()) << s.error().Text();
    const auto selected = namesOf(s->Filter(ForPlane(c.plane)));
    EXPECT_EQ(selected.size(), c.count);
    const std::set<std::string> got(selected.begin(), selected.end());
    for (const auto& n : c.in) EXPECT_TRUE(got.contains(n)) << n;
    for (const auto& n : c.out) EXPECT_FALSE(got.contains(n)) << n;
    // Narrows is false only when all toolsets are chosen and nothing is excluded, even with
    // --tools given beside all.
    EXPECT_EQ(s->Narrows(), c.narrows);
    // Only excluding get_object_schema turns the schema tool off, and listing it in --tools leaves
    // the row count unchanged.
    EXPECT_EQ(s->SelectsObjectSchemaTool(), c.objectSchemaTool);
  }
  // A default Selection keeps all 91 SuperAdmin rows and does not narrow.
  EXPECT_FALSE(Selection().Narrows());
  EXPECT_EQ(Selection().Filter(ForPlane("sa")).size(), 91u);
}

TEST(Selection, Errors) {
  struct Case {
    std::string name, plane, toolsets, tools, exclude, want;
  };
  // The toolset messages list the plane's toolsets in table order and quote the name as typed,
  // such as Users. Excluded tools are checked against the plane's catalog just as listed tools
  // are.
  const Case cases[] = {
      {"unknown toolset", "adm", "users,cluster", "", "",
       "--toolsets: there is no toolset \"cluster\" on the adm plane; its toolsets are users, vfs, "
       "ldap, shield, scripts, reports, dashboard, quorvel, srvconfig, certsandkeys, secrets, "
       "webhooks, general"},
      {"a toolset of the other plane", "sa", "Users", "", "",
       "--toolsets: there is no toolset \"Users\" on the sa plane; its toolsets are vsites, "
       "config, cluster, certificates, updates, shield, webhooks, general"},
      {"empty name", "adm", "users,,vfs", "", "",
       "--toolsets \"users,,vfs\" has an empty name between commas"},
      {"trailing comma", "adm", "", "get_user,", "",
       "--tools \"get_user,\" has an empty name between commas"},
      {"unknown tool", "adm", "", "get_usr", "",
       "--tools: there is no tool \"get_usr\" on the adm plane"},
      {"a tool of the other plane only", "adm", "", "", "get_vsite",
       "--exclude-tools: there is no tool \"get_vsite\" on the adm plane"},
      {"tool names are exact", "sa", "", "Get_Node", "",
       "--tools: there is no tool \"Get_Node\" on the sa plane"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = Selection::Parse(c.plane, c.toolsets, c.tools, c.exclude);
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().Text(), c.want);
  }
}

TEST(Selection, Describe) {
  EXPECT_EQ(Selection().Describe(), "all toolsets");
  // Given as vfs,users, the toolsets print as users, vfs because they are kept in a std::set.
  auto s = Selection::Parse("adm", "vfs,users", "get_server_info", "delete_user");
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->Describe(), "toolsets users, vfs; tools get_server_info; excluded delete_user");
}

}  // namespace
}  // namespace tools
