// Test support for the sandbox's own tests: one route table over the pinned document,
// consoles with known tokens, and requests made as a client would make them.
#pragma once

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <map>
#include <memory>
#include <string>

#include "sandbox/console.h"
#include "sandbox/routes.h"
#include "spec/spec.h"
#include "utilz/json.h"

namespace sandbox::testing {

namespace json = boost::json;

// The route table of the pinned document, made once for all tests.
inline const Routes& PinnedRoutes() {
  static const Routes* const routes = new Routes(**spec::Load());
  return *routes;
}

inline Token MakeToken(std::string secret, std::string plane, std::string vsite,
                       std::vector<std::string> view, std::vector<std::string> edit,
                       bool readOnly = false, bool serviceActions = false) {
  Token t;
  t.secret = secret;
  t.id = "at_" + secret;
  t.name = secret;
  t.plane = std::move(plane);
  t.vsite = std::move(vsite);
  t.owner = "alice";
  t.view = std::move(view);
  t.edit = std::move(edit);
  t.readOnly = readOnly;
  t.serviceActions = serviceActions;
  return t;
}

// The tokens every console of the tests knows, by secret:
//   sa        SuperAdmin with service actions
//   admin     Admin of ftp-eu with every area and service actions
//   readonly  the same, read-only
//   users-view / users-edit   Admin of ftp-eu with Users to view or to edit only
//   no-service  Admin of ftp-eu with every area, without service actions
//   sa-plain  SuperAdmin without service actions
//   expired, revoked
inline std::vector<Token> TestTokens() {
  const auto& all = PermissionAreas();
  std::vector<Token> t = {
      MakeToken("sa", "sa", "", {}, {}, false, true),
      MakeToken("admin", "admin", "ftp-eu", all, all, false, true),
      MakeToken("readonly", "admin", "ftp-eu", all, all, true, true),
      MakeToken("users-view", "admin", "ftp-eu", {"Users"}, {}),
      MakeToken("users-edit", "admin", "ftp-eu", {}, {"Users"}),
      MakeToken("no-service", "admin", "ftp-eu", all, all, false, false),
      MakeToken("sa-plain", "sa", "", {}, {}, false, false),
      MakeToken("expired", "admin", "ftp-eu", all, all),
      MakeToken("revoked", "admin", "ftp-eu", all, all),
  };
  t[7].expiresAt = utilz::ParseRFC3339("2001-02-03T04:05:06Z");
  t[8].revoked = true;
  return t;
}

struct Answer {
  WireResponse wire;
  json::value body;  // the body parsed, or null when it is not JSON

  int status() const { return wire.status; }
  std::string header(std::string_view name) const { return wire.Header(name); }
  // messageCode of an error body.
  std::string code() const {
    const json::value* c =
        body.is_object() ? body.get_object().if_contains("messageCode") : nullptr;
    return c && c->is_string() ? std::string(c->get_string()) : "";
  }
  const json::object& obj() const { return body.as_object(); }
};

// A console's options with the test tokens.
inline ConsoleOptions DefaultOptions() {
  ConsoleOptions o;
  o.tokens = TestTokens();
  return o;
}

class ConsoleTest : public ::testing::Test {
 protected:
  explicit ConsoleTest(ConsoleOptions opts = DefaultOptions())
      : console_(PinnedRoutes(), std::move(opts)) {}

  // `path` is below /api/v1; `token` is a secret, empty for none.
  Answer Call(std::string method, const std::string& path, const std::string& token,
              const std::string& body = "", std::map<std::string, std::string> headers = {}) {
    WireRequest req;
    req.method = std::move(method);
    req.target = "/api/v1" + path;
    if (!token.empty()) req.headers.emplace("Authorization", "Bearer " + token);
    if (!body.empty()) req.headers.emplace("Content-Type", "application/json");
    for (auto& [k, v] : headers) {
      req.headers.erase(k);
      req.headers.emplace(k, v);
    }
    req.body = body;
    Answer a{console_.Handle(req), nullptr};
    if (auto parsed = utilz::ParseJSON(a.wire.body)) a.body = std::move(*parsed);
    return a;
  }

  // The key of the first item of the list at `path`.
  std::string FirstKey(const std::string& path, const std::string& token,
                       const std::string& keyField = "id") {
    Answer a = Call("GET", path, token);
    if (!a.body.is_array() || a.body.get_array().empty()) return "";
    const json::value* k = a.body.get_array()[0].get_object().if_contains(keyField);
    return k && k->is_string() ? std::string(k->get_string()) : "";
  }

  Console console_;
};

}  // namespace sandbox::testing
