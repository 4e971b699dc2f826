/*
 * HandleControl serves the /_sandbox/ control routes by splitting the path after kControlPrefix
 * into a route word and the rest, then choosing a branch by route word and method. Each branch
 * calls the Console and wraps the outcome with answer or failure, so every error reaches the
 * client as {"error": text}. The body is checked in two steps before any route runs: a blank body
 * is refused only on routes that read one, and any other body must parse as JSON. A blank body
 * then stands in as an empty object.
 */
#include "sandbox/control.h"

#include "utilz/format.h"
#include "utilz/json.h"

namespace sandbox {
namespace {

WireResponse answer(int status, const json::value& v) {
  WireResponse r;
  r.status = status;
  // Keys are not sorted, so members appear in the order the handler built them.
  r.body = utilz::WriteJSON(v, {.sortKeys = false});
  return r;
}

WireResponse failure(int status, std::string_view text) {
  return answer(status, json::object{{"error", text}});
}

// The entity tag goes both into the body and into the ETag header.
WireResponse objectAnswer(const std::pair<json::object, std::string>& got) {
  WireResponse r = answer(200, json::object{{"object", got.first}, {"etag", got.second}});
  r.SetHeader("ETag", got.second);
  return r;
}

bool blank(std::string_view body) {
  // An empty body also counts as blank, since find_first_not_of finds nothing and returns npos.
  return body.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

utilz::Result<json::value> bodyOf(const WireRequest& req) {
  if (blank(req.body)) return json::value(json::object());
  return utilz::ParseJSON(req.body);
}

// The routes that act on what they are sent; the others ignore a body. Read as an empty
// object, a missing body would be a change that changes nothing, or a refusal about a
// member nobody meant to leave out.
bool readsBody(std::string_view what, std::string_view sub, std::string_view method) {
  if (what == "tokens") return !sub.empty() && (method == "PUT" || method == "PATCH");
  if (what == "openapi") return method == "PUT";
  if (what == "objects") return method == "PATCH";
  if (what == "faults") return method == "POST";
  return false;
}

}  // namespace

WireResponse HandleControl(Console& console, const WireRequest& req) {
  const Target t = ParseTarget(req.target);
  std::string_view rest = t.path;
  // Only the prefix's length is removed, so t.path must already begin with kControlPrefix.
  rest.remove_prefix(kControlPrefix.size());
  const size_t slash = rest.find('/');
  const std::string_view what = rest.substr(0, slash);
  // Only the first slash splits: "objects/adm/users/u-1" gives what "objects" and sub
  // "adm/users/u-1", and "health" gives an empty sub.
  const std::string_view sub = slash == std::string_view::npos ? "" : rest.substr(slash + 1);
  const std::string& m = req.method;
  const std::string vsite = t.Query("vsite").value_or("");

  // This runs before parsing, so a missing body on these routes gets this message and not an
  // empty-object default.
  if (blank(req.body) && readsBody(what, sub, m)) {
    return failure(400,
                   utilz::Format("%s %s needs a JSON body, and the request has none", m, t.path));
  }
  auto body = bodyOf(req);
  // A non-blank body must be JSON even on routes that ignore it.
  if (!body) return failure(400, "the body is not JSON: " + body.error().Text());

  if (what == "health" && m == "GET") return answer(200, json::object{{"ok", true}});

  if (what == "tokens") {
    if (sub.empty() && m == "GET") {
      json::array list;
      for (const auto& tok : console.Tokens()) list.push_back(TokenJSON(tok));
      return answer(200, list);
    }
    if (sub.empty()) return failure(405, "use GET on /_sandbox/tokens");
    // If percent-decoding fails, the raw path segment is used as the id.
    const std::string id = PercentDecode(sub, false).value_or(std::string(sub));
    // Scans the console's tokens afresh on each call, so it reflects any change just made.
    auto current = [&]() -> std::optional<Token> {
      for (const auto& tok : console.Tokens()) {
        if (tok.id == id) return tok;
      }
      return std::nullopt;
    };
    if (m == "PUT") {
      json::value v = *body;
      // The id from the path overrides any id in the body.
      if (v.is_object()) v.get_object()["id"] = id;
      auto tok = TokenFromJSON(v);
      if (!tok) return failure(400, tok.error().Text());
      if (auto ok = console.PutToken(*tok); !ok) return failure(409, ok.error().Text());
      return answer(200, TokenJSON(*tok));
    }
    if (m == "PATCH") {
      if (!body->is_object()) return failure(400, "a token change must be a JSON object");
      if (auto ok = console.ChangeToken(id, body->get_object()); !ok) {
        // A missing token gives 404, and a change rejected for an existing token gives 400.
        return failure(current() ? 400 : 404, ok.error().Text());
      }
      return answer(200, TokenJSON(*current()));
    }
    if (m == "DELETE") {
      if (auto ok = console.RevokeToken(id); !ok) return failure(404, ok.error().Text());
      return answer(200, TokenJSON(*current()));
    }
    return failure(405, "use PUT, PATCH or DELETE on a token");
  }

  if (what == "openapi") {
    if (m == "PUT") {
      if (!body->is_object()) return failure(400, "expected {\"serve\": true|false}");
      const json::object& o = body->get_object();
      // Unknown members are refused before anything is applied, so a bad request changes nothing.
      for (const auto& [k, _] : o) {
        if (k != "serve" && k != "document")
          return failure(400, utilz::Format("unknown member %q", std::string_view(k)));
      }
      if (const json::value* serve = o.if_contains("serve")) {
        if (!serve->is_bool()) return failure(400, "serve must be true or false");
        console.SetServeOpenApi(serve->get_bool());
      }
      if (const json::value* doc = o.if_contains("document")) {
        // A null document is stored as an empty string, and any other value is written back out as
        // JSON text.
        console.SetOpenApiDocument(doc->is_null() ? ""
                                                  : utilz::WriteJSON(*doc, {.sortKeys = false}));
      }
    } else if (m != "GET") {
      return failure(405, "use GET or PUT on /_sandbox/openapi");
    }
    // Both GET and a successful PUT report only the serve switch.
    return answer(200, json::object{{"serve", console.ServeOpenApi()}});
  }

  if (what == "objects") {
    if (m == "GET") {
      auto got = console.ReadObject(vsite, sub);
      return got ? objectAnswer(*got) : failure(404, got.error().Text());
    }
    if (m == "PATCH") {
      if (!body->is_object()) return failure(400, "a change must be a JSON object (a merge patch)");
      auto got = console.ChangeObject(vsite, sub, body->get_object());
      return got ? objectAnswer(*got) : failure(404, got.error().Text());
    }
    if (m == "DELETE") {
      auto ok = console.RemoveObject(vsite, sub);
      return ok ? answer(200, json::object{{"removed", true}}) : failure(404, ok.error().Text());
    }
    return failure(405, "use GET, PATCH or DELETE on an object");
  }

  if (what == "collections" && m == "PUT") {
    const auto countText = t.Query("count");
    size_t count = 0;
    try {
      size_t used = 0;
      // The whole text must be digits: "12x" stops at used 2 of 3 and is refused. A missing count
      // and anything above 1000000 are also refused through the same catch.
      count = countText ? std::stoul(*countText, &used) : 0;
      if (!countText || used != countText->size() || count > 1'000'000)
        throw std::invalid_argument("");
    } catch (const std::exception&) {
      return failure(400, "count must be a whole number from 0 to 1000000");
    }
    auto filled = console.FillCollection(vsite, sub, count);
    if (!filled) return failure(404, filled.error().Text());
    return answer(200, json::object{{"count", *filled}});
  }

  if (what == "faults") {
    if (m == "GET") {
      json::array list;
      for (const auto& f : console.Faults()) list.push_back(f.ToJSON());
      return answer(200, list);
    }
    if (m == "POST") {
      auto f = FaultFromJSON(*body);
      if (!f) return failure(400, f.error().Text());
      // The console assigns the fault's id, and the reply carries it with status 201.
      f->id = console.AddFault(*f);
      return answer(201, f->ToJSON());
    }
    if (m == "DELETE") {
      console.ClearFaults();
      // Other methods on faults are not answered here and fall through to the final 404.
      return answer(200, json::array());
    }
  }

  if (what == "requests") {
    if (m == "GET") {
      json::array list;
      for (const auto& r : console.Requests()) list.push_back(r.ToJSON());
      return answer(200, list);
    }
    if (m == "DELETE") {
      console.ClearRequests();
      return answer(200, json::array());
    }
  }

  if (what == "reset" && m == "POST") {
    console.Reset();
    return answer(200, json::object{{"reset", true}});
  }
  // Any route word or method not matched above, including an empty route word, ends here.
  return failure(404, utilz::Format("no control route %s %s", m, t.path));
}

}  // namespace sandbox
