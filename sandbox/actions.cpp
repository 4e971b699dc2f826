// Actions: the routes that are neither a list nor a plain read or write of an object
// (tests, service actions, acknowledgements, copies, generators, reports). Most answer
// a sample of their result; the ones the program's flows meet change the store as the
// console would. Members of Console; they run under its lock.
#include <algorithm>
#include <functional>
#include <unordered_map>

#include "sandbox/engine.h"
#include "sandbox/validate.h"
#include "utilz/json.h"

namespace sandbox {

using engine::JSONAnswer;
using engine::RefusalAnswer;
using engine::Refuse;

namespace {

// What an action does to its target object. It may refuse (a site that is already
// running cannot start) and may shape the answer.
struct EffectContext {
  const Route& route;
  const std::map<std::string, std::string>& params;
  const Token* token;
  utilz::SystemTime now;
  json::object* target;  // a copy of the target object, to change; null without one
  Items* siblings;       // the collection the route lies below, for actions on all items
  json::object answer;   // members laid over the sampled answer
};
using Effect = std::function<std::optional<Refusal>(EffectContext&)>;

// 409 with the operation's code that ends in `ending`, when it lists one.
std::optional<Refusal> conflict(const EffectContext& e, std::string_view ending) {
  const std::string code = engine::CodeEnding(e.route, {ending});
  // When the operation lists no code with that ending, no refusal is made and the effect goes on
  // as if the state allowed it.
  if (code.empty()) return std::nullopt;
  json::object params;
  // Every parameter the reason code declares is filled from the path placeholder of the same name,
  // or with an empty string when the path has none, so the refusal always carries each declared
  // parameter.
  if (const ReasonCode* rc = FindReason(code)) {
    for (const auto& p : rc->params) {
      auto it = e.params.find(p);
      params[p] = it == e.params.end() ? "" : it->second;
    }
  }
  return Refuse(409, code, std::move(params));
}

bool stateIs(const EffectContext& e, std::initializer_list<std::string_view> states) {
  // Without a target nothing is in any state, so a negated check such as the undrain one treats a
  // missing target as not matching.
  if (!e.target) return false;
  const std::string_view now = StringMember(*e.target, "state");
  return std::find(states.begin(), states.end(), now) != states.end();
}

// A virtual site started or stopped, on every node or on one.
Effect siteState(std::string_view state, std::string_view action, std::string_view refuseWhen,
                 std::string_view code) {
  // The captured views point at string literals in the effects table, which live for the whole
  // program.
  return [=](EffectContext& e) -> std::optional<Refusal> {
    // An empty code turns the conflict check off: the OnNode variants never refuse, and a start on
    // a running site refuses only when the route lists an .alreadyRunning code.
    if (!code.empty() && stateIs(e, {refuseWhen})) {
      if (auto r = conflict(e, code)) return r;
    }
    // Only the copy changes here; action writes it to the store after every check passes, and a
    // dry run diffs it instead.
    if (e.target) (*e.target)["state"] = state;
    // at() throws when the route has no id placeholder, and Console::Handle turns that exception
    // into a 500.
    e.answer["vsiteId"] = e.params.at("id");
    e.answer["action"] = action;
    e.answer["accepted"] = true;
    return std::nullopt;
  };
}

// Counts into the answer and never refuses: an already acknowledged notification adds one to
// alreadyAcknowledged, while a fresh one is stamped with owner and time and adds one to
// acknowledged.
std::optional<Refusal> acknowledge(json::object& n, const EffectContext& e, json::object& answer) {
  const json::value* was = n.if_contains("acknowledged");
  // Only a JSON true counts as acknowledged; a missing member or the string "true" reads as not
  // yet.
  const bool before = was && was->is_bool() && was->get_bool();
  auto bump = [&](std::string_view member) {
    const json::value* v = answer.if_contains(member);
    // A counter that is absent or not an integer starts from 0, so the first bump writes 1.
    answer[member] = (v && v->is_int64() ? v->get_int64() : 0) + 1;
  };
  if (before) {
    bump("alreadyAcknowledged");
    return std::nullopt;
  }
  n["acknowledged"] = true;
  // On a public route there is no token, so the owner recorded is an empty string.
  n["acknowledgedBy"] = e.token ? e.token->owner : "";
  n["acknowledgedAt"] = UTCStamp(e.now);
  bump("acknowledged");
  return std::nullopt;
}

// Keyed by operation ID; a route with no entry changes nothing and only answers a sample. The
// table is allocated once and never destroyed, so it stays usable during static teardown.
const std::unordered_map<std::string, Effect>& effects() {
  static auto* const table = new std::unordered_map<std::string, Effect>{
      {"saStartVsite", siteState("running", "start", "running", ".alreadyRunning")},
      {"saStopVsite", siteState("stopped", "stop", "stopped", ".alreadyStopped")},
      {"saStartVsiteOnNode", siteState("running", "start", "", "")},
      {"saStopVsiteOnNode", siteState("stopped", "stop", "", "")},
      {"saDrainVsiteOnNode", siteState("draining", "drain", "", "")},
      {"saUndrainVsiteOnNode", siteState("running", "undrain", "", "")},
      {"saDrainClusterNode",
       [](EffectContext& e) -> std::optional<Refusal> {
         // Draining a node that is already draining or drained conflicts, when the operation lists
         // .drainInProgress.
         if (stateIs(e, {"draining", "drained"})) {
           if (auto r = conflict(e, ".drainInProgress")) return r;
         }
         if (e.target) (*e.target)["state"] = "draining";
         e.answer["action"] = "drain";
         e.answer["accepted"] = true;
         return std::nullopt;
       }},
      {"saUndrainClusterNode",
       [](EffectContext& e) -> std::optional<Refusal> {
         // This is the opposite check: a node that is neither draining nor drained, or a missing
         // target, conflicts with .notDrained when that code is listed.
         if (!stateIs(e, {"draining", "drained"})) {
           if (auto r = conflict(e, ".notDrained")) return r;
         }
         if (e.target) {
           (*e.target)["state"] = "healthy";
           // drainedAt is removed so that a node back to healthy carries no drain time.
           e.target->erase("drainedAt");
         }
         return std::nullopt;
       }},
      {"admUnlockUser",
       [](EffectContext& e) -> std::optional<Refusal> {
         const json::value* locked = e.target ? e.target->if_contains("locked") : nullptr;
         // Only a boolean true counts as locked; anything else refuses with .notLocked when
         // listed.
         if (!(locked && locked->is_bool() && locked->get_bool())) {
           if (auto r = conflict(e, ".notLocked")) return r;
         }
         if (e.target) {
           (*e.target)["locked"] = false;
           (*e.target)["lockedUntil"] = nullptr;
         }
         return std::nullopt;
       }},
      {"admApplySiteConfigMode",
       [](EffectContext& e) -> std::optional<Refusal> {
         // The new mode comes from the path placeholder, not the body; at() throws when the route
         // has none.
         if (e.target) (*e.target)["mode"] = e.params.at("mode");
         return std::nullopt;
       }},
      {"admAcknowledgeNotification",
       [](EffectContext& e) {
         // Without a target the acknowledgement succeeds and changes nothing.
         return e.target ? acknowledge(*e.target, e, e.answer) : std::nullopt;
       }},
      {"saAcknowledgeNotification",
       [](EffectContext& e) {
         // Same effect as the admin variant, for the service-admin route.
         return e.target ? acknowledge(*e.target, e, e.answer) : std::nullopt;
       }},
      {"admAcknowledgeAllNotifications",
       [](EffectContext& e) -> std::optional<Refusal> {
         // Both counters start at zero, so the answer has both members even when the collection is
         // empty.
         e.answer["acknowledged"] = 0;
         e.answer["alreadyAcknowledged"] = 0;
         if (e.siblings) {
           // Changes the sibling objects in place rather than a target copy; in a dry run action
           // hands over a copy of the collection, so the store is left alone. The result of
           // acknowledge is dropped because it never refuses.
           for (auto& [_, o] : e.siblings->byKey) acknowledge(o.value, e, e.answer);
         }
         return std::nullopt;
       }},
  };
  // Runs once after the table exists and gives the service-admin route the same effect, since an
  // initializer list cannot refer to one of its own entries.
  static const bool aliased = [] {
    (*table)["saAcknowledgeAllNotifications"] = table->at("admAcknowledgeAllNotifications");
    return true;
  }();
  (void)aliased;
  return *table;
}

}  // namespace

// Steps run in a fixed order: find the target, validate the body, check If-Match, find the
// collection above, run the effect on a copy, then report a dry run or commit. The effect runs
// only when the body is valid and the precondition holds, so a refused request changes nothing.
WireResponse Console::action(Call& c) {
  const Route& route = *c.route;
  const Schemas& schemas = routes_.schemas();
  const json::object* targetSchema = nullptr;
  Object* target = targetOf(c, &targetSchema);

  std::vector<FieldIssue> issues;
  if (route.bodySchema && c.body) {
    // Findings from the schema do not stop the later steps, so a dry run can report them together
    // with any precondition or effect refusal.
    issues = Explain(Validate(schemas, *route.bodySchema, *c.body), route.reasonCodes);
  }
  std::optional<Refusal> precondition = target ? checkIfMatch(c, *target) : std::nullopt;

  // The collection the route lies below, for actions on all its items.
  Items* siblings = nullptr;
  const std::vector<std::string> templ = SplitPath(route.op->Path);
  // Walks from the full template towards the root and stops at the deepest prefix that is a
  // collection; a template of four segments tries 4, 3, 2, then 1 segments.
  for (size_t n = templ.size(); n > 0 && !siblings; --n) {
    if (const Collection* col = routes_.CollectionAt(JoinSegments(templ, n))) {
      // The concrete path is cut to the same length, so each parent item has its own collection in
      // the store.
      siblings = &items(c.space, JoinSegments(c.match.segments, n), *col);
    }
  }

  // A copy, so a refused effect or a dry run leaves the stored object as it was.
  json::object changed = target ? target->value : json::object();
  EffectContext e{route, c.match.params, c.token, c.now, target ? &changed : nullptr, siblings, {}};
  std::optional<Refusal> refused;
  auto effect = effects().find(route.op->ID);
  const bool dry = c.dryRun;
  if (effect != effects().end() && issues.empty() && !precondition) {
    // A dry run must not touch the siblings either, so it works on a copy of them.
    Items copy;
    if (dry && siblings) {
      copy = *siblings;
      e.siblings = &copy;
    }
    refused = effect->second(e);
  }
  if (dry) {
    // The precondition goes first and the effect's refusal last, the same order in which a real
    // request is refused below.
    if (precondition) issues.insert(issues.begin(), engine::AsIssue(*precondition));
    if (refused) issues.push_back(engine::AsIssue(*refused));
    json::array changes;
    // The changes are computed from the stored value, which is still untouched, and the changed
    // copy.
    if (target) engine::Diff(target->value, changed, "", changes);
    return engine::DryRunAnswer(
        issues.empty(), "apply", route.objectType,
        c.match.segments.empty() ? json::value(nullptr) : json::value(c.match.segments.back()),
        std::move(changes), issues, target ? json::value(changed) : json::value(nullptr));
  }
  // The order of refusals is If-Match, then body validation, then the effect's own conflict.
  if (precondition) return RefusalAnswer(*precondition, c.requestId);
  if (!issues.empty()) return RefusalAnswer(ValidationFailed(std::move(issues)), c.requestId);
  if (refused) return RefusalAnswer(*refused, c.requestId);
  // The revision is bumped only on a real change, so an effect that writes the same values keeps
  // the object's revision.
  if (target && changed != target->value) {
    target->value = std::move(changed);
    target->rev = store_.Bump();
  }
  // Any action with an effect and a collection above it bumps the collection's revision, even if
  // no item changed.
  if (siblings && effect != effects().end()) siblings->rev = store_.Bump();

  // An action whose answer is a new object of a collection above it (a copy of a user, a
  // generated certificate) puts that object there.
  if (route.status == 201 && route.answerSchema) {
    const json::object& made = schemas.Resolve(*route.answerSchema);
    for (size_t n = templ.size(); n > 0; --n) {
      const Collection* col = routes_.CollectionAt(JoinSegments(templ, n));
      // Resolved schemas are compared by address: a collection qualifies only when its item schema
      // resolves to the very object the answer schema does.
      if (!col || &schemas.Resolve(*col->itemSchema) != &made) continue;
      const std::string path = JoinSegments(c.match.segments, n);
      Items& its = items(c.space, path, *col);
      // Without a body an empty object is used, both for choosing the key and for building the
      // item.
      const json::value body = c.body ? *c.body : json::value(json::object());
      const std::string key = keyFor(its, *col, c.space, path, &body, true);
      // When the target has the same schema as the new item (a copy), the new item starts from the
      // target's value.
      const bool copyOfTarget = target && targetSchema && &schemas.Resolve(*targetSchema) == &made;
      json::object item =
          freshItem(route, *col, copyOfTarget ? &target->value : nullptr, body, key, c.now);
      // The name check runs before insert, so a clash leaves the collection as it was; the own key
      // is empty because the new item is not in the collection yet.
      if (auto taken = checkNameTaken(c, item, "")) return RefusalAnswer(*taken, c.requestId);
      insert(its, *col, key, item);
      WireResponse r = JSONAnswer(201, item);
      // The first n segments of the concrete path name the collection; with the key added they
      // name the new item.
      std::vector<std::string> segs(c.match.segments.begin(),
                                    c.match.segments.begin() + static_cast<long>(n));
      segs.push_back(key);
      // Only collections whose items have a route of their own get a Location header.
      if (!col->itemPath.empty()) r.SetHeader("Location", engine::APIPath(segs, segs.size()));
      r.SetHeader("X-ObjectID", key);
      r.SetHeader("ETag", its.Find(key)->ETag());
      return r;
    }
  }

  // Answers that are not JSON are fixed texts built by textAnswer.
  if (route.answerType != "application/json") return textAnswer(c);
  // A route with no answer schema gets its status and an empty body; a 3xx answer also carries a
  // fixed Location.
  if (!route.answerSchema) {
    WireResponse r;
    r.status = route.status;
    r.contentType.clear();
    if (route.status >= 300 && route.status < 400)
      r.SetHeader("Location", "https://sso.example.com/authorize");
    return r;
  }
  // When the answer has the target's own schema, the stored object, now including the effect's
  // change, is returned with its ETag instead of a sample.
  if (target && targetSchema &&
      &schemas.Resolve(*targetSchema) == &schemas.Resolve(*route.answerSchema)) {
    WireResponse r = JSONAnswer(route.status, target->value);
    r.SetHeader("ETag", target->ETag());
    return r;
  }
  // The sampler is seeded from the space, the concrete path and the method, so different routes on
  // one path sample differently.
  Sampler s = sampler(c.space, c.concrete + "#" + route.op->Method);
  json::value answer = s.Make(*route.answerSchema);
  if (answer.is_object()) {
    // Members set by the effect overwrite the sampled ones; a sample that is not an object takes
    // none of them.
    for (const auto& [k, v] : e.answer) answer.get_object()[k] = v;
  }
  WireResponse r = JSONAnswer(route.status, answer);
  if (target) r.SetHeader("ETag", target->ETag());
  return r;
}

// Builds a fixed body for each text media type: three log events for a stream, a CSV of the users
// collection, or two plain log lines.
WireResponse Console::textAnswer(Call& c) {
  const Route& route = *c.route;
  WireResponse r;
  r.status = route.status;
  r.contentType = route.answerType;
  const std::string stamp = UTCStamp(c.now);
  if (route.answerType == "text/event-stream") {
    // The console keeps a stream open; the sandbox sends a few events and ends it.
    for (int i = 0; i < 3; ++i) {
      json::object entry{{"time", stamp},
                         {"id", 3101},
                         {"level", "info"},
                         {"message", "file uploaded"},
                         {"node", "node-a"}};
      r.body +=
          "id: " + std::to_string(i + 1) + "\nevent: log\ndata: " +
          utilz::WriteJSON(json::object{{"seq", i + 1}, {"entry", entry}}, {.sortKeys = false}) +
          "\n\n";
    }
  } else if (route.answerType == "text/csv") {
    r.body = "id,name,displayName,email,enabled\n";
    // The users collection is read in the request's space, so an admin call lists the users of its
    // own vsite.
    if (const Collection* col = routes_.CollectionAt("/adm/users")) {
      Items& its = items(c.space, "/adm/users", *col);
      // Rows follow the collection's insertion order, and enabled is written as false only for a
      // JSON false.
      for (const auto& key : its.order) {
        const json::object& u = its.byKey.at(key).value;
        const json::value* enabled = u.if_contains("enabled");
        r.body += key + "," + std::string(StringMember(u, "name")) + "," +
                  std::string(StringMember(u, "displayName")) + "," +
                  std::string(StringMember(u, "email")) + "," +
                  (enabled && enabled->is_bool() && !enabled->get_bool() ? "false" : "true") + "\n";
      }
    }
  } else {
    r.body = stamp + " INFO  [3101] file uploaded by bob to /inbound/report.csv\n" + stamp +
             " INFO  [2401] user bob signed in over sftp from 198.51.100.10\n";
  }
  return r;
}

}  // namespace sandbox
