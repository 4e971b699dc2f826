// The validator against schemas of the pinned document, and the reason codes it names
// violations with.
#include "sandbox/validate.h"

#include <gtest/gtest.h>

#include "sandbox/testing.h"

namespace sandbox {
namespace {

namespace json = boost::json;

// The schemas of the pinned routes, shared by every test here.
const Schemas& schemas() {
  return testing::PinnedRoutes().schemas();
}

// The test bodies are fixed JSON, so the parse result is used directly.
json::value parse(const std::string& text) {
  return *utilz::ParseJSON(text);
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The names must follow the order of Violation::Kind, since the kind indexes them; an empty result
// means no violation.
std::string kinds(const std::vector<Violation>& vs) {
  static const char* names[] = {"Required", "Type",      "Enum",      "Minimum",
                                "Maximum",  "MinLength", "MaxLength", "MinItems",
                                "MaxItems", "Format",    "Pattern",   "Unknown"};
  std::string out;
  for (const auto& v : vs)
    out += (out.empty() ? "" : " ") + std::string(names[v.kind]) + "@" + v.path;
  return out;
}

TEST(Validate, FindsEveryKindOfViolationWithItsPath) {
  struct Case {
    std::string name, schema, body;
    bool partial;
    std::string want;
  };
  // Each case gives a schema name, a body, whether it is a merge patch, and the expected
  // "Kind@path" list.
  const std::vector<Case> cases = {
      {"a valid user", "User", R"({"name":"bob","email":"bob@example.com","enabled":true})", false,
       ""},
      {"readOnly members are ignored", "User", R"({"name":"bob","id":5,"createdAt":"never"})",
       false, ""},
      {"required", "User", R"({"email":"bob@example.com"})", false, "Required@name"},
      {"a merge patch needs nothing", "User", R"({"email":"bob@example.com"})", true, ""},
      {"null removes in a merge patch", "User", R"({"displayName":null})", true, ""},
      {"null where not nullable", "User", R"({"name":"b","displayName":null})", false,
       "Type@displayName"},
      {"null where nullable", "User", R"({"name":"b","email":null})", false, ""},
      {"type", "User", R"({"name":"b","enabled":"yes"})", false, "Type@enabled"},
      {"integer", "User", R"({"name":"b","quotaMB":1.5})", false, "Type@quotaMB"},
      {"a whole double is an integer", "User", R"({"name":"b","quotaMB":2.0})", false, ""},
      {"minimum", "User", R"({"name":"b","quotaMB":-1})", false, "Minimum@quotaMB"},
      {"maximum, nested", "User", R"({"name":"b","limits":{"maxSessions":1001}})", false,
       "Maximum@limits.maxSessions"},
      // 128 characters of two bytes each: 256 bytes, but within maxLength 128.
      {"maxLength counts characters", "User", R"({"name":")" + repeat("é", 128) + R"("})", false,
       ""},
      {"maxLength", "User", R"({"name":")" + repeat("é", 129) + R"("})", false, "MaxLength@name"},
      {"email format", "User", R"({"name":"b","email":"b@"})", false, "Format@email"},
      {"date-time format", "User", R"({"name":"b","expiresAt":"tomorrow"})", false,
       "Format@expiresAt"},
      {"enum in a list", "User", R"({"name":"b","auth":{"methods":["password","smoke"]}})", false,
       "Enum@auth.methods[1]"},
      {"minItems", "User", R"({"name":"b","auth":{"methods":[]}})", false, "MinItems@auth.methods"},
      {"unknown member", "User", R"({"name":"b","shoeSize":44})", false, "Unknown@shoeSize"},
      {"additionalProperties with a schema", "User", R"({"name":"b","metadata":{"a":"x","b":5}})",
       false, "Type@metadata.b"},
      {"pattern", "Branding", R"({"primaryColor":"blue"})", false, "Pattern@primaryColor"},
      {"pattern matched", "Branding", R"({"primaryColor":"#1f6FEb"})", false, ""},
      {"pattern anchored at the end", "Branding", R"({"primaryColor":"#1f6feb0"})", false,
       "Pattern@primaryColor"},
      {"pattern with a range of counts", "SignInMFARequest", R"({"mfaToken":"t","code":"1234567"})",
       false, ""},
      {"too few for the count", "SignInMFARequest", R"({"mfaToken":"t","code":"12345"})", false,
       "Pattern@code"},
      {"too many for the count", "SignInMFARequest", R"({"mfaToken":"t","code":"123456789"})",
       false, "Pattern@code"},
      {"outside the class", "SignInMFARequest", R"({"mfaToken":"t","code":"12a456"})", false,
       "Pattern@code"},
      {"a oneOf branch that fits", "VFS",
       R"({"name":"v","kind":"local","config":{"kind":"local","rootPath":"/srv"}})", false, ""},
      {"no oneOf branch fits: the closest one's violations", "VFS",
       R"({"name":"v","kind":"local","config":{"kind":"local"}})", false,
       "Required@config.rootPath"},
      {"allOf members together", "SelfSignedCertRequest",
       R"({"commonName":"x","name":"n","validityDays":30,"bogus":1})", false, "Unknown@bogus"},
      {"not an object at all", "User", "[1]", false, "Type@"},
  };
  // An unknown schema name stops that case before Validate runs.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const json::object* schema = schemas().Named(c.schema);
    ASSERT_NE(schema, nullptr);
    EXPECT_EQ(kinds(Validate(schemas(), *schema, parse(c.body), {.partial = c.partial})), c.want);
  }
}

TEST(Explain, NamesViolationsWithTheOperationsCodes) {
  const Route* create = testing::PinnedRoutes().ByID("admCreateUser");
  ASSERT_NE(create, nullptr);
  const json::object& user = *schemas().Named("User");
  struct Case {
    std::string body;
    std::string wantCode, wantData;
    json::object wantParams;
  };
  // Each body breaks one rule, so exactly one issue is expected.
  const std::vector<Case> cases = {
      {R"({})", "model.user.name.required", "name", {}},
      {R"({"name":")" + std::string(130, 'x') + R"("})",
       "model.user.name.tooLong",
       "name",
       {{"max", 128}}},
      {R"({"name":"b","limits":{"maxSessions":-2}})",
       "model.user.limits.maxSessions.outOfRange",
       "limits.maxSessions",
       {{"min", 0}, {"max", 1000}}},
      {R"({"name":"b","email":"x"})", "model.user.email.invalid", "email", {{"value", "x"}}},
      {R"({"name":"b","x":1})", "webrest.request.fieldUnknown", "x", {{"field", "x"}}},
      {R"({"name":"b","quotaMB":-1})",
       "webrest.request.parameterInvalid",
       "quotaMB",
       {{"name", "quotaMB"}, {"value", "-1"}}},
      {R"({"name":"b","mounts":[{"vfsId":"v","mountPoint":7}]})",
       "webrest.request.parameterInvalid",
       "mounts[0].mountPoint",
       {{"name", "mounts[0].mountPoint"}, {"value", "7"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 60));
    // The codes are those that admCreateUser lists, so which model codes fit depends on that
    // operation.
    auto issues = Explain(Validate(schemas(), user, parse(c.body)), create->reasonCodes);
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues[0].code, c.wantCode);
    EXPECT_EQ(issues[0].data, c.wantData);
    EXPECT_EQ(issues[0].params, c.wantParams);
  }
}

// id and createdAt go at the top, mfaEnrolled inside auth, while "other", which the schema does
// not list, is kept.
TEST(StripReadOnly, DropsWhatOnlyTheServerWritesAtEveryDepth) {
  const json::value given = parse(
      R"({"id":"u-1","name":"b","auth":{"mfaEnrolled":true,"requireMfa":true},"createdAt":"x","other":1})");
  EXPECT_EQ(StripReadOnly(schemas(), *schemas().Named("User"), given),
            parse(R"({"name":"b","auth":{"requireMfa":true},"other":1})"));
}

}  // namespace
}  // namespace sandbox
