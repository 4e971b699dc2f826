/*
 * Checks FlagSet's parsing outcomes, buffers and listings. Each syntax case builds a fresh
 * Fixture, whose distinctive default "env" and fixed usage text make every effect visible: the
 * targets, the message and the exact output buffer.
 */
#include "config/flags.h"

#include <gtest/gtest.h>

namespace config {
namespace {

// Both targets start at their defaults, so a case that stops early still finds "env" and false.
struct Fixture {
  std::string server = "env";
  bool insecure = false;
  bool v = false;
  // A fixed usage text lets expected outputs be spelled out exactly.
  FlagSet flags{[](std::string& out) { out.append("USAGE\n"); }};
  Fixture() {
    flags.String(&server, "server", "env", "the server");
    flags.Bool(&insecure, "insecure", false, "no checks");
    flags.Bool(&v, "v", false, "short");
  }
};

TEST(FlagSet, Syntax) {
  struct Case {
    std::vector<std::string> args;
    FlagSet::Outcome want;
    std::string server;
    bool insecure;
    std::string message;
  };
  using O = FlagSet::Outcome;
  // Each case gives the arguments, the expected outcome, the server and insecure values after
  // parsing, and the message, which is empty unless the outcome is Error.
  const Case cases[] = {
      {{}, O::Parsed, "env", false, ""},
      {{"-server", "a"}, O::Parsed, "a", false, ""},
      {{"--server=b"}, O::Parsed, "b", false, ""},
      {{"--server="}, O::Parsed, "", false, ""},
      {{"-server", "-insecure"},
       O::Parsed,
       "-insecure",
       false,
       ""},  // a text flag takes the next argument whatever it is
      {{"-server=a", "--server", "c"}, O::Parsed, "c", false, ""},  // last wins
      {{"-insecure"}, O::Parsed, "env", true, ""},
      {{"--insecure=false"}, O::Parsed, "env", false, ""},
      {{"-insecure", "-insecure=F"}, O::Parsed, "env", false, ""},
      {{"-insecure=T"}, O::Parsed, "env", true, ""},
      {{"stray", "-server", "x"}, O::Parsed, "env", false, ""},
      {{"-insecure", "--", "-server", "x"}, O::Parsed, "env", true, ""},
      {{"-", "-server", "x"}, O::Parsed, "env", false, ""},
      {{"-insecure", "false"},
       O::Parsed,
       "env",
       true,
       ""},  // a bare boolean never takes the next argument
      {{"-h"}, O::Help, "env", false, ""},
      {{"-server", "x", "--help"}, O::Help, "x", false, ""},
      {{"-help=no"}, O::Help, "env", false, ""},
      {{"-nope"}, O::Error, "env", false, "flag provided but not defined: -nope"},
      {{"-server"}, O::Error, "env", false, "flag needs an argument: -server"},
      {{"-insecure=yes"},
       O::Error,
       "env",
       false,
       "invalid boolean value \"yes\" for -insecure: parse error"},
      {{"---server=x"}, O::Error, "env", false, "bad flag syntax: ---server=x"},
      {{"-=x"}, O::Error, "env", false, "bad flag syntax: -=x"},
  };
  for (const auto& c : cases) {
    // Labels any failure with the case's arguments.
    SCOPED_TRACE(testing::PrintToString(c.args));
    Fixture f;
    EXPECT_EQ(f.flags.Parse(c.args), c.want);
    EXPECT_EQ(f.server, c.server);
    EXPECT_EQ(f.insecure, c.insecure);
    EXPECT_EQ(f.flags.Message(), c.message);
    if (c.want == O::Error) {
      // On error the output is the message line followed by the usage text; help gives only the
      // usage, and success leaves the output empty.
      EXPECT_EQ(f.flags.Output(), c.message + "\nUSAGE\n");
    } else if (c.want == O::Help) {
      EXPECT_EQ(f.flags.Output(), "USAGE\n");
    } else {
      EXPECT_EQ(f.flags.Output(), "");
    }
  }
}

TEST(FlagSet, PrintDefaults) {
  Fixture f;
  std::string out;
  f.flags.PrintDefaults(out);
  // The listing is sorted by name; "-v" is short enough to keep its help on the same line, and
  // only server has a default worth showing.
  EXPECT_EQ(out,
            "  -insecure\n    \tno checks\n"
            "  -server string\n    \tthe server (default \"env\")\n"
            "  -v\tshort\n");
}

// The listing shows the default through `shown`; the flag's value stays the real one,
// and an empty default stays unlisted whatever `shown` makes of it.
TEST(FlagSet, ShownDefault) {
  std::string secret;
  std::string plain;
  FlagSet flags{[](std::string&) {}};
  // One star per character of the default, so "pw" lists as "masked **".
  const auto mask = [](std::string_view v) { return "masked " + std::string(v.size(), '*'); };
  flags.String(&secret, "secret", "pw", "a secret", mask);
  // An empty default skips `shown`, so this flag gets no default in the listing.
  flags.String(&plain, "plain", "", "nothing set", mask);
  ASSERT_EQ(flags.Parse({}), FlagSet::Outcome::Parsed);
  EXPECT_EQ(secret, "pw");
  std::string out;
  flags.PrintDefaults(out);
  EXPECT_EQ(out,
            "  -plain string\n    \tnothing set\n"
            "  -secret string\n    \ta secret (default \"masked **\")\n");
}

}  // namespace
}  // namespace config
