/*
 * Checks how the text of an apt listing becomes update items, without running a program. Each
 * listing goes through parseAPTOutput(), rows() flattens the items into comparable rows, and these
 * are compared with the expected ones in order. A first test makes sure the scanners' patterns
 * compile at all.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scanner/apt.hpp"
#include "platform/regex.hpp"
#include "support/fixtures.hpp"

namespace ostvane::scanner {
namespace {

// Patterns compile at their first use: each of this program's must compile.
TEST(Patterns, EveryPatternOfTheScannersCompiles) {
  // A pattern that does not compile matches nothing and raises no error by itself, so a scanner
  // would merely report no updates. This check turns that silence into a failure.
  const Status compiled = checkPatterns();
  EXPECT_TRUE(compiled) << compiled.error().message();
}

// The fields an APT line fills, in one comparable row.
struct AptRow {
  // The expected rows fill these fields by position, and the available version comes before the
  // installed one, as in a line of the listing.
  std::string name, repository, available, current, severity, architecture;
  bool operator==(const AptRow&) const = default;
};

// Fields that are the same for each APT item are checked here, so the rows carry only what differs
// from line to line.
std::vector<AptRow> rows(const std::vector<client::UpdateReportItem>& items) {
  std::vector<AptRow> out;
  for (const auto& item : items) {
    EXPECT_EQ(item.PackageType, "apt");
    EXPECT_EQ(item.PackageDescription, "");
    EXPECT_FALSE(item.CVEList.has_value());
    EXPECT_EQ(item.KBID, "");
    EXPECT_EQ(item.SizeBytes, 0);
    EXPECT_TRUE(item.Metadata.has_value() && item.Metadata->size() == 1);
    // An item without metadata gives an empty architecture and thus a differing row, instead of
    // reading an empty optional.
    std::string arch = item.Metadata ? item.Metadata->at("architecture").asString() : "";
    out.push_back({item.PackageName, item.RepositorySource, item.AvailableVersion, item.CurrentVersion,
                   item.Severity, arch});
  }
  return out;
}

struct AptCase {
  const char* name;
  std::string listing;
  std::vector<AptRow> expected;
};

TEST(ParseAPTOutputTest, Lines) {
  // With its 45 further characters this line comes to 65541, just over 65536. Without the padding
  // it would be 65525 and fit, so a change to the text of that case must keep the total above the
  // limit.
  const std::string longName(65'536 - 40, 'p');
  // A line counts only with a name, a suite, a version, an architecture and the "upgradable from"
  // part. The old version runs up to the closing bracket, so "1:1.2 " keeps its blank, while a
  // carriage return after the bracket does no harm.
  const AptCase cases[] = {
      {"empty listing", "", {}},
      {"heading only", "Listing... Done\n", {}},
      {"security suite among others is important",
       "libssl3/jammy-updates,jammy-security 3.0.2-0ubuntu1.15 amd64 [upgradable from: 3.0.2-0ubuntu1.14]\n",
       {{"libssl3", "jammy-updates,jammy-security", "3.0.2-0ubuntu1.15", "3.0.2-0ubuntu1.14", "important", "amd64"}}},
      {"plain suite is moderate",
       "curl/jammy-updates 7.81.0-1ubuntu1.16 amd64 [upgradable from: 7.81.0-1ubuntu1.15]",
       {{"curl", "jammy-updates", "7.81.0-1ubuntu1.16", "7.81.0-1ubuntu1.15", "moderate", "amd64"}}},
      {"the severity test is case-sensitive",
       "vim/focal-Security 2:8.1 amd64 [upgradable from: 2:8.0]\n",
       {{"vim", "focal-Security", "2:8.1", "2:8.0", "moderate", "amd64"}}},
      {"installed but not upgradable is skipped",
       "tzdata/jammy-updates,now 2024a-0ubuntu0.22.04 all [installed,automatic]\n", {}},
      {"the first slash ends the name",
       "a/b/c 1.0 all [upgradable from: 0.9]\n", {{"a", "b/c", "1.0", "0.9", "moderate", "all"}}},
      {"tabs and several blanks separate columns; text after ] ignored",
       "zlib1g/stable\t 1:1.3 arm64  [upgradable from:\t1:1.2 ] extra\n",
       {{"zlib1g", "stable", "1:1.3", "1:1.2 ", "moderate", "arm64"}}},
      {"windows line endings",
       "Listing... Done\r\ncurl/x 2 amd64 [upgradable from: 1]\r\n",
       {{"curl", "x", "2", "1", "moderate", "amd64"}}},
      {"a vertical tab is not white space",
       "curl/x\v2 amd64 [upgradable from: 1]\n", {}},
      {"anchored at the start of the line",
       " curl/x 2 amd64 [upgradable from: 1]\n", {}},
      {"an over-long line stops the reading, earlier items stand",
       "a/x 2 all [upgradable from: 1]\n" + longName + "/x 2 all [upgradable from: 1] padding padding\n"
           "b/x 2 all [upgradable from: 1]\n",
       {{"a", "x", "2", "1", "moderate", "all"}}},
  };
  for (const AptCase& c : cases) {
    EXPECT_EQ(rows(parseAPTOutput(c.listing)), c.expected) << c.name;
  }
}

TEST(ParseAPTOutputTest, FixtureListingInOrder) {
  auto got = rows(parseAPTOutput(testing::readFixture("scanner/apt_list.txt")));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].name, "libssl3");
  EXPECT_EQ(got[1].name, "curl");
}

}  // namespace
}  // namespace ostvane::scanner
