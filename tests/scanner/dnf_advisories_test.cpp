// The listings of advisories. The dnf 4 fixtures were captured from dnf 4.14 against a
// repository whose updateinfo.xml was added with modifyrepo_c; the dnf 5 ones were written from
// dnf 5's manual and its table of Name, Type, Severity, Package and Issued (not captured).
#include <gtest/gtest.h>

#include "support/log_capture.hpp"
#include "scanner/dnf.hpp"
#include "scanner/dnf_advisories.hpp"
#include "support/any_values.hpp"
#include "support/fixtures.hpp"
#include "support/stub_programs.hpp"

namespace ostvane::scanner {
namespace {

using testing::Calls;
using testing::StubPrograms;
using Type = AdvisoryType;
using Rating = AdvisorySeverity;

// Fixture names are given relative to the scanner directory, so "dnf4_updateinfo_list.txt" is read
// as "scanner/dnf4_updateinfo_list.txt".
std::string fixture(const std::string& name) { return testing::readFixture("scanner/" + name); }

// Parses into a fresh index, so nothing carries over between cases and a result can be compared as
// a whole.
AdvisoryIndex parsed(const std::string& output) {
  AdvisoryIndex index;
  parseAdvisoryOutput(output, index);
  return index;
}

// What the demo repository's advisories say, in either generation's form.
const AdvisoryIndex kDemo = {
    {"demo-fix.noarch", {{"RHBA-2024:1234"}, {}, Type::bugfix, Rating::none}},
    {"demo-sec.noarch", {{"FEDORA-2024-a1b2c3d4e5"}, {"CVE-2023-22222", "CVE-2024-1111"}, Type::security, Rating::important}},
    // Moderate, unrated (weighs as important) and an enhancement on one package.
    {"demo-two.noarch",
     {{"ALSA-2024:0002", "FEDORA-2024-ffee001122", "RLSA-2024:0001"},
      {"CVE-2024-1111", "CVE-2024-33333"},
      Type::security,
      Rating::important}},
};

// Both generations are held to the same kDemo, so a difference in how they lay out their columns
// must not reach the index.
TEST(ParseAdvisoryOutputTest, CapturedAndWrittenListings) {
  // The plain listing and the CVE listing are joined because each gives a part of kDemo: lines led
  // by an advisory id fill the first set, lines led by a CVE id fill the second.
  EXPECT_EQ(parsed(fixture("dnf4_updateinfo_list.txt") + fixture("dnf4_updateinfo_list_cve.txt")), kDemo);
  EXPECT_EQ(parsed(fixture("dnf5_advisory_list.txt") + fixture("dnf5_advisory_list_cve.txt")), kDemo);
}

// The expected index is the full result, so a package that should have been skipped fails the case
// just as a missing one does.
struct LineCase {
  const char* name;
  std::string output;
  AdvisoryIndex expected;
};

// Keys are the package name and architecture without epoch, version and release:
// "openssl-libs-1:3.0.7-25.el9_3.x86_64" becomes "openssl-libs.x86_64". Version and release are
// the last two dashed parts, which is why "python3-libs" keeps its own dash.
TEST(ParseAdvisoryOutputTest, Lines) {
  // Several lines for one package merge into one entry. Ratings Low, Moderate, Low in that order
  // give moderate, so neither the first nor the last line decides.
  const LineCase cases[] = {
      {"no updateinfo: nothing", "", {}},
      {"odd spacing, tabs and a carriage return",
       "  RHSA-2024:0101\tCritical/Sec.    openssl-libs-1:3.0.7-25.el9_3.x86_64  \r\n",
       {{"openssl-libs.x86_64", {{"RHSA-2024:0101"}, {}, Type::security, Rating::critical}}}},
      {"the highest rating of several wins; a package name keeps its dashes",
       "RLSA-2024:1 Low/Sec. python3-libs-3.9.18-1.el9.x86_64\n"
       "RLSA-2024:2 Moderate/Sec. python3-libs-3.9.18-1.el9.x86_64\n"
       "RLSA-2024:3 Low/Sec. python3-libs-3.9.18-1.el9.x86_64\n",
       {{"python3-libs.x86_64", {{"RLSA-2024:1", "RLSA-2024:2", "RLSA-2024:3"}, {}, Type::security, Rating::moderate}}}},
      {"a CVE repeated over advisories is kept once",
       "CVE-2024-0001 Low/Sec. a-1-1.noarch\nCVE-2024-0001 Important/Sec. a-1-1.noarch\n",
       {{"a.noarch", {{}, {"CVE-2024-0001"}, Type::security, Rating::important}}}},
      {"bugfix over enhancement", "FEDORA-2024-1 enhancement b-2-1.fc39.x86_64\nFEDORA-2024-2 bugfix b-2-1.fc39.x86_64\n",
       {{"b.x86_64", {{"FEDORA-2024-1", "FEDORA-2024-2"}, {}, Type::bugfix, Rating::none}}}},
      {"dnf 5: a rating in a word of its own, a date after the package",
       "ALSA-2024:7 security Critical c-3-1.el9.aarch64 2024-03-01 10:00:00\n",
       {{"c.aarch64", {{"ALSA-2024:7"}, {}, Type::security, Rating::critical}}}},
      {"lines that do not parse are skipped",
       "Name Type Severity Package Issued\n"                   // dnf 5's heading
       "FEDORA-2024-3 newpackage d-1-1.noarch\n"               // a type that does not count
       "FEDORA-2024-4 bugfix\n"                                // no package
       "FEDORA-2024-5 bugfix notanevra\n"                      // no version and release
       "<script> bugfix d-1-1.noarch\n"                        // not an advisory id
       "FEDORA-2024-6 d-1-1.noarch bugfix\n",                  // type after the package
       {}},
      {"CVE ids only in their exact form; a line led by a malformed one is skipped",
       "CVE-2024-123 Low/Sec. e-1-1.noarch\n"
       "RHSA-1 Low/Sec. e-1-1.noarch cve-2024-12345 CVE-2024-1234x CVE-2024-99999\n",
       {{"e.noarch", {{"RHSA-1"}, {"CVE-2024-99999"}, Type::security, Rating::low}}}},
  };
  for (const LineCase& c : cases) EXPECT_EQ(parsed(c.output), c.expected) << c.name;
}

// The generation decides which advisory command the scanner runs, so both ways of printing the
// version must be told apart: a bare number, and a number after "dnf5 version".
TEST(DnfGenerationTest, FromTheFirstLineOfVersion) {
  EXPECT_EQ(dnfGeneration("4.14.0\n  Installed: dnf-0:4.14.0-1.fc38.noarch\n"), DnfGeneration::four);
  EXPECT_EQ(dnfGeneration("dnf5 version 5.2.8.1\ndnf5 plugin API version 2.0\n"), DnfGeneration::five);
  EXPECT_EQ(dnfGeneration("5.0.1\n"), DnfGeneration::five);
  // Without any version to read the answer is four, the same result as for an output whose first
  // line is blank.
  EXPECT_EQ(dnfGeneration(""), DnfGeneration::four);
  EXPECT_EQ(dnfGeneration("\n5.0\n"), DnfGeneration::four);  // only the first line counts
}

// Builds an item as it stands before advisories are applied. Name and architecture together match
// an index key, such as "demo-sec.noarch".
client::UpdateReportItem update(const std::string& name, const std::string& arch) {
  client::UpdateReportItem item;
  item.PackageType = "dnf";
  item.PackageName = name;
  // Starting at the top grade makes changes visible both ways: an item with an advisory drops to
  // that advisory's grade, one without stays critical.
  item.Severity = "critical";
  // The metadata is optional and starts unset, so it has to be created before a key is written.
  item.Metadata.emplace();
  (*item.Metadata)["architecture"] = arch;
  return item;
}

// Covers a match by name and architecture together: demo-sec is listed as noarch and x86_64, but
// the index knows the noarch one alone.
TEST(ApplyAdvisoriesTest, GradesNamedUpdatesOnly) {
  std::vector<client::UpdateReportItem> items = {update("demo-sec", "noarch"), update("demo-fix", "noarch"),
                                                 update("demo-two", "noarch"), update("demo-plain", "noarch"),
                                                 update("demo-sec", "x86_64")};
  AdvisoryIndex index = kDemo;
  // An index entry without a listed update must not add an item; the size check below would catch
  // it.
  index["gone.noarch"] = {{"RHSA-9"}, {"CVE-2024-9999"}, Type::security, Rating::critical};  // not listed
  index["demo-low.noarch"] = {{"X-1"}, {}, Type::security, Rating::low};
  // Appended last, so its row is also the last one in the expected table.
  items.push_back(update("demo-low", "noarch"));
  applyAdvisories(index, items);

  struct Row {
    std::string severity;
    // No CVEs means an unset list, not an empty one: demo-fix has an advisory whose CVE set is
    // empty and still expects none.
    json::StringList cves;
    // The whole metadata as compact JSON, so an unexpected extra key fails the row too.
    std::string metadata;
  };
  const Row expected[] = {
      {"important", std::vector<std::string>{"CVE-2023-22222", "CVE-2024-1111"},
       R"({"advisory":"FEDORA-2024-a1b2c3d4e5","advisory_type":"security","architecture":"noarch"})"},
      {"low", std::nullopt, R"({"advisory":"RHBA-2024:1234","advisory_type":"bugfix","architecture":"noarch"})"},
      {"important", std::vector<std::string>{"CVE-2024-1111", "CVE-2024-33333"},
       R"({"advisory":"ALSA-2024:0002,FEDORA-2024-ffee001122,RLSA-2024:0001","advisory_type":"security","architecture":"noarch"})"},
      {"critical", std::nullopt, R"({"architecture":"noarch"})"},  // no advisory: as graded before
      {"critical", std::nullopt, R"({"architecture":"x86_64"})"},  // another architecture
      {"low", std::nullopt, R"({"advisory":"X-1","advisory_type":"security","architecture":"noarch"})"},
  };
  // Stops the test on a mismatch, because the loop uses one index for both sequences.
  ASSERT_EQ(items.size(), std::size(expected));
  for (std::size_t i = 0; i < items.size(); ++i) {
    // The architecture is part of the trace because two items share the name demo-sec.
    SCOPED_TRACE(items[i].PackageName + "." + items[i].Metadata->at("architecture").asString());
    EXPECT_EQ(items[i].Severity, expected[i].severity);
    EXPECT_EQ(items[i].CVEList, expected[i].cves);
    EXPECT_EQ(testing::compactJSON(items[i].Metadata), expected[i].metadata);
  }
}

// rpm answers each name of its one run; unknown names read "unknown".
constexpr const char* kRpm =
    "fmt=$3; shift 3\n"
    "for a in \"$@\"; do\n"
    "  case \"$a\" in\n"
    "    demo-sec|demo-fix|demo-two|demo-plain) v=1.0 ;;\n"
    "    *) echo \"package $a is not installed\"; continue ;;\n"
    "  esac\n"
    "  printf '%s%s%s' \"${fmt%%'%{VERSION}'*}\" \"$v\" \"${fmt#*'%{VERSION}'}\"\n"
    "done\n";

// A scanned item cut down to what the advisories change. The count of metadata keys stands in for
// their contents: 1 with the architecture alone, 3 once advisory and advisory_type are added.
struct ScanRow {
  std::string name, severity;
  json::StringList cves;
  std::size_t metadataKeys;
  bool operator==(const ScanRow&) const = default;
};

// Reads the metadata without a check, so each item passed in must have it set.
std::vector<ScanRow> scanRows(const std::vector<client::UpdateReportItem>& items) {
  std::vector<ScanRow> rows;
  for (const auto& item : items) rows.push_back({item.PackageName, item.Severity, item.CVEList, item.Metadata->size()});
  return rows;
}

// The grades when no advisory is applied: low for all four, without CVEs and with a single
// metadata key.
const std::vector<ScanRow> kAsBefore = {
    {"demo-fix", "low", std::nullopt, 1},
    {"demo-plain", "low", std::nullopt, 1},
    {"demo-sec", "low", std::nullopt, 1},
    {"demo-two", "low", std::nullopt, 1},
};

// The version has to be asked before the listings, since it selects "updateinfo" or "advisory".
TEST(DNFScannerAdvisoriesTest, BothGenerationsAskTwiceAfterTheVersion) {
  const std::vector<ScanRow> graded = {
      {"demo-fix", "low", std::nullopt, 3},
      {"demo-plain", "low", std::nullopt, 1},
      {"demo-sec", "important", std::vector<std::string>{"CVE-2023-22222", "CVE-2024-1111"}, 3},
      {"demo-two", "important", std::vector<std::string>{"CVE-2024-1111", "CVE-2024-33333"}, 3},
  };
  struct Generation {
    const char* version;
    const char* command;
    const char* fixturePrefix;
  };
  for (const Generation& g : {Generation{"4.14.0\n", "updateinfo", "dnf4_updateinfo_list"},
                              Generation{"dnf5 version 5.2.8.1\n", "advisory", "dnf5_advisory_list"}}) {
    SCOPED_TRACE(g.command);
    // New stubs for each generation keep the recorded calls of one from counting in the other.
    StubPrograms stubs(StubPrograms::Path::only);
    stubs.addScript("rpm", kRpm);
    // For dnf 4 this gives "-q updateinfo list --updates"; the second query is the same line with
    // " --with-cve" added.
    const std::string list = std::string("-q ") + g.command + " list --updates";
    // dnf check-update exits with 100 when updates are available, so the scan must not take this
    // status for a failure.
    stubs.answer("dnf", "check-update", fixture("dnf_check_update_advisories.txt"), 100);
    stubs.answer("dnf", "--version", g.version);
    stubs.answer("dnf", list, fixture(std::string(g.fixturePrefix) + ".txt"));
    stubs.answer("dnf", list + " --with-cve", fixture(std::string(g.fixturePrefix) + "_cve.txt"));
    auto items = DNFScanner{}.Scan();
    ASSERT_TRUE(items) << items.error().message();
    EXPECT_EQ(scanRows(*items), graded);
    // The comparison fixes the order and the number of runs as well as their arguments.
    EXPECT_EQ(stubs.calls("dnf"), (Calls{{"check-update"},
                                         {"--version"},
                                         {"-q", g.command, "list", "--updates"},
                                         {"-q", g.command, "list", "--updates", "--with-cve"}}));
    // One rpm run has to answer for all four packages.
    EXPECT_EQ(stubs.calls("rpm").size(), 1u);
  }
}

// Grading is all or nothing: the first listing succeeds here, yet its advisories must not be
// applied when the CVE listing fails.
TEST(DNFScannerAdvisoriesTest, FailedQueryKeepsTheRepositoryGrades) {
  StubPrograms stubs(StubPrograms::Path::only);
  stubs.addScript("rpm", kRpm);
  stubs.answer("dnf", "check-update", fixture("dnf_check_update_advisories.txt"), 100);
  stubs.answer("dnf", "--version", "4.14.0\n");
  stubs.answer("dnf", "-q updateinfo list --updates", fixture("dnf4_updateinfo_list.txt"));
  stubs.answer("dnf", "-q updateinfo list --updates --with-cve", "", 1);
  // Set up before the scan so that the warning logged during it is captured.
  testing::LogCapture log;
  auto items = DNFScanner{}.Scan();
  // A failed advisory query does not fail the scan; it costs one warning, which names the command
  // and its exit status.
  ASSERT_TRUE(items) << items.error().message();
  EXPECT_EQ(scanRows(*items), kAsBefore);
  EXPECT_EQ(log.lines(), std::vector<std::string>{
                             "Warning: Failed to read the DNF advisories, grading by repository names: failed to run "
                             "dnf -q updateinfo list --updates --with-cve: exit status 1"});
}

// With no updates there is nothing to grade, so neither the version nor the advisories are asked
// for, and rpm is not run.
TEST(DNFScannerAdvisoriesTest, NoUpdatesAsksNothingMore) {
  StubPrograms stubs(StubPrograms::Path::only);
  stubs.add("dnf", "");
  auto items = DNFScanner{}.Scan();
  ASSERT_TRUE(items);
  EXPECT_TRUE(items->empty());
  EXPECT_EQ(stubs.calls("dnf"), (Calls{{"check-update"}}));
  EXPECT_TRUE(stubs.calls("rpm").empty());
}

}  // namespace
}  // namespace ostvane::scanner
