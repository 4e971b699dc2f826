// What the person is shown and asked, and how their answer is read.
#include "tools/ask.h"

#include <gtest/gtest.h>

#include "utilz/json.h"
#include "utilz/text.h"

namespace tools {
namespace {

namespace json = boost::json;

// Dereferences without checking, so every text given here must be valid JSON.
json::value parse(std::string_view text) {
  return *utilz::ParseJSON(text);
}

// A dry-run PATCH with no confirmID, so the form asks only for approve; each case may swap in its
// own preview.
Ask update(json::value preview = parse(R"({"valid":true})")) {
  return Ask{.tool = "update_user",
             .method = "PATCH",
             .route = "/adm/users/u1",
             .where = "virtual site vs1",
             .preview = std::move(preview),
             .dryRun = true};
}

// Pins the exact message: the header, the dry-run heading, then the preview indented by two; the
// schema comparison also pins the insertion order of its keys.
TEST(Ask, TheMessageAndTheForm) {
  const json::value p = parse(AskParams(update()));
  EXPECT_EQ(p.at("message").as_string(),
            "Confirm this change on Brimvale Server, virtual site vs1.\n"
            "Tool: update_user\n"
            "Request: PATCH /adm/users/u1\n"
            "Preview (the server's dry run; nothing is changed yet):\n"
            "{\n  \"valid\": true\n}");
  EXPECT_EQ(utilz::WriteJSON(p.at("requestedSchema"), {.sortKeys = false}),
            R"({"type":"object","properties":{"approve":{"type":"boolean","title":"Apply this )"
            R"(change","description":"Approve to send the change to the server; anything else )"
            R"(sends nothing.","default":false}},"required":["approve"]})");

  // A delete without dryRun: the heading becomes the request as it will be sent, the typing line
  // comes before it, and confirmId joins approve in required.
  Ask del{.tool = "delete_user",
          .method = "DELETE",
          .route = "/adm/users/u1",
          .where = "virtual site vs1",
          .preview = parse(R"({"note":"n"})"),
          .confirmID = "u1"};
  const json::value d = parse(AskParams(del));
  EXPECT_NE(d.at("message").as_string().find("It deletes u1: type u1 as confirmId to approve.\n"
                                             "Preview (the request as it will be sent):\n"),
            std::string::npos);
  EXPECT_EQ(utilz::WriteJSON(d.at("requestedSchema").at("required")), R"(["approve","confirmId"])");
  EXPECT_EQ(d.at("requestedSchema").at("properties").at("confirmId").at("title").as_string(),
            "Type u1 to confirm");
}

TEST(Ask, WhatTheMessageNeverCarries) {
  struct Case {
    std::string name;
    std::string preview;
    std::vector<std::string> absent, present;
  };
  // passwordChangeRequired, passwordChangedAt, secretName and appPasswordID end in an exempt
  // suffix and stay. s3, cs and jt are quoted so only their JSON string values are sought. In the
  // second case ESC and BEL survive as escape text, while U+202E is removed, joining b and c.
  const std::vector<Case> cases = {
      {"secret values, however deep",
       R"({"request":{"body":{"password":"hunter2","bindPassword":"b1nd","payload":"s3",)"
       R"("users":[{"privateKeyPem":"-----BEGIN"}],"clientSecret":"cs","joinToken":"jt",)"
       R"("passwordChangeRequired":true,"name":"alice","passwordChangedAt":"2026-10-08T04:55:31Z",)"
       R"("secretName":"db","appPasswordID":"ap1"}}})",
       {"hunter2", "b1nd", "\"s3\"", "BEGIN", "\"cs\"", "\"jt\""},
       {"\"password\": \"*****\"", "\"passwordChangeRequired\": true", "\"name\": \"alice\"",
        "\"passwordChangedAt\": \"2026-10-08T04:55:31Z\"", "\"secretName\": \"db\"",
        "\"appPasswordID\": \"ap1\""}},
      {"characters that are not printable",
       R"({"name":"a\u001b[31mb\u202ec\u0007"})",
       // Escaped by the JSON form, or removed where it has no escape (U+202E turns the text).
       {"\x1b", "\u202e", "\a"},
       {R"(a\u001b[31mbc\u0007)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The outer JSON is decoded, so message holds the text as the person gets it, and the escapes
    // in present are literal backslash text.
    const std::string message(parse(AskParams(update(parse(c.preview)))).at("message").as_string());
    for (const auto& s : c.absent) EXPECT_EQ(message.find(s), std::string::npos) << s;
    for (const auto& s : c.present) EXPECT_NE(message.find(s), std::string::npos) << s;
  }
}

TEST(Ask, ALongPreviewIsCutWithANote) {
  json::array items;
  // Each é is two bytes and 2000 items far exceed 4096, so the cut lands inside the array;
  // ValidUTF8 shows that it kept characters whole.
  for (int i = 0; i < 2000; ++i) items.emplace_back("é-" + std::to_string(i));
  const std::string message(
      parse(AskParams(update(json::object{{"items", items}}))).at("message").as_string());
  EXPECT_LE(message.size(), kMaxAskMessage);
  EXPECT_TRUE(message.ends_with("\n[the preview goes on; it was cut to fit this message]"));
  EXPECT_TRUE(utilz::ValidUTF8(message));
}

TEST(Ask, ConfirmIDs) {
  const tooldef::ToolDef del{
      .Name = "delete_user", .Kind = tooldef::kDestructive, .Path = "/adm/users/{id}"};
  const tooldef::ToolDef nested{.Name = "revoke_user_passkey",
                                .Kind = tooldef::kDestructive,
                                .Path = "/adm/users/{id}/passkeys/{passkeyID}"};
  const tooldef::ToolDef whole{
      .Name = "delete_all", .Kind = tooldef::kDestructive, .Path = "/adm/things"};
  const tooldef::ToolDef write{
      .Name = "update_user", .Kind = tooldef::kWrite, .Path = "/adm/users/{id}"};
  // id carries spaces to show trimming; passkeyID is a number, turned into the text 7 for the
  // nested route's last placeholder; whole has no braces and falls back to its name; the write row
  // gets an empty result despite its braces.
  const json::object args = parse(R"({"id":" u1 ","passkeyID":7})").as_object();
  EXPECT_EQ(ConfirmIDFor(del, args), "u1");
  EXPECT_EQ(ConfirmIDFor(nested, args), "7");
  EXPECT_EQ(ConfirmIDFor(whole, args), "delete_all");
  EXPECT_EQ(ConfirmIDFor(write, args), "");
}

}  // namespace
}  // namespace tools
