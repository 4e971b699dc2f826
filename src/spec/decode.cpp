#include "spec/decode.h"

#include "utilz/json.h"

namespace spec {

utilz::Result<boost::json::value> decodeJSON(std::string_view text) {
  return utilz::ParseJSON(text, {.numbersAsDoubles = true, .allowInvalidUTF8 = true});
}

}  // namespace spec
