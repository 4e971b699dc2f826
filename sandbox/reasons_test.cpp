// The reason codes read from the compiled-in page, and the error body they fill.
#include "sandbox/reasons.h"

#include <gtest/gtest.h>

#include "utilz/json.h"

namespace sandbox {
namespace {

TEST(Reasons, ThePageIsReadWhole) {
  // The count pins the whole page, so any row that is added, dropped or no longer parsed shows up
  // here.
  EXPECT_EQ(AllReasons().size(), 383u);
  const ReasonCode* rc = FindReason("webrest.token.scopeDenied");
  ASSERT_NE(rc, nullptr);
  EXPECT_EQ(rc->text, "The token may not {access} the permission area {area}");
  EXPECT_EQ(rc->params, (std::vector<std::string>{"access", "area"}));
  EXPECT_EQ(FindReason("webrest.no.such"), nullptr);
}

// The cases cover a full fill, a number parameter written as JSON, a missing parameter kept as its
// placeholder, a text without placeholders, and an unknown code returned as it stands.
TEST(Reasons, TextsAreFilledFromTheParameters) {
  struct Case {
    std::string code;
    boost::json::object params;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"webrest.token.scopeDenied",
       {{"access", "edit"}, {"area", "Users"}},
       "The token may not edit the permission area Users"},
      {"webrest.request.validationFailed",
       {{"count", 2}},
       "The request has 2 invalid fields; see errors for each"},
      {"webrest.token.scopeDenied",
       {{"access", "view"}},
       "The token may not view the permission area {area}"},
      {"webrest.request.preconditionFailed", {}, "The resource changed since it was read"},
      {"webrest.no.such", {}, "webrest.no.such"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(ReasonText(c.code, c.params), c.want);
  }
}

TEST(Refusal, TheBodyHasTheConsolesForm) {
  // The braces give code, data and params in the order FieldIssue declares them. The expected key
  // order is the insertion order in ToJSON and Body, because sortKeys is off.
  Refusal r = ValidationFailed({{"model.user.email.invalid", "email", {{"value", "x"}}}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(utilz::WriteJSON(r.Body("r-1"), {.sortKeys = false}),
            R"({"message":"The request has 1 invalid fields; see errors for each",)"
            R"("messageCode":"webrest.request.validationFailed","messageParams":{"count":1},)"
            R"("errors":[{"code":"model.user.email.invalid","data":"email","humanReadable":)"
            R"("The email address x is not valid; notifications and invitations go there",)"
            R"("params":{"value":"x"}}],"requestId":"r-1"})");
  // The aggregate order is status, code, params, errors, message; with params and errors empty,
  // messageParams and errors are left out of the body.
  Refusal plain{412, "webrest.request.preconditionFailed", {}, {}, ""};
  EXPECT_EQ(utilz::WriteJSON(plain.Body("r-2"), {.sortKeys = false}),
            R"({"message":"The resource changed since it was read",)"
            R"("messageCode":"webrest.request.preconditionFailed","requestId":"r-2"})");
}

}  // namespace
}  // namespace sandbox
