/*
 * Turns the console's HTTP error answers into APIError values, and renders, compares and
 * serialises them. decode walks the body object one member at a time, matching names with ASCII
 * case folding. It fills a copy of the result. parseAPIError falls back to the raw body text when
 * parsing or decoding fails. Otherwise it fills an empty top-level code and message from the first
 * field error. MakeError stores an APIError or TransportError as the payload of a utilz::Error,
 * and the As and Is helpers read it back.
 */
#include "client/errors.h"

#include "utilz/format.h"
#include "utilz/json.h"
#include "utilz/text.h"

namespace client {
namespace {

namespace json = boost::json;

// The error body as the console writes it. Member names match without regard to
// case, and a later member overwrites an earlier one of the same name.

// null leaves a field as it was; any other type but the expected one fails the decode.
bool takeString(const json::value& v, std::string& out) {
  if (v.is_null()) return true;
  if (!v.is_string()) return false;
  out = std::string(v.get_string());
  return true;
}

// Unlike takeString, a null here clears the object. A later null "params" therefore empties what
// an earlier member set, and any non-object value fails.
bool takeObject(const json::value& v, json::object& out) {
  if (v.is_null()) {
    out.clear();
    return true;
  }
  if (!v.is_object()) return false;
  out = v.get_object();
  return true;
}

// A null item yields a FieldError with every member empty, and unknown names are skipped. The
// first known member of the wrong type fails the whole item, which makes the whole body fall back
// to raw text.
bool decodeFieldError(const json::value& v, FieldError& fe) {
  if (v.is_null()) return true;
  if (!v.is_object()) return false;
  for (const auto& kv : v.get_object()) {
    const std::string_view k = kv.key();
    bool ok = true;
    if (utilz::EqualFoldASCII(k, "code")) {
      ok = takeString(kv.value(), fe.Code);
    } else if (utilz::EqualFoldASCII(k, "params")) {
      ok = takeObject(kv.value(), fe.Params);
    } else if (utilz::EqualFoldASCII(k, "data")) {
      ok = takeString(kv.value(), fe.Field);
    } else if (utilz::EqualFoldASCII(k, "humanReadable")) {
      ok = takeString(kv.value(), fe.Message);
    }
    if (!ok) return false;
  }
  return true;
}

// Only an object decodes. A body such as ["busy"] parses as JSON but still fails here, so its text
// becomes the Message.
bool decode(const json::value& v, APIError& e) {
  if (!v.is_object()) return false;
  for (const auto& kv : v.get_object()) {
    const std::string_view k = kv.key();
    bool ok = true;
    if (utilz::EqualFoldASCII(k, "message")) {
      ok = takeString(kv.value(), e.Message);
    } else if (utilz::EqualFoldASCII(k, "messageCode")) {
      ok = takeString(kv.value(), e.Code);
    } else if (utilz::EqualFoldASCII(k, "messageParams")) {
      ok = takeObject(kv.value(), e.Params);
    } else if (utilz::EqualFoldASCII(k, "errors")) {
      const json::value& list = kv.value();
      // Both branches clear the list first, so a later "errors" member replaces an earlier one
      // rather than adding to it.
      if (list.is_null()) {
        e.Errors.clear();
      } else if (!list.is_array()) {
        return false;
      } else {
        e.Errors.clear();
        for (const auto& item : list.get_array()) {
          FieldError fe;
          if (!decodeFieldError(item, fe)) return false;
          e.Errors.push_back(std::move(fe));
        }
      }
    }
    if (!ok) return false;
  }
  return true;
}

}  // namespace

APIError parseAPIError(int status, std::string_view body) {
  APIError e;
  e.Status = status;
  auto parsed =
      utilz::ParseJSON(utilz::ValidUTF8(body) ? std::string(body) : utilz::SanitizeUTF8(body));
  // Decoding into a copy keeps a body that fails halfway from leaving stray members in e. The
  // fallback path then sees only Status set.
  APIError decoded = e;
  if (!parsed || !decode(*parsed, decoded)) {
    // The fallback uses the original body, not the sanitised copy that was parsed.
    std::string_view text = utilz::TrimSpace(body);
    // The cut counts bytes, so it may split a multi-byte character.
    if (text.size() > 500) text = text.substr(0, 500);
    e.Message = std::string(text);
    return e;
  }
  e = std::move(decoded);
  // With only errors[{"code":"model.acme.email.invalid",...}], Code becomes
  // "model.acme.email.invalid" and Message becomes that item's text.
  if (e.Code.empty() && !e.Errors.empty()) e.Code = e.Errors.front().Code;
  if (e.Message.empty() && !e.Errors.empty()) e.Message = e.Errors.front().Message;
  return e;
}

// A body with code x.bad, message "bad input" and one field error {f1, a.b, no message} renders as
// "HTTP 400 x.bad: bad input; f1: a.b ". The trailing space comes from the code's separator.
std::string APIError::Error() const {
  std::string s = utilz::Format("HTTP %d", Status);
  if (!Code.empty()) s.append(" ").append(Code);
  if (!Message.empty()) s.append(": ").append(Message);
  for (const auto& fe : Errors) {
    // An error without a field that says what the top level says is not repeated.
    if (fe.Field.empty() && fe.Code == Code && fe.Message == Message) continue;
    s.append("; ");
    if (!fe.Field.empty()) s.append(fe.Field).append(": ");
    if (!fe.Code.empty()) s.append(fe.Code).append(" ");
    s.append(fe.Message);
  }
  return s;
}

bool APIError::Is(const APIError& target) const {
  // A target with an empty Code matches any code at the same status. Status must always be equal.
  return Status == target.Status && (target.Code.empty() || target.Code == Code);
}

// A field error's Field is written as "field", not the body's "data". The members appear in
// insertion order.
boost::json::object APIError::ToJSON() const {
  json::object o;
  o["status"] = Status;
  if (!Code.empty()) o["code"] = Code;
  if (!Message.empty()) o["message"] = Message;
  if (!Params.empty()) o["params"] = Params;
  if (!Errors.empty()) {
    json::array list;
    for (const auto& fe : Errors) {
      json::object f;
      if (!fe.Field.empty()) f["field"] = fe.Field;
      if (!fe.Code.empty()) f["code"] = fe.Code;
      if (!fe.Message.empty()) f["message"] = fe.Message;
      if (!fe.Params.empty()) f["params"] = fe.Params;
      list.push_back(std::move(f));
    }
    o["errors"] = std::move(list);
  }
  return o;
}

std::string TransportError::Error() const {
  return utilz::Format("%s %s: %v", Method, URL, Err.Text());
}

utilz::Error MakeError(APIError e) {
  std::string text = e.Error();
  return utilz::Error::WithPayload(std::move(text), std::move(e));
}

utilz::Error MakeError(TransportError e) {
  std::string text = e.Error();
  // The cause is copied and the text built before e is moved into the payload, so neither reads a
  // moved-from e. Passing Err as the cause keeps it findable in the chain.
  utilz::Error cause = e.Err;
  return utilz::Error::WithPayload(std::move(text), std::move(e), cause);
}

std::optional<APIError> AsAPIError(const utilz::Error& err) {
  // The result is a copy of the payload.
  if (const APIError* e = err.As<APIError>()) return *e;
  return std::nullopt;
}

const TransportError* AsTransportError(const utilz::Error& err) {
  return err.As<TransportError>();
}

bool IsAPIError(const utilz::Error& err, const APIError& target) {
  // Each link's own payload is checked in turn through Cause(). A match is therefore found even
  // below links whose payloads are of other types.
  for (const utilz::Error* e = &err; e != nullptr; e = e->Cause()) {
    if (const APIError* a = e->Payload<APIError>(); a != nullptr && a->Is(target)) {
      return true;
    }
  }
  return false;
}

}  // namespace client
