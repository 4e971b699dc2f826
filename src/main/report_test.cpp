/*
 * Checks the exact text of three reports: the instructions sent to a host, the per-toolset size
 * listing, and the check-mode report. The fixtures scope() and cfg() give a fully populated token
 * scope and configuration. Each test compares the output with literal expected strings, so any
 * change of wording in the report code must be made here too. The instruction tests build their
 * expectations by taking the plain text and swapping one sentence, which shows that each option
 * touches only its own sentence.
 */
#include "main/report.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "utilz/format.h"

namespace bvmain {
namespace {

// Every field is set so that the reports have a site, an owner, view and edit lists, a service
// flag and an expiry to print.
tools::Scope scope() {
  tools::Scope s;
  s.TokenID = "tok-7";
  s.Name = "ci bot";
  s.Plane = "admin";
  s.VSite = "main";
  s.Owner = "alice";
  s.View = {"Users", "VFS"};
  s.Edit = {"Users"};
  s.ServiceActions = true;
  // The half second and the +02:00 offset appear in the check report as 2027-01-31T23:59:59+02:00:
  // whole seconds only, with the offset kept.
  s.ExpiresAt = *utilz::ParseRFC3339("2027-01-31T23:59:59.5+02:00");
  return s;
}

// The readOnly argument is what the check report prints as the adapter flag.
config::Config cfg(bool readOnly = false) {
  config::Config c;
  c.Server = "https://bv.example:6443";
  c.Plane = "adm";
  c.ReadOnly = readOnly;
  return c;
}

// Shared by every plane and appended directly after the plane's opening sentence, so it starts
// with a space; "alice" comes from scope().Owner.
const std::string kRules =
    " The tools are the REST operations the automation token of owner alice may call; the list "
    "changes when the token's scopes change. Reads answer at once. Every write is two steps: "
    "call the tool without confirm to get a preview (a server side dry run where the route has "
    "one) and a confirmToken, show the preview to the user, then call the same tool with the "
    "same arguments plus confirm. A confirmation is valid for ten minutes and only for those "
    "exact arguments; a 412 means the object changed meanwhile, start over without confirm. "
    "Prefer update_* (partial) over replace_* (whole object). Lists are paged with limit and "
    "offset. Before composing a body with nested objects, read the schema resource the tool's "
    "body description names (brimvale://schema/<Name>). This adapter administers the server "
    "only: it never lists folders or reads files; file transfers use SFTP, FTPS or HTTPS with a "
    "user account.";

// Only the opening sentence depends on the plane: "adm" names the scope's virtual site, and "sa"
// names none.
TEST(Instructions, NameThePlaneAndTheOwner) {
  EXPECT_EQ(instructions("adm", scope()),
            "Brimvale Server management API, Admin plane of virtual site main (users, storage, "
            "scripts, site configuration)." +
                kRules);
  // A SuperAdmin token never mentions a virtual site, even when its scope names one.
  EXPECT_EQ(instructions("sa", scope()),
            "Brimvale Server management API, SuperAdmin plane (the whole server: virtual sites, "
            "nodes, global configuration, cluster, updates)." +
                kRules);
  // A default scope has an empty site and owner; the surrounding words stay, which leaves double
  // spaces where the values would be.
  tools::Scope bare;
  const std::string empty = instructions("adm", bare);
  EXPECT_NE(empty.find("virtual site  (users"), std::string::npos) << empty;
  EXPECT_NE(empty.find("token of owner  may call"), std::string::npos) << empty;
  // The instructions are a single line, even with empty values.
  EXPECT_EQ(empty.find('\n'), std::string::npos);
}

// Each option changes exactly one sentence, so each expectation is the plain text with a single
// edit.
TEST(Instructions, FiltersAndTheSchemaReaderEachChangeOneSentence) {
  const std::string plain = instructions("adm", scope());
  const std::string narrowed =
      " This adapter offers a selection of those tools; further tools "
      "exist outside it, and the person who configures the adapter can "
      "add them.";
  const std::string resource =
      " Before composing a body with nested objects, read the schema resource the tool's body "
      "description names (brimvale://schema/<Name>).";
  const std::string reader =
      " Before composing a body with nested objects, call get_object_schema with the name a "
      "property's description gives as (schema <Name>).";
  // Replaces the first occurrence of `from`; if it is missing, the expectation fails and names the
  // sentence, so a reworded base text shows up here rather than as an unreadable mismatch.
  auto with = [&](std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  };
  const std::string afterScopes = "changes when the token's scopes change.";
  // Empty options give the same text as the two-argument call.
  EXPECT_EQ(instructions("adm", scope(), {}), plain);
  // `narrowed` inserts its sentence right after the sentence about the token's scopes.
  EXPECT_EQ(instructions("adm", scope(), {.narrowed = true}),
            with(plain, afterScopes, afterScopes + narrowed));
  // `objectSchemaTool` swaps the sentence about the schema resource for the one naming
  // get_object_schema.
  EXPECT_EQ(instructions("adm", scope(), {.objectSchemaTool = true}),
            with(plain, resource, reader));

  // Who confirms changes the sentences on writes, and only those.
  const std::string tokenFlow =
      " Reads answer at once. Every write is two steps: call the tool without confirm to get a "
      "preview (a server side dry run where the route has one) and a confirmToken, show the "
      "preview to the user, then call the same tool with the same arguments plus confirm. A "
      "confirmation is valid for ten minutes and only for those exact arguments; a 412 means "
      "the object changed meanwhile, start over without confirm.";
  // Person confirmation replaces the whole two-step token flow, from "Reads answer at once"
  // through the 412 sentence.
  EXPECT_EQ(instructions("adm", scope(), {.confirmation = tools::Confirmation::Person}),
            with(plain, tokenFlow,
                 " Reads answer at once. Writes that need confirmation ask the person through the "
                 "host: call the tool once; the person sees a preview (a server side dry run "
                 "where the route has one) and approves or declines, and the result says which. "
                 "A declined change was not sent; do not retry it unless the person asks. A 412 "
                 "means the object changed meanwhile; call the tool again."));
  // Withheld replaces the same block with a single sentence saying that such changes are not
  // offered.
  EXPECT_EQ(instructions("adm", scope(), {.confirmation = tools::Confirmation::Withheld}),
            with(plain, tokenFlow,
                 " Reads answer at once. Changes that need the person's confirmation are not "
                 "offered: they need a host that can ask the person (MCP elicitation), and this "
                 "host cannot."));
}

// With View emptied, Edit covering Users and VFS, and no service actions, the selection is the vfs
// toolset plus one named tool and no exclusions.
TEST(ToolsetReport, CountsByToolsetAndTheSelection) {
  tools::Scope s = scope();
  s.View = {};
  s.Edit = {"Users", "VFS"};
  s.ServiceActions = false;
  const auto allowed = s.Allowed(tools::ForPlane("adm"), false);
  auto selection = tools::Selection::Parse("adm", "vfs", "get_server_info", "");
  ASSERT_TRUE(selection.has_value());
  const std::string full = toolsetReport("adm", allowed, *selection, tools::SchemaForm::Full);
  const std::string lean = toolsetReport("adm", allowed, *selection, tools::SchemaForm::Lean);
  // Every toolset has its line, in order, with the names in one column.
  EXPECT_TRUE(full.starts_with("users         16 tools, ")) << full;
  EXPECT_NE(full.find("\nvfs           8 tools, "), std::string::npos) << full;
  // A toolset with no allowed tools still gets its line, with zero tools, bytes and tokens.
  EXPECT_NE(full.find("\nldap          0 tools, 0 bytes, about 0 tokens\n"), std::string::npos);
  EXPECT_NE(full.find("\ngeneral       9 tools, "), std::string::npos) << full;
  // The lean form counts one tool more in general than the full form (10 against 9).
  EXPECT_NE(lean.find("\ngeneral       10 tools, "), std::string::npos) << lean;
  // vfs's 8 tools plus get_server_info make the 9 selected in full form; the lean form shows 10.
  EXPECT_NE(full.find("\nselected (toolsets vfs; tools get_server_info, full schemas): 9 tools, "),
            std::string::npos)
      << full;
  EXPECT_NE(lean.find("\nselected (toolsets vfs; tools get_server_info, lean schemas): 10 tools, "),
            std::string::npos)
      << lean;
  // The newline count fixes the total number of lines, so an added or dropped toolset line fails
  // here.
  EXPECT_EQ(std::count(full.begin(), full.end(), '\n'), 14);
  // The selection's bytes are those of the tools/list result it would send.
  mcp::Server srv("t", "1");
  for (const auto& row : selection->Filter(allowed)) {
    // No handler is given: the server is only measured, never called.
    srv.AddTool(tools::mcpTool(row, tools::InputSchema(row).value()), nullptr);
  }
  EXPECT_NE(full.find(utilz::Format("9 tools, %d bytes", srv.ToolListBytes())), std::string::npos)
      << full;
  // Both pairs are consistent with bytes divided by 4.4 and rounded down: 44 / 4.4 = 10, and
  // 191669 / 4.4 ≈ 43561.1.
  EXPECT_EQ(approxTokens(44), 10u);
  EXPECT_EQ(approxTokens(191669), 43561u);
}

TEST(CheckReport, ShowsScopeDriftAndTools) {
  tools::Drift matching;
  matching.Published = true;
  matching.ServerVersion = "8.10.0";

  tools::Drift drifted = matching;
  drifted.ServerVersion = "8.11.0";
  drifted.Unknown = 3;
  // The missing tools are given as update_user and then create_user, but the expected lines list
  // create_user first, so the report orders them by name.
  drifted.Missing = {{"update_user", "PATCH /adm/users/{id}"}, {"create_user", "POST /adm/users"}};

  // A scope with nothing optional: no site, empty lists, read-only, and a default expiry.
  tools::Scope plain = scope();
  plain.VSite.clear();
  plain.View.clear();
  plain.Edit.clear();
  plain.ServiceActions = false;
  plain.ReadOnly = true;
  // A default Timestamp prints as 0001-01-01T00:00:00Z.
  plain.ExpiresAt = utilz::Timestamp{};

  // The common first lines of the two published cases: the owner line ends with the virtual site,
  // and both read-only flags are false.
  const std::string head =
      "server:   https://bv.example:6443\n"
      "plane:    adm\n"
      "token:    tok-7 (ci bot) owned by alice, virtual site main\n"
      "expires:  2027-01-31T23:59:59+02:00\n"
      "readOnly: false (adapter flag false)\n"
      "service:  true\n"
      "view:     Users, VFS\n"
      "edit:     Users\n";
  // Each case gives the configuration, scope, drift and active tool names, plus the whole report
  // expected from them.
  const struct {
    const char* name;
    config::Config cfg;
    tools::Scope scope;
    tools::Drift drift;
    std::vector<std::string> active;
    std::string want;
  } cases[] = {
      {"published and matching",
       cfg(),
       scope(),
       matching,
       {"get_user", "list_users"},
       head +
           "server specification: 8.10.0, 0 operations unknown to this adapter, 0 tools left out\n"
           "tools offered: 2\n"
           "  get_user\n"
           "  list_users\n"},
      {"published with drift",
       cfg(),
       scope(),
       drifted,
       {"get_user"},
       head +
           "server specification: 8.11.0, 3 operations unknown to this adapter, 2 tools left out\n"
           "  left out: create_user (POST /adm/users)\n"
           "  left out: update_user (PATCH /adm/users/{id})\n"
           "tools offered: 1\n"
           "  get_user\n"},
      {"not published, bare scope, read-only flag",
       cfg(true),
       plain,
       tools::Drift{},
       {},
       "server:   https://bv.example:6443\n"
       "plane:    adm\n"
       "token:    tok-7 (ci bot) owned by alice\n"
       "expires:  0001-01-01T00:00:00Z\n"
       "readOnly: true (adapter flag true)\n"
       "service:  false\n"
       "view:     \n"
       "edit:     \n"
       "server specification: not published (serveOpenApi is off); the pinned specification is "
       "used\n"
       "tools offered: 0\n"},
  };
  // SCOPED_TRACE adds the case's name to any failure inside the loop.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(checkReport(c.cfg, c.scope, c.drift, c.active), c.want);
  }
}

}  // namespace
}  // namespace bvmain
