/*
 * Turns a pending write into a question for the person and reads back the reply. ConfirmIDFor
 * picks what must be typed for a destructive row. AskParams builds the message (masked preview,
 * printable filtering, a cut that keeps characters whole) and the form. Judge checks the host's
 * answer against the same Ask, so both must be given the same one.
 */
#include "tools/ask.h"

#include <array>

#include "tools/handler.h"
#include "utilz/format.h"
#include "utilz/json.h"
#include "utilz/text.h"

namespace tools {
namespace {

namespace json = boost::json;

constexpr std::string_view kMask = "*****";
// Appended after a cut; AskParams first subtracts its size from kMaxAskMessage, so the cut message
// plus this note still fits the limit.
constexpr std::string_view kCutNote = "\n[the preview goes on; it was cut to fit this message]";

// Member names that carry secrets in the console's API: the passwords and passphrases of
// users and connections, secret payloads, webhook and client secrets, private keys, join
// and automation tokens.
bool secretName(std::string_view name) {
  static constexpr std::array<std::string_view, 6> kWords = {"password", "passphrase", "secret",
                                                             "token",    "privatekey", "payload"};
  const std::string lower = utilz::ToLowerASCII(name);
  // What is said about a secret is none: when it changed, its id or name, its state.
  static constexpr std::array<std::string_view, 6> kAbout = {"at",     "id",     "name",
                                                             "status", "policy", "required"};
  // The suffix exemptions are checked first and win: passwordChangedAt lowers to
  // passwordchangedat, which ends in at, so it is kept although it contains password;
  // appPasswordID ends in id.
  for (auto a : kAbout) {
    if (lower.ends_with(a)) return false;
  }
  for (auto w : kWords) {
    if (lower.find(w) != std::string::npos) return true;
  }
  return false;
}

// Printable text and line feeds only: nothing that moves the cursor, rings, or turns the
// direction of what the person reads.
std::string printable(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    size_t width = 0;
    // One decoded character per step: invalid bytes and non-printable characters are dropped
    // whole, while printable characters and line feeds are copied byte for byte.
    const char32_t r = utilz::DecodeRune(s, width);
    if (r == '\n' || (r != utilz::kRuneError && utilz::IsPrint(r))) {
      out.append(s.substr(0, width));
    }
    s.remove_prefix(width);
  }
  return out;
}

// `s` cut to at most `limit` bytes at a character boundary.
std::string_view cutUTF8(std::string_view s, size_t limit) {
  if (s.size() <= limit) return s;
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
}

}  // namespace

// Only a string under a secret name is masked; an object or array under such a name is walked, and
// its members are judged by their own names.
json::value MaskSecrets(const json::value& v) {
  if (const auto* o = v.if_object()) {
    json::object out;
    for (const auto& [k, member] : *o) {
      if (member.is_string() && secretName(k)) {
        out[k] = kMask;
      } else {
        out[k] = MaskSecrets(member);
      }
    }
    return out;
  }
  if (const auto* a = v.if_array()) {
    json::array out;
    for (const auto& item : *a) out.push_back(MaskSecrets(item));
    return out;
  }
  return v;
}

std::string ConfirmIDFor(const tooldef::ToolDef& row, const json::object& args) {
  if (row.Kind != tooldef::kDestructive) return "";
  // The route's own braces name the arguments (PathParams only describes them).
  const size_t open = row.Path.rfind('{');
  const size_t close = row.Path.rfind('}');
  if (open == std::string::npos || close == std::string::npos || close < open) return row.Name;
  const json::value* v =
      args.if_contains(std::string_view(row.Path).substr(open + 1, close - open - 1));
  return v ? std::string(utilz::TrimSpace(scalarString(*v))) : row.Name;
}

std::string AskParams(const Ask& ask) {
  std::string head = utilz::Format(
      "Confirm this change on Brimvale Server, %s.\nTool: %s\n"
      "Request: %s %s\n",
      ask.where, ask.tool, ask.method, ask.route);
  if (!ask.confirmID.empty()) {
    head += utilz::Format("It deletes %s: type %s as confirmId to approve.\n", ask.confirmID,
                          ask.confirmID);
  }
  head += ask.dryRun ? "Preview (the server's dry run; nothing is changed yet):\n"
                     : "Preview (the request as it will be sent):\n";
  std::string message = printable(
      head + utilz::WriteJSON(MaskSecrets(ask.preview), {.sortKeys = false, .indent = 2}));
  // The limit is measured on the filtered text: it is trimmed to kMaxAskMessage minus the note's
  // size at a character boundary, then the note is added.
  if (message.size() > kMaxAskMessage) {
    message =
        std::string(cutUTF8(message, kMaxAskMessage - kCutNote.size())) + std::string(kCutNote);
  }

  json::object properties;
  properties["approve"] = json::object{
      {"type", "boolean"},
      {"title", "Apply this change"},
      {"description", "Approve to send the change to the server; anything else sends nothing."},
      {"default", false}};
  json::array required{"approve"};
  if (!ask.confirmID.empty()) {
    const std::string id = printable(ask.confirmID);
    properties["confirmId"] = json::object{{"type", "string"},
                                           {"title", "Type " + id + " to confirm"},
                                           {"description", "What is deleted, typed out: " + id}};
    required.emplace_back("confirmId");
  }
  json::object params;
  params["message"] = message;
  params["requestedSchema"] = json::object{
      {"type", "object"}, {"properties", std::move(properties)}, {"required", std::move(required)}};
  return utilz::WriteJSON(params, {.sortKeys = false});
}

// Checks in order: an object with a string action; decline and cancel get their own reasons;
// anything but accept is unreadable; content.approve must be a boolean and true; for deletions the
// trimmed confirmId must equal confirmID exactly. Only an answer passing every check gives
// nullopt.
std::optional<std::string> Judge(const json::value& answer, const Ask& ask) {
  const json::object* o = answer.if_object();
  const json::value* action = o ? o->if_contains("action") : nullptr;
  if (action == nullptr || !action->is_string()) {
    return "the host's answer did not say whether the person accepted";
  }
  if (action->get_string() == "decline") return "the person declined the change";
  if (action->get_string() == "cancel") return "the person dismissed the question without deciding";
  if (action->get_string() != "accept") {
    return "the host's answer did not say whether the person accepted";
  }
  const json::value* content = o->if_contains("content");
  const json::object* fields = content ? content->if_object() : nullptr;
  const json::value* approve = fields ? fields->if_contains("approve") : nullptr;
  if (approve == nullptr || !approve->is_bool()) {
    return "the person's answer did not match the form (approve must be true or false)";
  }
  if (!approve->get_bool()) return "the person did not approve the change";
  if (!ask.confirmID.empty()) {
    const json::value* typed = fields->if_contains("confirmId");
    if (typed == nullptr || !typed->is_string() ||
        utilz::TrimSpace(typed->get_string()) != ask.confirmID) {
      return "the person did not type " + ask.confirmID + " to confirm the deletion";
    }
  }
  return std::nullopt;
}

}  // namespace tools
