// The readers of what apt says about an upgrade: the simulation, the policy and dpkg's holds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/files.hpp"
#include "scanner/apt_upgrade_states.hpp"

namespace ostvane::scanner {
namespace {

using List = UpgradeSimulation::List;

std::string fixture(const std::string& name) {
  return files::readFile(std::string(OSTVANE_FIXTURES) + "/scanner/" + name).value();
}

// One entry as a comparable row: "d name version" for deferred, "k name version" for kept back.
std::vector<std::string> rows(const UpgradeSimulation& simulation) {
  std::vector<std::string> out;
  for (const auto& entry : simulation.entries) {
    out.push_back(std::string(entry.list == List::deferred ? "d " : "k ") + entry.name + " " + entry.version);
  }
  return out;
}

struct SimulationCase {
  const char* name;
  std::string output;
  std::optional<std::vector<std::string>> expected;  // none: not a complete simulation
};

TEST(ParseUpgradeSimulationTest, Outputs) {
  const SimulationCase cases[] = {
      // Captured from apt 2.6 with phasing applied by configuration: held, phased and one needing a
      // new package all come under "kept back"; the autoremove list before it is not read.
      {"apt 2.6 kept back, -V", fixture("apt_upgrade_kept_back.txt"),
       std::vector<std::string>{"k demo-held 1.1", "k demo-needs 1.1", "k demo-phased 1.1"}},
      // The same run without -V: names only, wrapped on one line.
      {"apt 2.6 kept back, names only", fixture("apt_upgrade_plain_names.txt"),
       std::vector<std::string>{"k demo-held ", "k demo-needs ", "k demo-phased "}},
      // Captured from apt 2.6 that takes the host for a container: the phased update is upgraded.
      {"apt 2.6 without phasing", fixture("apt_upgrade_default.txt"),
       std::vector<std::string>{"k demo-held 1.1", "k demo-needs 1.1"}},
      // apt 2.3 to 2.6 applying phasing: a heading of its own before "kept back".
      {"apt 2 deferred heading",
       "Calculating upgrade...\n"
       "The following upgrades have been deferred due to phasing:\n"
       "   libssl3 (3.0.2-0ubuntu1.14 => 3.0.2-0ubuntu1.15)\n"
       "The following packages have been kept back:\n"
       "   linux-generic (5.15.0.91.88 => 5.15.0.92.89)\n"
       "The following packages will be upgraded:\n"
       "   curl (7.81.0-1ubuntu1.15 => 7.81.0-1ubuntu1.16)\n"
       "1 upgraded, 0 newly installed, 0 to remove and 2 not upgraded.\n"
       "Inst curl [7.81.0-1ubuntu1.15] (7.81.0-1ubuntu1.16 Ubuntu:22.04/jammy-updates [amd64])\n",
       std::vector<std::string>{"d libssl3 3.0.2-0ubuntu1.15", "k linux-generic 5.15.0.92.89"}},
      // apt 3's wording, names only, with its summary block at the end.
      {"apt 3 headings",
       "Upgrading:\n  curl\n\n"
       "Not upgrading yet due to phasing:\n  libssl3  openssl\n\n"
       "Not upgrading:\n  linux-generic\n\n"
       "Summary:\n  Upgrading: 1, Installing: 0, Removing: 0, Not Upgrading: 3\n",
       std::vector<std::string>{"d libssl3 ", "d openssl ", "k linux-generic "}},
      // Nothing left alone.
      {"nothing kept", "Calculating upgrade...\n0 upgraded, 0 newly installed, 0 to remove and 0 not upgraded.\n",
       std::vector<std::string>{}},
      // Foreign architectures keep their suffix; a malformed -V line and words with brackets are
      // not names.
      {"odd entries",
       "The following packages have been kept back:\n"
       "   libc6:i386 (2.36-9 => 2.36-9+deb12u4)\n"
       "   demo-a (1.0 =>\n"
       "  demo-b) (x\n"
       "1 upgraded, 0 newly installed, 0 to remove and 1 not upgraded.\n",
       std::vector<std::string>{"k libc6:i386 2.36-9+deb12u4"}},
      // Truncated before the summary: nothing is taken from the lists seen so far.
      {"truncated", "The following packages have been kept back:\n   demo-held (1.0 => 1.1)\n", std::nullopt},
      // Another language's wording (or a version not known yet): no heading and no summary.
      {"unknown wording",
       "Die folgenden Pakete sind zurückgehalten worden:\n  demo-held\n"
       "0 aktualisiert, 0 neu installiert, 0 zu entfernen und 1 nicht aktualisiert.\n",
       std::nullopt},
      {"empty", "", std::nullopt},
      // A heading with a different ending is not one of the table's.
      {"near heading",
       "The following packages have been kept back: \n  demo-held\n"
       "0 upgraded, 0 newly installed, 0 to remove and 1 not upgraded.\n",
       std::vector<std::string>{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parseUpgradeSimulation(c.output);
    ASSERT_EQ(parsed.has_value(), c.expected.has_value());
    if (parsed) {
      EXPECT_EQ(rows(*parsed), *c.expected);
    }
  }
}

TEST(ParsePolicyCandidatesTest, CandidatesAndPhases) {
  // Captured from apt 2.6: the phased candidate and one without a phase.
  auto captured = parsePolicyCandidates(fixture("apt_cache_policy.txt"));
  ASSERT_EQ(captured.size(), 2u);
  EXPECT_EQ(captured.at("demo-phased").version, "1.1");
  EXPECT_EQ(captured.at("demo-phased").phasedPercentage, "0");
  EXPECT_EQ(captured.at("demo-needs").version, "1.1");
  EXPECT_EQ(captured.at("demo-needs").phasedPercentage, std::nullopt);

  auto odd = parsePolicyCandidates(
      // The phase of a version other than the candidate is not the candidate's.
      "a:\n  Installed: 1\n  Candidate: 2\n  Version table:\n     3 500 (phased 10%)\n     2 500\n"
      // The installed candidate carries the phase after "***".
      "b:i386:\n  Installed: 1\n  Candidate: 1\n  Version table:\n *** 1 500 (phased 40%)\n"
      // No percentage past 100.
      "c:\n  Candidate: 2\n  Version table:\n     2 500 (phased 250%)\n"
      // A second block of the same name does not replace the first.
      "a:\n  Candidate: 3\n");
  ASSERT_EQ(odd.size(), 3u);
  EXPECT_EQ(odd.at("a").version, "2");
  EXPECT_EQ(odd.at("a").phasedPercentage, std::nullopt);
  EXPECT_EQ(odd.at("b:i386").phasedPercentage, "40");
  EXPECT_EQ(odd.at("c").phasedPercentage, std::nullopt);
}

TEST(ParseHeldPackagesTest, Selections) {
  auto held = parseHeldPackages(
      "Package: demo-held\nStatus: hold ok installed\nVersion: 1.0\n\n"
      "Package: demo-plain\nStatus: install ok installed\n\n"
      // A status line before any package line of its stanza belongs to none.
      "Status: hold ok installed\nPackage: late\n\n"
      "Package: gone\r\nStatus: hold ok not-installed\r\n");
  EXPECT_EQ(held, (std::set<std::string, std::less<>>{"demo-held", "gone"}));
}

}  // namespace
}  // namespace ostvane::scanner
