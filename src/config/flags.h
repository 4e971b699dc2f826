// A command-line flag parser with the syntax of Go's flag package: one or two leading
// dashes, "=value" or the next argument for text flags, bare booleans (or "=true" and
// the like), parsing stops at the first non-flag argument or after "--", the last
// value given wins, and -h / -help request help. All output (the error line and the
// usage text) goes to a caller-supplied buffer; nothing is printed and nothing exits.
// Hand-written rather than a library's parser: the syntax, the error lines and the usage
// text must match Go's flag package byte for byte.
//
// Not thread-safe; used once at start-up.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace config {

class FlagSet {
 public:
  enum class Outcome { Parsed, Help, Error };

  // `usage` writes the usage text into the buffer; it is called for help and after an
  // error line. Flags are defined before Parse; `target` must outlive the set.
  explicit FlagSet(std::function<void(std::string&)> usage) : usage_(std::move(usage)) {}

  // `shown`, when given, turns a default that is not empty into what the listing may
  // show of it (a default can come from the environment and hold a secret).
  void String(std::string* target, const std::string& name, const std::string& def,
              const std::string& help,
              const std::function<std::string(std::string_view)>& shown = nullptr);
  void Bool(bool* target, const std::string& name, bool def, const std::string& help);

  // Parses `args` (without the program name). On Error, Message() holds the one-line
  // message; in every case Output() holds what a command-line tool would have printed.
  Outcome Parse(const std::vector<std::string>& args);

  const std::string& Message() const { return message_; }
  const std::string& Output() const { return output_; }

  // The defaults listing: two lines per flag, in ascending order of name.
  void PrintDefaults(std::string& out) const;

 private:
  struct Flag {
    std::string name;
    std::string help;
    bool isBool = false;
    std::string* text = nullptr;
    bool* boolean = nullptr;
    std::string defValue;  // as listed: "" or "false" mean no default worth showing
  };

  Outcome fail(std::string message);

  std::function<void(std::string&)> usage_;
  std::map<std::string, Flag> flags_;  // ordered by name for the listing
  std::string message_;
  std::string output_;
};

}  // namespace config
