/*
 * Fills a fresh store: a fixed set of hand-written items for the known collections, three sampled
 * items for any other collection, and, for single documents, a sampled answer with a few members
 * set. Each builder starts from a Sampler object of the component schema, overlays chosen values
 * on it and erases the members that must be absent. Every random value comes from the one Sampler
 * passed in, in call order, so the same seed and the same order repeat the same data, while any
 * added or moved draw changes every later value. SeedItems and SeedDocument dispatch on the path
 * template; an empty space stands for the first virtual site.
 */
#include "sandbox/seed.h"

#include <array>

namespace sandbox {
namespace {

constexpr std::array<std::string_view, 24> kFirst = {
    "anna", "ben",    "clara", "david", "elena", "felix", "greta",  "hugo",
    "ines", "jonas",  "karla", "lukas", "maria", "nils",  "olga",   "paul",
    "rosa", "stefan", "tara",  "uwe",   "vera",  "wim",   "yasmin", "zoe"};
constexpr std::array<std::string_view, 20> kLast = {
    "berg",   "costa",  "dahl",   "engel",  "fischer", "garcia", "hansen",
    "ito",    "jensen", "keller", "larsen", "meyer",   "novak",  "olsen",
    "petrov", "quinn",  "rossi",  "schmid", "torres",  "weber"};
// The first eight users take these names, in this order; the sessions refer to them by the same
// index.
constexpr std::array<std::string_view, 8> kNamed = {"bob",   "carol", "dave",  "erin",
                                                    "frank", "grace", "heidi", "ivan"};
constexpr std::array<std::string_view, 6> kGroups = {"finance", "logistics", "partners",
                                                     "it",      "sales",     "hr"};

std::string capital(std::string_view s) {
  std::string out(s);
  if (!out.empty()) out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
  return out;
}

// Anything that is not an object, such as the null that make gives for a schema with no type,
// becomes an empty object.
json::object objectOf(json::value v) {
  return v.is_object() ? std::move(v.get_object()) : json::object();
}

// A schema name missing from the document gives an empty object, so the overlay that follows still
// supplies the chosen members.
json::object sampleNamed(const Routes& routes, std::string_view name, Sampler& s) {
  const json::object* schema = routes.schemas().Named(name);
  return schema ? objectOf(s.Make(*schema)) : json::object();
}

// Members in the patch replace those in the base; other base members stay as sampled.
void overlay(json::object& base, const json::object& patch) {
  for (const auto& [k, v] : patch) base[k] = v;
}

json::array strings(std::initializer_list<std::string_view> list) {
  json::array a;
  for (auto s : list) a.emplace_back(s);
  return a;
}

std::string vsiteOf(std::string_view space) {
  return space.empty() ? "ftp-eu" : std::string(space);
}

// Each site keeps the rest of its sampled members. Only a running site is enabled, and each gets
// one SFTP binding on its own port: 22, 1022 and 2022.
std::vector<json::object> vsites(const Routes& r, const Collection& col, Sampler& s) {
  struct Site {
    std::string_view id, description, state, host;
  };
  constexpr std::array<Site, 3> sites = {{
      {"ftp-eu", "File exchange for the European offices", "running", "files.eu.example.com"},
      {"ftp-us", "File exchange for the American offices", "running", "files.us.example.com"},
      {"partners", "Partner uploads, paused for the migration", "stopped", "partners.example.com"},
  }};
  std::vector<json::object> out;
  for (const auto& site : sites) {
    json::object o = objectOf(s.Make(*col.itemSchema));
    json::object binding;
    binding["protocol"] = "sftp";
    binding["address"] = "0.0.0.0";
    binding["port"] = 22 + static_cast<int>(out.size()) * 1000;
    binding["enabled"] = true;
    overlay(o, {{"id", site.id},
                {"name", site.id},
                {"description", site.description},
                {"enabled", site.state == "running"},
                {"state", site.state},
                {"hostnames", strings({site.host})},
                {"bindings", json::array{binding}},
                {"adminEmail", "ops@example.com"},
                {"timezone", "Europe/Berlin"},
                {"dataDir", "/srv/brimvale/" + std::string(site.id)},
                {"tags", strings({"production"})}});
    out.push_back(std::move(o));
  }
  (void)r;
  return out;
}

// Six file systems per site, one of each storage kind plus a second local one. The config starts
// from the kind's own schema and then gets the kind and, for local and s3, paths and a bucket
// derived from the site name.
std::vector<json::object> vfs(const Routes& r, std::string_view space, Sampler& s) {
  const std::string site = vsiteOf(space);
  struct Fs {
    std::string_view id, name, kind, config;
  };
  constexpr std::array<Fs, 6> list = {{
      {"vfs-home", "home", "local", "VFSLocalConfig"},
      {"vfs-partners", "partners", "local", "VFSLocalConfig"},
      {"vfs-archive", "archive", "s3", "VFSS3Config"},
      {"vfs-exchange", "exchange", "sftp", "VFSSFTPConfig"},
      {"vfs-team", "team", "webdav", "VFSWebDAVConfig"},
      {"vfs-vault", "vault", "encrypted", "VFSEncryptedConfig"},
  }};
  std::vector<json::object> out;
  for (const auto& fs : list) {
    json::object o = sampleNamed(r, "VFS", s);
    json::object config = sampleNamed(r, fs.config, s);
    config["kind"] = fs.kind;
    if (fs.kind == "local")
      config["rootPath"] = "/srv/brimvale/" + site + "/" + std::string(fs.name);
    if (fs.kind == "s3") {
      config["bucket"] = site + "-archive";
      config["region"] = "eu-central-1";
    }
    // The encrypted store layers over the archive, whose id is fixed above.
    if (fs.kind == "encrypted") config["baseVfsId"] = "vfs-archive";
    overlay(o, {{"id", fs.id},
                {"name", fs.name},
                {"description", "The " + std::string(fs.name) + " storage of " + site},
                {"kind", fs.kind},
                {"config", config},
                {"state", "online"},
                {"quotaBytes", int64_t{1} << (36 + out.size() % 3)}});
    out.push_back(std::move(o));
  }
  return out;
}

std::vector<json::object> users(const Routes& r, std::string_view space, Sampler& s,
                                const SeedSettings& settings) {
  const std::string site = vsiteOf(space);
  // The first site gets the configured number of users; any other site gets at most 24.
  const int count = site == "ftp-eu" ? settings.users : std::min(settings.users, 24);
  std::vector<json::object> out;
  for (int i = 0; i < count; ++i) {
    std::string name, display;
    // Users 0 to 7 get the fixed names, with last names taken from kLast by the same index.
    if (i < static_cast<int>(kNamed.size())) {
      name = kNamed[i];
      display = capital(kNamed[i]) + " " + capital(kLast[i % kLast.size()]);
    } else {
      // 7 is prime to the 480 pairs of names, so the first 480 users differ by name and
      // still look shuffled.
      const size_t pairs = kFirst.size() * kLast.size();
      // Example: i = 8 gives j = 56, so the first name is kFirst[56 % 24] = "ines" and the last is
      // kLast[56 / 24] = "dahl", making "ines.dahl".
      const size_t j = (static_cast<size_t>(i) * 7) % pairs;
      const auto first = kFirst[j % kFirst.size()];
      const auto last = kLast[j / kFirst.size()];
      name = std::string(first) + "." + std::string(last);
      // From i = 480 the pairs repeat, so the index is appended to keep the names distinct.
      if (static_cast<size_t>(i) >= pairs) name += std::to_string(i);
      display = capital(first) + " " + capital(last);
    }
    json::object o = sampleNamed(r, "User", s);
    json::object auth = sampleNamed(r, "UserAuth", s);
    // The methods and flags follow fixed residues of i: every fourth user also has public keys,
    // every fifth needs MFA, and every third gets a partners mount that is read-only for even i.
    auth["methods"] = i % 4 == 0 ? strings({"password", "publickey"}) : strings({"password"});
    auth["password"] = json::object{{"status", "stored"}};
    auth["requireMfa"] = i % 5 == 0;
    auth.erase("ldapConfigId");
    auth.erase("ssoProviderId");
    json::array mounts;
    if (i % 3 == 0) {
      mounts.push_back(json::object{
          {"vfsId", "vfs-partners"}, {"mountPoint", "/partners"}, {"readOnly", i % 2 == 0}});
    }
    json::object limits = sampleNamed(r, "UserLimits", s);
    limits["maxSessions"] = 4;
    // Users 7, 36, 65 and so on are locked until the present moment; PastStamp(0) still uses up
    // one draw.
    const bool locked = i % 29 == 7;
    overlay(o, {{"name", name},
                {"displayName", display},
                {"email", name + "@example.com"},
                {"enabled", i % 17 != 5},
                {"description", i % 10 == 0 ? "Team lead" : ""},
                {"source", "local"},
                {"auth", auth},
                {"limits", limits},
                {"home", "vfs-home"},
                {"mounts", mounts},
                {"groups", strings({kGroups[static_cast<size_t>(i) % kGroups.size()]})},
                {"expiresAt", nullptr},
                {"locked", locked},
                {"lockedUntil", locked ? json::value(s.PastStamp(0)) : json::value(nullptr)},
                {"lastLoginAt", s.PastStamp(30)},
                {"metadata", json::object{{"costCenter", "cc-" + std::to_string(100 + i % 7)}}},
                {"createdAt", s.PastStamp(700)},
                {"modifiedAt", s.PastStamp(60)}});
    o.erase("quotaMB");
    // The key is written last, over any sampled id, and has the "u-" prefix; it draws six more
    // values after the stamps above.
    o["id"] = "u-" + s.Hex(6);
    out.push_back(std::move(o));
  }
  return out;
}

std::vector<json::object> scripts(const Routes& r, Sampler& s) {
  struct Script {
    std::string_view id, name, description, source;
  };
  constexpr std::array<Script, 5> list = {{
      {"scr-rename-inbound", "rename-inbound", "Adds the date to every file uploaded to /inbound",
       "event.file.rename(event.file.name + '.' + today());"},
      {"scr-notify-finance", "notify-finance", "Mails finance when a statement arrives",
       "if (event.file.path.startsWith('/finance')) mail('finance@example.com', event.file.name);"},
      {"scr-purge-old", "purge-old", "Deletes exchange files older than 30 days",
       "for (const f of vfs('vfs-exchange').olderThan(30)) f.delete();"},
      {"scr-virus-report", "virus-report", "Daily summary of blocked uploads",
       "report.daily('quorvel.blocked');"},
      {"scr-sync-groups", "sync-groups", "Copies group memberships from the HR export",
       "hr.groups().forEach(g => users.setGroups(g.user, g.groups));"},
  }};
  std::vector<json::object> out;
  for (const auto& sc : list) {
    json::object o = sampleNamed(r, "Script", s);
    json::object trigger{{"kind", "manual"}};
    overlay(o, {{"id", sc.id},
                {"name", sc.name},
                {"description", sc.description},
                {"language", "javascript"},
                {"source", sc.source},
                {"enabled", out.size() != 3},
                {"triggers", json::array{trigger}},
                {"secrets", json::array()},
                {"environment", json::object()}});
    out.push_back(std::move(o));
  }
  return out;
}

// The same three hooks are made for either plane; `plane` only adds the "-global" suffix to the
// names on the SuperAdmin side.
std::vector<json::object> webhooks(const Routes& r, std::string_view plane, Sampler& s) {
  struct Hook {
    std::string_view name, url;
    std::initializer_list<int64_t> events;
  };
  const std::array<Hook, 3> list = {{
      {"siem-forwarder", "https://siem.example.com/ingest/brimvale", {2401, 2403, 3101}},
      {"uploads-to-erp", "https://erp.example.com/hooks/uploads", {3101}},
      {"ops-chat", "https://chat.example.com/hooks/ops", {1001, 1002}},
  }};
  std::vector<json::object> out;
  for (const auto& h : list) {
    json::object o = sampleNamed(r, "Webhook", s);
    json::array events;
    for (auto e : h.events) events.emplace_back(e);
    overlay(o, {{"id", "wh-" + s.Hex(4)},
                {"name", std::string(h.name) + (plane == "sa" ? "-global" : "")},
                {"enabled", true},
                {"url", h.url},
                {"events", events},
                {"format", "brimvale"},
                {"secret", json::object{{"status", "stored"}}},
                {"timeoutSeconds", 10},
                {"health", "healthy"}});
    // The sampled filter is removed, so every hook receives all the events it lists.
    o.erase("filter");
    out.push_back(std::move(o));
  }
  return out;
}

std::vector<json::object> nodes(const Routes& r, Sampler& s) {
  std::vector<json::object> out;
  constexpr std::array<std::string_view, 3> ids = {"node-a", "node-b", "node-c"};
  for (size_t i = 0; i < ids.size(); ++i) {
    json::object o = sampleNamed(r, "ClusterNode", s);
    overlay(o, {{"id", ids[i]},
                {"name", ids[i]},
                {"address", "10.0.4." + std::to_string(11 + i)},
                {"port", 7946},
                {"role", i == 0 ? "leader" : "follower"},
                {"state", "healthy"},
                {"version", "8.10.0"},
                {"trusted", true},
                {"zone", i < 2 ? "eu-central-1a" : "eu-central-1b"},
                {"sessions", static_cast<int64_t>(4 + i * 3)}});
    o.erase("drainedAt");
    out.push_back(std::move(o));
  }
  return out;
}

std::vector<json::object> sessions(const Routes& r, Sampler& s) {
  std::vector<json::object> out;
  for (int i = 0; i < 12; ++i) {
    json::object o = sampleNamed(r, "ClientSession", s);
    overlay(o, {{"id", "s-" + s.Hex(6)},
                {"user", i < 8 ? std::string(kNamed[static_cast<size_t>(i)]) : "anna.berg"},
                {"protocol", i % 3 == 0 ? "https" : "sftp"},
                {"remoteAddress", "198.51.100." + std::to_string(10 + i)},
                {"node", i % 2 ? "node-a" : "node-b"}});
    out.push_back(std::move(o));
  }
  return out;
}

std::vector<json::object> notifications(const Routes& r, std::string_view space, Sampler& s) {
  struct Note {
    std::string_view level, category, title;
  };
  constexpr std::array<Note, 5> list = {{
      {"warning", "certificates", "The certificate files.eu.example.com expires in 12 days"},
      {"info", "updates", "Release 8.10.1 is available"},
      {"error", "webhooks", "Deliveries to ops-chat keep failing"},
      {"warning", "storage", "The archive storage is 85% full"},
      {"info", "security", "The shield banned 3 addresses in the last hour"},
  }};
  std::vector<json::object> out;
  for (const auto& n : list) {
    json::object o = sampleNamed(r, "Notification", s);
    overlay(o, {{"id", "n-" + s.Hex(8)},
                {"level", n.level},
                {"category", n.category},
                {"title", n.title},
                {"acknowledged", out.size() == 1},
                {"vsite", vsiteOf(space)}});
    // Only the second note (index 1) is acknowledged, so the others lose the acknowledgement
    // members the sampler wrote.
    if (out.size() != 1) {
      o.erase("acknowledgedBy");
      o.erase("acknowledgedAt");
    }
    out.push_back(std::move(o));
  }
  return out;
}

// The collection's itemSchema is dereferenced, so it must be set.
std::vector<json::object> generic(const Collection& col, Sampler& s, size_t count) {
  std::vector<json::object> out;
  for (size_t i = 0; i < count; ++i) out.push_back(objectOf(s.Make(*col.itemSchema)));
  return out;
}

}  // namespace

const std::vector<std::string>& SeedVsites() {
  static const std::vector<std::string> v = {"ftp-eu", "ftp-us", "partners"};
  return v;
}

// The collection's path template picks the builder; `space` reaches only the builders that depend
// on the site. Any collection not listed here gets three items sampled from its item schema.
std::vector<json::object> SeedItems(const Routes& routes, const Collection& col,
                                    std::string_view space, const std::string& path, Sampler& s,
                                    const SeedSettings& settings) {
  const std::string& t = col.path;
  if (t == "/sa/vsites") return vsites(routes, col, s);
  if (t == "/adm/vfs") return vfs(routes, space, s);
  if (t == "/adm/users") return users(routes, space, s, settings);
  if (t == "/adm/script") return scripts(routes, s);
  if (t == "/adm/webhooks" || t == "/sa/webhooks")
    return webhooks(routes, t.substr(1, t.find('/', 1) - 1), s);
  if (t == "/sa/ha/nodes") return nodes(routes, s);
  if (t == "/adm/sessions") return sessions(routes, s);
  if (t == "/adm/notifications" || t == "/sa/notifications") return notifications(routes, space, s);
  (void)path;
  return generic(col, s, 3);
}

json::object SeedDocument(const Routes& routes, const Route& read, std::string_view space,
                          const std::string& path, Sampler& s, const SeedSettings& settings) {
  // A read route with no answer schema starts from an empty object, and only the members set below
  // are added to it.
  json::object o = read.answerSchema ? objectOf(s.Make(*read.answerSchema)) : json::object();
  const std::string& t = read.op->Path;
  if (t == "/sa/globalconfig") {
    // operator[] inserts null when the member is missing, and objectOf turns that null into an
    // empty policy before the flags are set.
    json::object policy = objectOf(o["automationTokens"]);
    policy["enabled"] = true;
    policy["serveOpenApi"] = settings.serveOpenApi;
    policy["allowServiceActions"] = true;
    o["automationTokens"] = policy;
    o["serverName"] = "bv-sandbox";
  } else if (t == "/sa/info" || t == "/adm/info" || t == "/version") {
    // The sampler writes every member of these small records, so what it wrote is what
    // the schema has.
    for (const auto& [k, v] : json::object{
             {"product", "Brimvale Server"}, {"version", "8.10.0"}, {"apiVersion", "v1"}}) {
      // Only members the schema produced are overwritten, so no member foreign to the record's
      // schema is added.
      if (o.contains(k)) o[k] = v;
    }
    if (o.contains("vsite")) o["vsite"] = std::string(space);
    if (o.contains("nodeId")) o["nodeId"] = "node-a";
    if (o.contains("clustered")) o["clustered"] = true;
    if (o.contains("serverTime")) o["serverTime"] = s.Now();
    if (o.contains("automation")) {
      // What the global configuration says; the switch itself lives there.
      o["automation"] = json::object{{"tokensEnabled", true},
                                     {"serveOpenApi", settings.serveOpenApi},
                                     {"maxLifetimeDays", 365},
                                     {"serviceActionsAllowed", true}};
    }
  } else if (t == "/sa/ha/status") {
    overlay(o, {{"clustered", true},
                {"quorum", true},
                {"leaderId", "node-a"},
                {"split", false},
                {"legacyRemains", false},
                {"issues", json::array()}});
    // The sampled node list is removed from the status record.
    o.erase("nodes");
  } else if (t == "/adm/srvconfig") {
    o["name"] = vsiteOf(space);
    o["timezone"] = "Europe/Berlin";
  }
  (void)routes;
  (void)path;
  return o;
}

}  // namespace sandbox
