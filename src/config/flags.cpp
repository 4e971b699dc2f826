/*
 * Defines flags into a name-ordered map, parses arguments against it and writes the defaults
 * listing. String and Bool set each target to its default at once and record the default as it
 * will be listed. Parse then overwrites targets in argument order, so a later value replaces an
 * earlier one. Every failure goes through fail, which stores the message and appends it and then
 * the usage text to the output buffer. Help appends only the usage text, and Parse clears both
 * buffers first, so they always describe the latest call.
 */
#include "config/flags.h"

#include "utilz/format.h"
#include "utilz/text.h"

namespace config {
namespace {

// The boolean spellings Go's strconv.ParseBool accepts.
bool parseBool(const std::string& s, bool& out) {
  if (s == "1" || s == "t" || s == "T" || s == "true" || s == "TRUE" || s == "True") {
    out = true;
    return true;
  }
  if (s == "0" || s == "f" || s == "F" || s == "false" || s == "FALSE" || s == "False") {
    out = false;
    return true;
  }
  return false;
}

}  // namespace

void FlagSet::String(std::string* target, const std::string& name, const std::string& def,
                     const std::string& help,
                     const std::function<std::string(std::string_view)>& shown) {
  *target = def;
  // Only a non-empty default goes through `shown`, so an empty default stays empty and unlisted;
  // the target keeps the real default either way.
  flags_[name] = Flag{name, help, false, target, nullptr, shown && !def.empty() ? shown(def) : def};
}

void FlagSet::Bool(bool* target, const std::string& name, bool def, const std::string& help) {
  *target = def;
  flags_[name] = Flag{name, help, true, nullptr, target, def ? "true" : "false"};
}

FlagSet::Outcome FlagSet::fail(std::string message) {
  message_ = std::move(message);
  // The message line comes before the usage text, so an error's output reads as the message, a
  // newline, then the usage.
  output_.append(message_).push_back('\n');
  usage_(output_);
  return Outcome::Error;
}

FlagSet::Outcome FlagSet::Parse(const std::vector<std::string>& args) {
  message_.clear();
  output_.clear();
  size_t i = 0;
  while (i < args.size()) {
    const std::string& s = args[i];
    // A lone "-" counts as a non-flag too, and the remaining arguments are left unread: {"stray",
    // "-server", "x"} leaves server at its default.
    if (s.size() < 2 || s[0] != '-') return Outcome::Parsed;  // first non-flag argument
    size_t minuses = 1;
    if (s[1] == '-') {
      minuses = 2;
      if (s.size() == 2) return Outcome::Parsed;  // "--" ends the flags
    }
    std::string name = s.substr(minuses);
    // With its dashes stripped, "---server=x" leaves "-server=x" and "-=x" leaves "=x", and both
    // are rejected here.
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return fail(utilz::Format("bad flag syntax: %s", s));
    }
    ++i;
    bool hasValue = false;
    std::string value;
    // Only the first '=' splits, so "-server=a=b" gives "a=b", and "--server=" sets an empty value
    // rather than taking the next argument.
    if (const size_t eq = name.find('=', 1); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      hasValue = true;
    }
    auto it = flags_.find(name);
    if (it == flags_.end()) {
      // help and h mean help only while no flag of that name is defined; a value, as in
      // "-help=no", is ignored.
      if (name == "help" || name == "h") {
        usage_(output_);
        return Outcome::Help;
      }
      return fail(utilz::Format("flag provided but not defined: -%s", name));
    }
    Flag& f = it->second;
    if (f.isBool) {
      if (!hasValue) {
        *f.boolean = true;
      } else if (bool b; parseBool(value, b)) {
        *f.boolean = b;
      } else {
        return fail(utilz::Format("invalid boolean value %q for -%s: parse error", value, name));
      }
      // A boolean never consumes the next argument, so "-insecure false" leaves "false" as the
      // first non-flag.
      continue;
    }
    if (!hasValue) {
      // The next argument is taken whatever it is, even one that starts with a dash.
      if (i >= args.size()) return fail(utilz::Format("flag needs an argument: -%s", name));
      value = args[i++];
    }
    *f.text = value;
  }
  return Outcome::Parsed;
}

void FlagSet::PrintDefaults(std::string& out) const {
  for (const auto& [name, f] : flags_) {
    const size_t start = out.size();
    out.append("  -").append(name);
    if (!f.isBool) out.append(" string");
    // A one-letter boolean fits its help on the same line.
    out.append(out.size() - start <= 4 ? "\t" : "\n    \t");
    for (char c : f.help) {
      if (c == '\n') {
        // Each line of a multi-line help gets the same indent and tab as the first.
        out.append("\n    \t");
      } else {
        out.push_back(c);
      }
    }
    if (f.isBool) {
      // A false boolean default is left unlisted, as is an empty text default.
      if (f.defValue != "false") out.append(" (default ").append(f.defValue).push_back(')');
    } else if (!f.defValue.empty()) {
      out.append(" (default ").append(utilz::Quote(f.defValue)).push_back(')');
    }
    out.push_back('\n');
  }
}

}  // namespace config
