// The console's error body: whatever the console sends with a refusal ends as an
// APIError that keeps the status, and whose JSON form (what the agent reads in an error
// result) is valid JSON again.
#include <cstddef>
#include <cstdint>

#include "check.h"
#include "client/errors.h"
#include "utilz/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The first two bytes choose the status, 400 to 655 mostly, now and then anything.
  const int status = data[0] == 0xff ? static_cast<int8_t>(data[1]) * 1000 : 400 + data[1];
  const std::string_view body = fuzz::Bytes(data + 2, size - 2);

  const client::APIError e = client::parseAPIError(status, body);
  fuzz::Check(e.Status == status, "the status survives the decode");
  const std::string text = e.Error();
  fuzz::Check(text.starts_with("HTTP "), "the error text starts with the status", text);

  const std::string json = utilz::WriteJSON(e.ToJSON());
  auto back = utilz::ParseJSON(json);
  fuzz::Check(back.has_value(), "the JSON form of an API error is valid JSON", json);
  fuzz::Check(back->is_object() && back->as_object().contains("status"),
              "the JSON form carries the status", json);

  const utilz::Error err = client::MakeError(e);
  auto found = client::AsAPIError(err);
  fuzz::Check(found.has_value() && found->Status == status && found->Code == e.Code,
              "the payload is found again in the error");
  return 0;
}
