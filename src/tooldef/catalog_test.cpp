// The catalog's rules, checked over every row: the relations between the columns, the
// figures, the composed descriptions, and the agreement of each row with its operation
// in the pinned API description.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "spec/spec.h"
#include "tooldef/tooldef.h"

namespace tooldef {
namespace {

// A row by plane and name; a plane of "" stands for both planes.
struct RowKey {
  std::string_view plane;
  std::string_view name;
};

// The names must be equal; an empty key plane matches a row of either plane.
bool matches(const RowKey& k, const ToolDef& row) {
  return row.Name == k.name && (k.plane.empty() || row.Plane == k.plane);
}

// T is any array or container of RowKey; a row is listed when at least one key matches it.
template <class T>
bool listed(const T& keys, const ToolDef& row) {
  return std::any_of(std::begin(keys), std::end(keys),
                     [&](const RowKey& k) { return matches(k, row); });
}

// This gives, for example, "adm delete_user"; the same text serves as the key of the exceptions
// map in NamesSayWhatRowsDo.
std::string where(const ToolDef& row) {
  return row.Plane + " " + row.Name;
}

// The names between the braces of a route template, in order.
std::vector<std::string> placeholders(std::string_view path) {
  // For example, "/sa/vsites/{id}/bindings" gives {"id"}. The search resumes after each opening
  // brace, and an unclosed brace ends the scan.
  std::vector<std::string> out;
  for (size_t open = path.find('{'); open != std::string_view::npos;
       open = path.find('{', open + 1)) {
    const size_t close = path.find('}', open);
    if (close == std::string_view::npos) break;
    out.emplace_back(path.substr(open + 1, close - open - 1));
  }
  return out;
}

// pred is a plain function pointer, so only lambdas without captures can be passed.
int count(bool (*pred)(const ToolDef&)) {
  const auto rows = Catalog();
  return static_cast<int>(std::count_if(rows.begin(), rows.end(), pred));
}

// Loads the pinned API description for the tests that compare rows with their operations; a failed
// load counts as a test failure.
const spec::Document& pinned() {
  auto doc = spec::Load();
  EXPECT_TRUE(doc.has_value());
  return **doc;
}

// Equal row and distinct-name counts per plane mean no name repeats within a plane. The totals tie
// together: 114 + 91 = 205 rows, and 114 + 91 - 34 shared names = 171 distinct names.
TEST(Catalog, Figures) {
  const auto rows = Catalog();
  std::set<std::string> adm, sa;
  for (const ToolDef& r : rows) (r.Plane == "adm" ? adm : sa).insert(r.Name);
  std::set<std::string> all = adm, both;
  all.insert(sa.begin(), sa.end());
  std::set_intersection(adm.begin(), adm.end(), sa.begin(), sa.end(),
                        std::inserter(both, both.end()));
  struct Case {
    std::string name;
    size_t got, want;
  };
  const Case cases[] = {
      {"rows", rows.size(), 205},
      {"adm rows", static_cast<size_t>(count([](auto& r) { return r.Plane == "adm"; })), 114},
      {"sa rows", static_cast<size_t>(count([](auto& r) { return r.Plane == "sa"; })), 91},
      {"distinct adm names", adm.size(), 114},
      {"distinct sa names", sa.size(), 91},
      {"distinct names", all.size(), 171},
      {"names on both planes", both.size(), 34},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
}

// Any plane other than adm ranks with sa. Names must rise strictly, so a duplicate name within a
// plane also fails here.
TEST(Catalog, PlaneThenNameOrder) {
  const auto rows = Catalog();
  for (size_t i = 1; i < rows.size(); ++i) {
    SCOPED_TRACE(where(rows[i]));
    const auto& a = rows[i - 1];
    const auto& b = rows[i];
    const int planeA = a.Plane == "adm" ? 0 : 1, planeB = b.Plane == "adm" ? 0 : 1;
    EXPECT_TRUE(planeA < planeB || (planeA == planeB && a.Name < b.Name));
  }
  EXPECT_EQ(rows.front().Plane, "adm");
  EXPECT_EQ(rows.back().Plane, "sa");
}

// For example, adm delete_user must use the schema adm_delete_user.json.
TEST(Catalog, SchemaFileIsPlaneAndName) {
  for (const ToolDef& r : Catalog()) {
    EXPECT_EQ(r.Schema, r.Plane + "_" + r.Name + ".json") << where(r);
  }
}

TEST(Catalog, PathAndPlaceholders) {
  for (const ToolDef& r : Catalog()) {
    SCOPED_TRACE(where(r));
    EXPECT_TRUE(r.Plane == "adm" || r.Plane == "sa");
    EXPECT_TRUE(r.Path.starts_with("/" + r.Plane + "/"));
    // Order matters: PathParams must list the placeholders exactly as they appear in the path.
    EXPECT_EQ(r.PathParams, placeholders(r.Path));
    EXPECT_TRUE(r.Perm.empty() || r.Plane == "adm");
  }
}

// Rows that are not service rows take their kind from the method: GET is read, DELETE is
// destructive, and any other method is write. Service rows may use any method, and the tally pins
// them at 12 + 6 + 5 = 23.
TEST(Catalog, KindAgreesWithMethod) {
  std::map<std::string, int> serviceMethods;
  for (const ToolDef& r : Catalog()) {
    SCOPED_TRACE(where(r));
    if (r.Kind == kService) {
      ++serviceMethods[r.Method];
      continue;
    }
    const Kind want = r.Method == "GET" ? kRead : r.Method == "DELETE" ? kDestructive : kWrite;
    EXPECT_EQ(r.Kind.Text(), want.Text());
    EXPECT_TRUE(r.Method == "GET" || r.Method == "POST" || r.Method == "PUT" ||
                r.Method == "PATCH" || r.Method == "DELETE");
  }
  const std::map<std::string, int> want = {{"POST", 12}, {"GET", 6}, {"DELETE", 5}};
  EXPECT_EQ(serviceMethods, want);
}

// Every row outside the exceptions must begin with exactly one known prefix. The kind follows from
// that prefix, and so does the method, except for service prefixes, whose method list is empty. A
// name matching two groups or none fails the check at the end.
TEST(Catalog, NamesSayWhatRowsDo) {
  struct Case {
    std::vector<std::string_view> prefixes;
    std::vector<std::string_view> methods;  // empty: any
    Kind kind;
  };
  const Case cases[] = {
      {{"get_", "list_", "report_", "suggest_"}, {"GET"}, kRead},
      {{"create_", "add_", "clone_", "store_", "generate_", "complete_", "test_", "check_"},
       {"POST"},
       kWrite},
      {{"replace_", "set_"}, {"PUT"}, kWrite},
      {{"update_"}, {"PATCH"}, kWrite},
      {{"delete_", "revoke_", "clear_"}, {"DELETE"}, kDestructive},
      {{"start_", "stop_", "drain_", "undrain_", "cancel_", "renew_", "terminate_", "heal_",
        "repair_", "trust_", "leave_", "remove_", "cleanup_"},
       {},
       kService},
  };
  // The rows whose name does not follow the prefix rules above.
  const std::map<std::string, std::pair<std::string_view, Kind>> exceptions = {
      {"sa add_cluster_node", {"POST", kService}},
      {"sa acknowledge_update_outcome", {"POST", kWrite}},
      {"adm acknowledge_all_notifications", {"PATCH", kWrite}},
      {"sa acknowledge_all_notifications", {"PATCH", kWrite}},
      {"adm acknowledge_notification", {"PATCH", kWrite}},
      {"sa acknowledge_notification", {"PATCH", kWrite}},
      {"adm apply_site_config_mode", {"PATCH", kWrite}},
  };
  for (const ToolDef& r : Catalog()) {
    SCOPED_TRACE(where(r));
    if (auto it = exceptions.find(where(r)); it != exceptions.end()) {
      EXPECT_EQ(r.Method, it->second.first);
      EXPECT_EQ(r.Kind.Text(), it->second.second.Text());
      continue;
    }
    int matched = 0;
    for (const Case& c : cases) {
      if (!std::any_of(c.prefixes.begin(), c.prefixes.end(),
                       [&](std::string_view p) { return r.Name.starts_with(p); })) {
        continue;
      }
      ++matched;
      // The kind is checked for every group the name matches, so a double match reports its
      // mismatches as well as the count.
      EXPECT_EQ(r.Kind.Text(), c.kind.Text());
      if (!c.methods.empty()) {
        EXPECT_EQ(r.Method, c.methods.front());
      }
    }
    // "apply_" names service rows (updates) except the configuration mode above.
    if (r.Name.starts_with("apply_")) {
      ++matched;
      EXPECT_EQ(r.Kind.Text(), kService.Text());
    }
    EXPECT_EQ(matched, 1) << "a name must begin with exactly one known verb";
  }
}

// HasBody must equal the method rule flipped by the mark. For example, a POST test_acme has no
// body, while the DELETE sa undrain_cluster_node has one. The four keys with an empty plane each
// match two rows, so 4 × 2 + 5 = 13 marked rows.
TEST(Catalog, BodyFollowsMethodExceptMarkedRows) {
  // Marked "no body" (and sa undrain_cluster_node, a DELETE marked "body").
  const RowKey exceptions[] = {
      {"", "acknowledge_all_notifications"},
      {"", "acknowledge_notification"},
      {"", "test_acme"},
      {"", "test_webhook"},
      {"adm", "apply_site_config_mode"},
      {"adm", "test_user_sso_provider"},
      {"sa", "cleanup_legacy_cluster"},
      {"sa", "heal_cluster"},
      {"sa", "undrain_cluster_node"},
  };
  int marked = 0;
  for (const ToolDef& r : Catalog()) {
    SCOPED_TRACE(where(r));
    const bool byMethod = r.Method == "POST" || r.Method == "PUT" || r.Method == "PATCH";
    const bool exception = listed(exceptions, r);
    marked += exception;
    EXPECT_EQ(r.HasBody, byMethod != exception);
  }
  EXPECT_EQ(marked, 13);
}

// Confirm is set on every non-read row that is not listed. The six keys with an empty plane cover
// two rows each, so 6 × 2 + 3 = 15 one-step rows.
TEST(Catalog, ChangingRowsAreTwoStepExceptOneStepRows) {
  const RowKey oneStep[] = {
      {"", "acknowledge_all_notifications"},
      {"", "acknowledge_notification"},
      {"", "check_acme_readiness"},
      {"", "test_acme"},
      {"", "test_smtp_settings"},
      {"", "test_webhook"},
      {"adm", "test_ldap_settings"},
      {"adm", "test_user_sso_provider"},
      {"sa", "check_for_update"},
  };
  int oneStepRows = 0;
  for (const ToolDef& r : Catalog()) {
    SCOPED_TRACE(where(r));
    const bool marked = listed(oneStep, r);
    oneStepRows += marked;
    EXPECT_EQ(r.Confirm, r.Kind != kRead && !marked);
  }
  EXPECT_EQ(oneStepRows, 15);
}

// The marks nest: DryRun requires Confirm and a non-service kind; IfMatch requires DryRun and a
// GetPath; Idempotency requires a confirmed POST with a body.
TEST(Catalog, SafeWriteMarks) {
  int dryRun = 0, ifMatch = 0, idempotency = 0;
  for (const ToolDef& r : Catalog()) {
    SCOPED_TRACE(where(r));
    if (r.DryRun) {
      ++dryRun;
      EXPECT_TRUE(r.Confirm);
      EXPECT_NE(r.Kind, kService);
    }
    if (r.IfMatch) {
      ++ifMatch;
      EXPECT_TRUE(r.DryRun);
      EXPECT_FALSE(r.GetPath.empty());
    }
    if (r.Idempotency) {
      ++idempotency;
      EXPECT_TRUE(r.Confirm);
      EXPECT_EQ(r.Method, "POST");
      EXPECT_TRUE(r.HasBody);
    }
  }
  EXPECT_EQ(dryRun, 43);
  EXPECT_EQ(ifMatch, 31);
  EXPECT_EQ(idempotency, 12);
}

// Only PUT, PATCH and DELETE rows carry a GetPath. It defaults to the row's Path, unless listed
// below, in which case "/" and the plane are prefixed to the listed path. Among the rows whose
// GetPath differs, only apply_site_config_mode has IfMatch.
TEST(Catalog, GetPath) {
  // Paths after the plane prefix of the rows whose GetPath is not their Path.
  struct Case {
    RowKey row;
    std::string_view getPath;
  };
  const Case exceptions[] = {
      {{"", "acknowledge_all_notifications"}, "/notifications"},
      {{"", "acknowledge_notification"}, "/notifications/{id}"},
      {{"adm", "apply_site_config_mode"}, "/srvconfig"},
      {{"adm", "delete_secret"}, "/secrets"},
      {{"adm", "delete_share"}, "/shares"},
      {{"adm", "revoke_user_app_password"}, "/users/{id}/app-passwords"},
      {{"adm", "revoke_user_passkey"}, "/users/{id}/passkeys"},
      {{"adm", "terminate_session"}, "/sessions"},
      {{"sa", "delete_vsite_node_bindings"}, "/vsites/{id}/bindings"},
      {{"sa", "set_vsite_node_bindings"}, "/vsites/{id}/bindings"},
      {{"sa", "leave_cluster"}, "/ha/nodes"},
      {{"sa", "undrain_cluster_node"}, "/ha/nodes/{id}"},
  };
  int differing = 0;
  for (const ToolDef& r : Catalog()) {
    SCOPED_TRACE(where(r));
    if (r.Method != "PUT" && r.Method != "PATCH" && r.Method != "DELETE") {
      EXPECT_EQ(r.GetPath, "");
      continue;
    }
    std::string want = r.Path;
    for (const Case& c : exceptions) {
      if (matches(c.row, r)) want = "/" + r.Plane + std::string(c.getPath);
    }
    EXPECT_EQ(r.GetPath, want);
    if (r.GetPath != r.Path) {
      ++differing;
      EXPECT_EQ(r.IfMatch, r.Name == "apply_site_config_mode");
    }
  }
  // Two of the listed keys have an empty plane and match PATCH rows on both planes, so 10 + 2 × 2
  // = 14 differing rows.
  EXPECT_EQ(differing, 14);
}

// Only adm rows may have a permission area; the tallies add up to the 114 adm rows, 9 of them with
// no area.
TEST(Catalog, PermissionAreas) {
  std::map<std::string, int> got;
  for (const ToolDef& r : Catalog()) {
    if (r.Plane == "adm") {
      ++got[r.Perm];
    } else {
      EXPECT_EQ(r.Perm, "") << where(r);
    }
  }
  const std::map<std::string, int> want = {
      {"CertsAndKeys", 22}, {"Users", 16},   {"SrvConfig", 12}, {"Shield", 11}, {"VFS", 8},
      {"LDAP", 7},          {"Webhooks", 7}, {"Dashboard", 7},  {"Scripts", 6}, {"Reports", 5},
      {"Secrets", 3},       {"Quorvel", 1},  {"", 9},
  };
  EXPECT_EQ(got, want);
}

// A parameter counts only with the same name and the same location, such as "query", "header" or
// "path".
bool declares(const spec::Operation& op, std::string_view name, std::string_view in) {
  return std::any_of(op.Parameters.begin(), op.Parameters.end(),
                     [&](const spec::Parameter& p) { return p.Name == name && p.In == in; });
}

// Each row must find its operation by method and path; the ASSERT ends the test at the first row
// without one. The flags must match what the operation declares, and the service kind must match
// its serviceActions token access.
TEST(Catalog, AgreesWithPinnedOperations) {
  const spec::Document& doc = pinned();
  for (const ToolDef& r : Catalog()) {
    SCOPED_TRACE(where(r));
    const spec::Operation* op = doc.ByRoute(r.Method, r.Path);
    ASSERT_NE(op, nullptr) << r.Method << " " << r.Path;
    EXPECT_EQ(r.OperationID, op->ID);
    EXPECT_EQ(r.DryRun, declares(*op, "dryRun", "query"));
    EXPECT_EQ(r.IfMatch, declares(*op, "If-Match", "header"));
    EXPECT_EQ(r.Idempotency, declares(*op, "Idempotency-Key", "header"));
    EXPECT_EQ(r.Kind == kService, op->TokenAccess == "serviceActions");
    EXPECT_EQ(r.HasBody, op->Body.has_value());
    for (const std::string& q : r.QueryParams) EXPECT_TRUE(declares(*op, q, "query")) << q;
    for (const std::string& p : r.PathParams) EXPECT_TRUE(declares(*op, p, "path")) << p;
  }
}

// Used as the confirmation sentence for two-step rows that also have DryRun; the next constant
// serves two-step rows without it.
constexpr std::string_view kTwoStepDryRun =
    "Two step: a call without confirm returns a preview (a server side dry run, nothing "
    "persisted) and a confirmToken; the same call with confirm applies it.";
constexpr std::string_view kTwoStepLocal =
    "Two step: a call without confirm returns a preview and a confirmToken; the same call "
    "with confirm applies it.";

// The expected description is rebuilt from its parts and joined by single spaces: "Destructive."
// for destructive rows, then the first sentence, then the paging sentence when limit is a query
// parameter, then the two-step sentence when Confirm is set, then the service sentence for service
// rows.
TEST(Catalog, DescriptionsAreComposedOfTheirSentences) {
  // The rows whose first sentence is their own rather than the operation's summary.
  struct Own {
    RowKey row;
    std::string_view sentence;
  };
  const Own own[] = {
      {{"adm", "apply_site_config_mode"},
       "Apply a predefined security stance to the whole site configuration in one step."},
      {{"", "check_acme_readiness"},
       "Run the readiness check on a draft of the automatic certificate settings without "
       "saving it."},
      {{"adm", "complete_csr"},
       "Import the signed certificate of a pending CSR, which turns it into a usable "
       "certificate."},
      {{"sa", "complete_node_csr"},
       "Import the signed certificate of a pending node CSR, which turns it into a usable "
       "certificate."},
      {{"adm", "get_dashboard_stats"}, "Time series statistics of the site's activity."},
      {{"", "get_event_catalog"}, "The registry of log event IDs, blocks, levels and fields."},
      {{"", "get_server_info"}, "Version, update state and automation policy of the server."},
      {{"adm", "get_token_scope"},
       "The plane, site, owner and effective scopes of the token this adapter runs with."},
      {{"sa", "get_token_scope"},
       "The plane, owner and effective scopes of the token this adapter runs with."},
      {{"adm", "list_secret_names"}, "The names of the stored secrets, never their values."},
      {{"adm", "replace_script"},
       "Replace a script whole; prefer update_script for a partial change."},
      {{"adm", "replace_site_config"},
       "Replace the whole configuration of the virtual site; prefer update_site_config for a "
       "partial change."},
      {{"adm", "replace_user"},
       "Replace a user account whole; prefer update_user for a partial change."},
      {{"adm", "replace_vfs"},
       "Replace a virtual file system whole; prefer update_vfs for a partial change."},
      {{"sa", "replace_global_config"},
       "Replace the whole global configuration; prefer update_global_config for a partial "
       "change."},
      {{"sa", "replace_vsite"},
       "Replace a virtual site whole; prefer update_vsite for a partial change."},
      {{"adm", "test_ldap_settings"},
       "Try a bind with the given LDAP settings without saving them."},
      {{"", "test_smtp_settings"},
       "Send a test email through the given SMTP settings without saving them."},
      {{"adm", "test_user_sso_provider"},
       "Check that a user SSO provider's discovery document and keys can be fetched."},
      {{"", "test_webhook"},
       "Send one signed test delivery to a webhook's receiver and report the outcome."},
      {{"adm", "update_script"}, "Change the given fields of a script."},
      {{"adm", "update_site_config"}, "Change the given fields of the virtual site configuration."},
      {{"adm", "update_user"}, "Change the given fields of a user account."},
      {{"adm", "update_vfs"}, "Change the given fields of a virtual file system."},
      {{"sa", "check_for_update"},
       "Read and verify the signed release channel now and record what it offers."},
      {{"sa", "update_global_config"}, "Change the given fields of the global configuration."},
      {{"sa", "update_vsite"}, "Change the given fields of a virtual site."},
  };
  const spec::Document& doc = pinned();
  int ownRows = 0, paged = 0;
  for (const ToolDef& r : Catalog()) {
    SCOPED_TRACE(where(r));
    const spec::Operation* op = doc.ByRoute(r.Method, r.Path);
    ASSERT_NE(op, nullptr);
    // The default first sentence is the operation's summary with a period added; a matching own
    // entry replaces it.
    std::string first = op->Summary + ".";
    for (const Own& o : own) {
      if (matches(o.row, r)) {
        first = o.sentence;
        ++ownRows;
      }
    }
    std::vector<std::string> parts;
    if (r.Kind == kDestructive) parts.emplace_back("Destructive.");
    parts.push_back(first);
    if (std::find(r.QueryParams.begin(), r.QueryParams.end(), "limit") != r.QueryParams.end()) {
      parts.emplace_back("Paged: use limit and offset on large collections.");
      ++paged;
    }
    if (r.Confirm) parts.emplace_back(r.DryRun ? kTwoStepDryRun : kTwoStepLocal);
    if (r.Kind == kService) {
      parts.emplace_back("Service action: needs the serviceActions scope of the token.");
    }
    std::string want;
    for (const std::string& p : parts) want += (want.empty() ? "" : " ") + p;
    EXPECT_EQ(r.Description, want);
  }
  // The list has 27 entries, and the five with an empty plane each match two rows, so 27 + 5 = 32.
  EXPECT_EQ(ownRows, 32);
  EXPECT_EQ(paged, 16);
}

// Returns the first row with this exact plane and name, or null when there is none.
const ToolDef* find(std::string_view plane, std::string_view name) {
  for (const ToolDef& r : Catalog()) {
    if (r.Plane == plane && r.Name == name) return &r;
  }
  return nullptr;
}

// These are fixed expected strings for a few rows. For example, adm delete_user shows the order:
// "Destructive.", then the summary, then the dry-run two-step sentence.
TEST(Catalog, Examples) {
  struct Case {
    RowKey row;
    std::string_view description;
  };
  const Case cases[] = {
      {{"adm", "delete_user"},
       "Destructive. Delete a user by ID. Two step: a call without confirm returns a preview "
       "(a server side dry run, nothing persisted) and a confirmToken; the same call with "
       "confirm applies it."},
      {{"adm", "add_certificate"},
       "Add a certificate to the virtual site. Two step: a call without confirm returns a "
       "preview (a server side dry run, nothing persisted) and a confirmToken; the same call "
       "with confirm applies it."},
      {{"adm", "list_users"},
       "Retrieves all users of a virtual site. Paged: use limit and offset on large "
       "collections."},
      {{"adm", "get_acme_config"}, "Automatic certificate settings of this virtual site."},
      {{"sa", "get_acme_config"}, "Automatic certificate settings of the management console."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row.name);
    const ToolDef* r = find(c.row.plane, c.row.name);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->Description, c.description);
  }
}

// Anything but kRead writes, including a default-constructed Kind and one built from unknown text.
TEST(ToolDef, WritesUnlessRead) {
  struct Case {
    Kind kind;
    bool writes;
  };
  const Case cases[] = {
      {kRead, false},   {kWrite, true}, {kDestructive, true},
      {kService, true}, {Kind(), true}, {Kind("other"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind.Text());
    EXPECT_EQ(ToolDef{.Kind = c.kind}.Writes(), c.writes);
  }
  for (const ToolDef& r : Catalog()) EXPECT_EQ(r.Writes(), r.Kind != kRead) << where(r);
}

// start_vsite is a GET and still writes and needs confirmation, because Writes and Confirm follow
// the kind rather than the method.
TEST(ToolDef, ServiceGetWritesInTwoSteps) {
  const ToolDef* r = find("sa", "start_vsite");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->Method, "GET");
  EXPECT_EQ(r->Kind, kService);
  EXPECT_TRUE(r->Writes());
  EXPECT_TRUE(r->Confirm);
}

}  // namespace
}  // namespace tooldef
