// The command line: how flag values reach CLIFlags, and the tag splitting rule (the usage text
// is checked on the built binary, in tests/e2e).

#include <gtest/gtest.h>

#include "agent/cli.hpp"

namespace ostvane::agent {
namespace {

using Tags = std::vector<std::string>;

TEST(CommandLineTags, SplitAtEveryCommaAndTrimmedWithEmptyPiecesKept) {
  struct Case {
    const char* text;
    std::optional<Tags> tags;
  };
  const Case cases[] = {
      {"", std::nullopt},             // no list, so the configured tags stay
      {"a,b", Tags{"a", "b"}},
      {"a, b,,", Tags{"a", "b", "", ""}},
      {" web ,\tdb\n", Tags{"web", "db"}},
      {",", Tags{"", ""}},
      {" ", Tags{""}},
      {"\u00a0x\u00a0", Tags{"x"}},  // Unicode white space is trimmed too
      {"one", Tags{"one"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(splitTags(c.text), c.tags) << '"' << c.text << '"';
  }
}

TEST(CommandLineFlags, ValuesReachCLIFlagsExactlyAsGiven) {
  CommandLine values;
  FlagSet flags("ostvane-agent");
  defineFlags(flags, values);
  const std::vector<std::string> args = {
      "-register", "--scan=false", "-status=true", "-list-updates", "-server", " http://s ", "-token=t",
      "-proxy-http", "ph", "-proxy-https", "phs", "-proxy-no", "a,b", "-log-level", "LOUD",
      "-config", "/c.json", "-tags", "x, y", "-organization", "org", "-name", "n", "-insecure-tls",
      "-export", "csv", "rest", "-version"};
  auto parsed = flags.parse(args);
  ASSERT_EQ(parsed.outcome, FlagSet::Outcome::ok) << parsed.message;
  EXPECT_EQ(parsed.rest, (std::vector<std::string>{"rest", "-version"}));
  EXPECT_TRUE(values.Register);
  EXPECT_FALSE(values.Scan);
  EXPECT_TRUE(values.Status);
  EXPECT_TRUE(values.ListUpdates);
  EXPECT_FALSE(values.Version);  // after the first non-flag nothing is read
  EXPECT_EQ(values.Export, "csv");

  const config::CLIFlags cli = makeCLIFlags(values);
  EXPECT_EQ(cli.ServerURL, " http://s ");  // no trimming or checking
  EXPECT_EQ(cli.RegistrationToken, "t");
  EXPECT_EQ(cli.ProxyHTTP, "ph");
  EXPECT_EQ(cli.ProxyHTTPS, "phs");
  EXPECT_EQ(cli.ProxyNoProxy, "a,b");
  EXPECT_EQ(cli.LogLevel, "LOUD");
  EXPECT_EQ(cli.ConfigFile, "/c.json");
  EXPECT_EQ(cli.Tags, (Tags{"x", "y"}));
  EXPECT_EQ(cli.Organization, "org");
  EXPECT_EQ(cli.DisplayName, "n");
  EXPECT_TRUE(cli.InsecureTLS);
}

TEST(CommandLineFlags, AWordBeforeDoubleDashIsRefusedWithUsage) {
  struct Case {
    std::vector<std::string> args;
    std::string line;  // empty: accepted
  };
  const Case cases[] = {
      {{"status"}, "unexpected argument: status"},
      {{"-scan", "now", "-status"}, "unexpected argument: now"},
      {{"-"}, "unexpected argument: -"},
      {{"-export", "json", ""}, "unexpected argument: "},
      {{"--", "status"}, ""},  // after "--" words are left alone
      {{"-scan", "--", "-x", "y"}, ""},
      {{"-status"}, ""},
  };
  for (const Case& c : cases) {
    CommandLine values;
    FlagSet flags("ostvane-agent");
    defineFlags(flags, values);
    const FlagSet::Parsed parsed = parseCommandLine(flags, c.args);
    if (c.line.empty()) {
      EXPECT_EQ(parsed.outcome, FlagSet::Outcome::ok) << parsed.message;
    } else {
      EXPECT_EQ(parsed.outcome, FlagSet::Outcome::error) << c.line;
      EXPECT_EQ(parsed.message, c.line + "\n" + flags.usage());
    }
  }
  // An undefined flag keeps its own message, whatever follows.
  CommandLine values;
  FlagSet flags("ostvane-agent");
  defineFlags(flags, values);
  EXPECT_EQ(parseCommandLine(flags, std::vector<std::string>{"-bogus", "word"}).message,
            "flag provided but not defined: -bogus\n" + flags.usage());
}

}  // namespace
}  // namespace ostvane::agent
