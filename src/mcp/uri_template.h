// RFC 6570 level-1 URI templates ("brimvale://schema/{name}"): literal text and simple
// "{var}" expressions, matched against a concrete URI to recover the variables.
//
// Expansion at level 1 percent-encodes everything but the unreserved characters, so a
// variable never spans "/", "?" or "#"; a match respects that and percent-decodes the
// values it hands out. Higher-level operators ("{+var}", "{?q}", ...) are not supported:
// Parse refuses them.
//
// Immutable after Parse; safe from any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utilz/error.h"

namespace mcp {

class URITemplate {
 public:
  static utilz::Result<URITemplate> Parse(std::string_view text);

  // The variables of `uri`, or nothing when it does not fit the template. Every
  // variable must take at least one character.
  std::optional<std::map<std::string, std::string>> Match(std::string_view uri) const;

 private:
  struct Part {
    bool isVar = false;
    std::string text;  // the literal, or the variable name
  };
  std::vector<Part> parts_;
};

}  // namespace mcp
