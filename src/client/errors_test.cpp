/*
 * Checks parseAPIError on many body shapes by comparing both the rendered text and the JSON form.
 * It also covers byte-wise truncation, the status-and-code matching of Is, and recovering the
 * payloads from errors wrapped by utilz::Error::Wrap.
 */
#include "client/errors.h"

#include <gtest/gtest.h>

#include "utilz/json.h"

namespace client {
namespace {

TEST(ParseAPIError, TextsAndMembers) {
  // text is the expected Error() result. json is ToJSON written without sorting keys, so the
  // member order is checked too.
  struct Case {
    std::string name;
    int status;
    std::string body;
    std::string text;
    std::string json;
  };
  // The page is 6 + 1990 + 7 = 2003 bytes. After the surrounding whitespace is trimmed, the first
  // 500 bytes are "<html>" followed by 494 x's.
  const std::string html = "<html>" + std::string(1990, 'x') + "</html>";  // 2,003 bytes
  // The first four cases decode, and mixed-case names such as "MESSAGE" and "messagecode" still
  // match. The later cases fail to decode at different depths (member type, errors shape, field
  // error type, top-level shape), and each shows the raw text as Message.
  const Case cases[] = {
      {"code and message", 412,
       R"({"message":"The resource changed since it was read","messageCode":"webrest.request.preconditionFailed"})",
       "HTTP 412 webrest.request.preconditionFailed: The resource changed since it was read",
       R"({"status":412,"code":"webrest.request.preconditionFailed","message":"The resource changed since it was read"})"},
      {"taken from the only field error", 400,
       R"({"errors":[{"code":"model.acme.email.invalid","data":"email","humanReadable":"the account email is not a valid address"}]})",
       "HTTP 400 model.acme.email.invalid: the account email is not a valid address; email: "
       "model.acme.email.invalid the account email is not a valid address",
       R"({"status":400,"code":"model.acme.email.invalid","message":"the account email is not a valid address","errors":[{"field":"email","code":"model.acme.email.invalid","message":"the account email is not a valid address"}]})"},
      {"repeat of the top level skipped", 400,
       R"({"errors":[{"code":"model.acme.email.invalid","humanReadable":"the account email is not a valid address"}]})",
       "HTTP 400 model.acme.email.invalid: the account email is not a valid address",
       R"({"status":400,"code":"model.acme.email.invalid","message":"the account email is not a valid address","errors":[{"code":"model.acme.email.invalid","message":"the account email is not a valid address"}]})"},
      {"several errors, params, empty message keeps the code's blank", 400,
       R"({"MESSAGE":"bad input","messagecode":"x.bad","messageParams":{"n":2},"errors":[{"code":"a.b","data":"f1"},{"humanReadable":"plain"},{"code":"c.d","params":{"max":5},"humanReadable":"too long"}]})",
       "HTTP 400 x.bad: bad input; f1: a.b ; plain; c.d too long",
       R"({"status":400,"code":"x.bad","message":"bad input","params":{"n":2},"errors":[{"field":"f1","code":"a.b"},{"message":"plain"},{"code":"c.d","message":"too long","params":{"max":5}}]})"},
      {"empty body", 500, "", "HTTP 500", R"({"status":500})"},
      {"html page cut to 500 bytes", 502, "  \n" + html + "\n", "HTTP 502: " + html.substr(0, 500),
       R"({"status":502,"message":")" + html.substr(0, 500) + R"("})"},
      {"wrong member type", 409, R"({"message":42,"messageCode":"x"})",
       R"(HTTP 409: {"message":42,"messageCode":"x"})",
       R"({"status":409,"message":"{\"message\":42,\"messageCode\":\"x\"}"})"},
      {"errors not an array", 400, R"({"errors":{"code":"x"}})",
       R"(HTTP 400: {"errors":{"code":"x"}})",
       R"({"status":400,"message":"{\"errors\":{\"code\":\"x\"}}"})"},
      {"field error of the wrong type", 400, R"({"errors":[{"data":1}]})",
       R"(HTTP 400: {"errors":[{"data":1}]})",
       R"({"status":400,"message":"{\"errors\":[{\"data\":1}]}"})"},
      {"not an object", 503, R"(["busy"])", R"(HTTP 503: ["busy"])",
       R"({"status":503,"message":"[\"busy\"]"})"},
      {"nulls leave members empty", 404, R"({"message":null,"messageCode":"nf","errors":null})",
       "HTTP 404 nf", R"({"status":404,"code":"nf"})"},
      {"unknown members ignored, last duplicate wins", 403,
       R"({"message":"first","Message":"second","trace":[1,2]})", "HTTP 403: second",
       R"({"status":403,"message":"second"})"},
  };
  // SCOPED_TRACE attaches the case name to any failure inside this iteration.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const APIError e = parseAPIError(c.status, c.body);
    EXPECT_EQ(e.Error(), c.text);
    // Comparing the written JSON also checks that empty members are left out, as in {"status":500}
    // for an empty body.
    EXPECT_EQ(utilz::WriteJSON(e.ToJSON(), {.sortKeys = false}), c.json);
  }
}

TEST(ParseAPIError, CutCountsBytesNotCharacters) {
  // The body is 499 ASCII bytes followed by a two-byte UTF-8 sequence, so it is valid UTF-8 but
  // not JSON. The cut at 500 keeps only the first byte of that sequence.
  const std::string body = std::string(499, 'a') + "\xc3\xa9tail";
  const APIError e = parseAPIError(500, body);
  EXPECT_EQ(e.Message.size(), 500u);
  EXPECT_EQ(e.Message.back(), '\xc3');
}

TEST(APIError, IsMatchesStatusAndOptionalCode) {
  // Only messageCode is set, so Message stays empty.
  const APIError nf = parseAPIError(404, R"({"messageCode":"user.notFound"})");
  // An empty target code matches whatever code the error carries.
  EXPECT_TRUE(nf.Is(APIError{.Status = 404}));
  EXPECT_TRUE(nf.Is(APIError{.Status = 404, .Code = "user.notFound"}));
  EXPECT_FALSE(nf.Is(APIError{.Status = 404, .Code = "other"}));
  // Same code but another status never matches.
  EXPECT_FALSE(nf.Is(APIError{.Status = 403}));
}

TEST(Errors, FoundAnywhereInTheChain) {
  const utilz::Error api = MakeError(parseAPIError(403, R"({"messageCode":"denied"})"));
  // Wrap prefixes the text with "reading the token scope: ", as the expected Text shows, and keeps
  // api as its cause.
  const utilz::Error wrapped = utilz::Error::Wrap("reading the token scope", api);
  EXPECT_EQ(wrapped.Text(), "reading the token scope: HTTP 403 denied");
  ASSERT_TRUE(AsAPIError(wrapped).has_value());
  EXPECT_EQ(AsAPIError(wrapped)->Status, 403);
  EXPECT_TRUE(IsAPIError(wrapped, APIError{.Status = 403}));
  EXPECT_FALSE(IsAPIError(wrapped, APIError{.Status = 401}));

  const utilz::Error cause("connection refused");
  // The URL's query string appears as given in the text.
  const utilz::Error te =
      utilz::Error::Wrap("x", MakeError(TransportError{"GET", "https://h/api/v1/sa/x?a=1", cause}));
  EXPECT_EQ(te.Text(), "x: GET https://h/api/v1/sa/x?a=1: connection refused");
  ASSERT_NE(AsTransportError(te), nullptr);
  EXPECT_EQ(AsTransportError(te)->Method, "GET");
  // Is on the wrapped error finds the transport's own cause, because MakeError put it in the
  // chain.
  EXPECT_TRUE(te.Is(cause));
  // A chain with only a TransportError yields no APIError.
  EXPECT_FALSE(AsAPIError(te).has_value());
}

}  // namespace
}  // namespace client
