#include "platform/flags.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostvane {
namespace {

// A few of the agent's own flags: booleans and strings, with names that sort differently from
// the order of definition.
struct AgentFlags {
  bool scan = true, version = true, registerFlag = true;
  std::string server = "x", config = "x", tags = "x";
  FlagSet set{"ostvane-agent"};

  AgentFlags() {
    set.addBool("scan", &scan, "Scan for updates and display locally");
    set.addBool("version", &version, "Show version information");
    set.addBool("register", &registerFlag, "Register agent with server");
    set.addString("server", &server, "Server URL");
    set.addString("config", &config, "Configuration file path");
    set.addString("tags", &tags, "Comma-separated tags for agent");
  }
  FlagSet::Parsed parse(std::vector<std::string> args) { return set.parse(args); }
};

const std::string kUsage =
    "Usage of ostvane-agent:\n"
    "  -config string\n    \tConfiguration file path\n"
    "  -register\n    \tRegister agent with server\n"
    "  -scan\n    \tScan for updates and display locally\n"
    "  -server string\n    \tServer URL\n"
    "  -tags string\n    \tComma-separated tags for agent\n"
    "  -version\n    \tShow version information\n";

TEST(FlagSet, DefaultsAreFalseAndEmpty) {
  AgentFlags f;
  EXPECT_FALSE(f.scan);
  EXPECT_FALSE(f.registerFlag);
  EXPECT_EQ(f.server, "");
  EXPECT_EQ(f.parse({}).outcome, FlagSet::Outcome::ok);
}

TEST(FlagSet, UsageListsFlagsInNameOrder) { EXPECT_EQ(AgentFlags().set.usage(), kUsage); }

TEST(FlagSet, ValueForms) {
  AgentFlags f;
  auto parsed = f.parse({"-server", "https://s", "--config=/tmp/c.json", "-scan", "--version=false", "-tags=",
                         "-register=T"});
  EXPECT_EQ(parsed.outcome, FlagSet::Outcome::ok);
  EXPECT_EQ(f.server, "https://s");
  EXPECT_EQ(f.config, "/tmp/c.json");
  EXPECT_TRUE(f.scan);
  EXPECT_FALSE(f.version);
  EXPECT_EQ(f.tags, "");
  EXPECT_TRUE(f.registerFlag);
  EXPECT_TRUE(parsed.rest.empty());
}

TEST(FlagSet, StringTakesNextArgumentWhateverItLooksLike) {
  AgentFlags f;
  auto parsed = f.parse({"-server", "-scan", "-tags", "a=b,c", "-config", ""});
  EXPECT_EQ(f.server, "-scan");
  EXPECT_FALSE(f.scan);
  EXPECT_EQ(f.tags, "a=b,c");
  EXPECT_EQ(f.config, "");
  EXPECT_EQ(parsed.outcome, FlagSet::Outcome::ok);
}

TEST(FlagSet, BooleanWords) {
  for (const char* yes : {"1", "t", "T", "TRUE", "true", "True"}) {
    AgentFlags f;
    EXPECT_EQ(f.parse({std::string("-scan=") + yes}).outcome, FlagSet::Outcome::ok);
    EXPECT_TRUE(f.scan) << yes;
  }
  for (const char* no : {"0", "f", "F", "FALSE", "false", "False"}) {
    AgentFlags f;
    EXPECT_EQ(f.parse({"-scan", std::string("-scan=") + no}).outcome, FlagSet::Outcome::ok);
    EXPECT_FALSE(f.scan) << no;
  }
}

TEST(FlagSet, ParsingStops) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> rest;
    bool scan;
  };
  const Case cases[] = {
      {{"word", "-scan"}, {"word", "-scan"}, false},       // first non-flag
      {{"-scan", "false"}, {"false"}, true},               // a boolean does not take the next argument
      {{"-", "-scan"}, {"-", "-scan"}, false},             // a lone dash is an argument
      {{"--", "-scan"}, {"-scan"}, false},                 // two dashes are dropped
      {{"-scan", "--", "--", "x"}, {"--", "x"}, true},
      {{"-scan", ""}, {""}, true},                         // an empty argument is a non-flag
  };
  for (const Case& c : cases) {
    AgentFlags f;
    auto parsed = f.parse(c.args);
    EXPECT_EQ(parsed.outcome, FlagSet::Outcome::ok);
    EXPECT_EQ(parsed.rest, c.rest);
    EXPECT_EQ(f.scan, c.scan);
  }
}

TEST(FlagSet, ErrorsPrintLineThenUsage) {
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  const Case cases[] = {
      {{"-x"}, "flag provided but not defined: -x"},
      {{"--unknown=3"}, "flag provided but not defined: -unknown"},
      {{"-server"}, "flag needs an argument: -server"},
      {{"-scan", "--config"}, "flag needs an argument: -config"},
      {{"-scan=x"}, "invalid boolean value \"x\" for -scan: parse error"},
      {{"-scan="}, "invalid boolean value \"\" for -scan: parse error"},
      {{"-scan=yes\n\"\xff"}, "invalid boolean value \"yes\\n\\\"\\xff\" for -scan: parse error"},
      {{"---x"}, "bad flag syntax: ---x"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"--=x"}, "bad flag syntax: --=x"},
  };
  for (const Case& c : cases) {
    AgentFlags f;
    auto parsed = f.parse(c.args);
    EXPECT_EQ(parsed.outcome, FlagSet::Outcome::error) << c.line;
    EXPECT_EQ(parsed.message, c.line + "\n" + kUsage);
  }
}

TEST(FlagSet, HelpUnlessDefined) {
  for (const char* help : {"-h", "-help", "--help", "-h=1"}) {
    AgentFlags f;
    auto parsed = f.parse({"-scan", help, "-version"});
    EXPECT_EQ(parsed.outcome, FlagSet::Outcome::help) << help;
    EXPECT_EQ(parsed.message, kUsage);
  }
  bool h = false;
  FlagSet own("prog");
  own.addBool("h", &h, "hold");
  EXPECT_EQ(own.parse(std::vector<std::string>{"-h"}).outcome, FlagSet::Outcome::ok);
  EXPECT_TRUE(h);
}

TEST(FlagSet, UsageLayoutRules) {
  bool x = false, verbose = false;
  std::string file, n;
  FlagSet set("");
  set.addBool("x", &x, "one letter stays on the line");
  set.addBool("verbose", &verbose, "first line\nsecond line");
  set.addString("file", &file, "read `path` from here");
  set.addString("n", &n, "a one-letter string");
  EXPECT_EQ(set.usage(),
            "Usage:\n"
            "  -file path\n    \tread path from here\n"
            "  -n string\n    \ta one-letter string\n"
            "  -verbose\n    \tfirst line\n    \tsecond line\n"
            "  -x\tone letter stays on the line\n");
}

}  // namespace
}  // namespace ostvane
