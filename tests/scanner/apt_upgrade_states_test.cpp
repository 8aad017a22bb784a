// The states an upgrade gives the listed APT updates, from parsed sources and from stub programs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/files.hpp"
#include "scanner/apt.hpp"
#include "scanner/apt_upgrade_states.hpp"
#include "support/kept_output.hpp"
#include "support/stub_programs.hpp"
#include "support/temp_dir.hpp"

namespace ostvane::scanner {
namespace {

using testing::Calls;
using testing::StubPrograms;
using Items = std::vector<client::UpdateReportItem>;
using Held = std::set<std::string, std::less<>>;
using Policy = std::map<std::string, PolicyCandidate>;
using List = UpgradeSimulation::List;

std::string fixture(const std::string& name) {
  return files::readFile(std::string(OSTVANE_FIXTURES) + "/scanner/" + name).value();
}

// The listing of the four demo packages, each 1.0 => 1.1.
const std::string kListing =
    "Listing...\n"
    "demo-held/unknown 1.1 all [upgradable from: 1.0]\n"
    "demo-needs/unknown 1.1 all [upgradable from: 1.0]\n"
    "demo-phased/unknown 1.1 all [upgradable from: 1.0]\n"
    "demo-plain/unknown 1.1 all [upgradable from: 1.0]\n";

// "name state percentage" per item, the state and percentage read from the metadata.
std::vector<std::string> states(const Items& items) {
  std::vector<std::string> out;
  for (const auto& item : items) {
    std::string row = item.PackageName;
    for (const char* key : {"upgrade_state", "phased_percentage"}) {
      if (item.Metadata && item.Metadata->contains(key)) row += " " + item.Metadata->at(key).asString();
    }
    out.push_back(row);
  }
  return out;
}

UpgradeSimulation::Entry kept(std::string name, std::string version = "1.1") {
  return {std::move(name), std::move(version), List::notUpgraded};
}

struct AssignCase {
  const char* name;
  std::vector<UpgradeSimulation::Entry> entries;
  Held held;
  Policy policy;
  std::vector<std::string> expected;
};

TEST(AssignUpgradeStatesTest, Cases) {
  const Policy phased0{{"demo-phased", {"1.1", "0"}}, {"demo-needs", {"1.1", std::nullopt}}};
  const std::vector<std::string> untouched{"demo-held", "demo-needs", "demo-phased", "demo-plain"};
  const AssignCase cases[] = {
      // The kept-back heading alone: hold, phase and plain kept back told apart by the other sources.
      {"kept back", {kept("demo-held"), kept("demo-needs"), kept("demo-phased")}, {"demo-held"}, phased0,
       {"demo-held held", "demo-needs kept_back", "demo-phased deferred 0", "demo-plain"}},
      // The phasing heading needs no policy; its percentage comes from it when known.
      {"deferred heading", {{"demo-phased", "", List::deferred}, {"demo-needs", "", List::deferred}}, {},
       {{"demo-phased", {"1.1", "40"}}},
       {"demo-held", "demo-needs deferred", "demo-phased deferred 40", "demo-plain"}},
      // A phase of 100% is no longer a reason.
      {"fully phased", {kept("demo-phased")}, {}, {{"demo-phased", {"1.1", "100"}}},
       {"demo-held", "demo-needs", "demo-phased kept_back", "demo-plain"}},
      // Kept back but unknown to the policy (its output cut short): unchanged.
      {"not in policy", {kept("demo-needs")}, {}, {}, untouched},
      // The policy's candidate is another version than the listed one.
      {"policy of another version", {kept("demo-phased")}, {}, {{"demo-phased", {"1.2", "0"}}}, untouched},
      // A version or name that matches no listed item changes nothing and adds nothing.
      {"unknown names and versions",
       {kept("demo-held", "9.9"), kept("intruder"), kept("demo-plain:amd64"), {"demo-x", "", List::deferred}},
       {"demo-held", "intruder"}, {{"intruder", {"1.1", "0"}}}, untouched},
      // The architecture suffix names the item of that architecture.
      {"architecture suffix", {kept("demo-needs:all")}, {}, phased0,
       {"demo-held", "demo-needs kept_back", "demo-phased", "demo-plain"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Items items = parseAPTOutput(kListing);
    assignUpgradeStates(items, UpgradeSimulation{c.entries}, c.held, c.policy);
    EXPECT_EQ(states(items), c.expected);
    // The plain update keeps its one key.
    EXPECT_EQ(items[3].Metadata->size(), 1u);
  }
}

TEST(AssignUpgradeStatesTest, PlainNameSharedByTwoArchitecturesNamesNeither) {
  Items items = parseAPTOutput(
      "libc6/stable 2.36-9+deb12u4 amd64 [upgradable from: 2.36-9]\n"
      "libc6/stable 2.36-9+deb12u4 i386 [upgradable from: 2.36-9]\n");
  assignUpgradeStates(items, UpgradeSimulation{{kept("libc6", "2.36-9+deb12u4")}}, {"libc6"}, {});
  EXPECT_EQ(states(items), (std::vector<std::string>{"libc6", "libc6"}));
  assignUpgradeStates(items, UpgradeSimulation{{kept("libc6:i386", "2.36-9+deb12u4")}}, {"libc6"}, {});
  EXPECT_EQ(states(items), (std::vector<std::string>{"libc6", "libc6 held"}));
}

TEST(NamesNeedingPolicyTest, OnlyListedItemsThatAreNotHeld) {
  Items items = parseAPTOutput(kListing);
  UpgradeSimulation simulation{{kept("demo-held"), kept("demo-needs"), kept("demo-needs"), kept("-o"),
                                {"demo-phased", "", List::deferred}}};
  EXPECT_EQ(namesNeedingPolicy(items, simulation, {"demo-held"}),
            (std::vector<std::string>{"demo-needs", "demo-phased"}));
}

// The scanner with stub programs answering like apt 2.6 on the demo repository.
class APTScanStatesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(files::writeFile(status_, "Package: demo-held\nStatus: hold ok installed\n\n", 0644));
    stubs_.add("apt", kListing);
  }
  Result<Items> scan() {
    auto items = scanAPTUpdates(status_, terminal_);
    printed_ = terminal_.take();
    return items;
  }

  testing::KeptOutput terminal_;
  StubPrograms stubs_{StubPrograms::Path::only};
  testing::TempDir dir_;
  std::string status_ = dir_.path() + "/status";
  std::string printed_;
};

TEST_F(APTScanStatesTest, OneSimulationAndOnePolicyQueryForAllNames) {
  stubs_.answer("apt-get", "update", "");
  stubs_.answer("apt-get", "-s -V upgrade", fixture("apt_upgrade_kept_back.txt"));
  stubs_.answer("apt-cache", "policy -- demo-needs demo-phased", fixture("apt_cache_policy.txt"));
  auto items = scan();
  ASSERT_TRUE(items) << items.error().message();
  EXPECT_EQ(states(*items), (std::vector<std::string>{"demo-held held", "demo-needs kept_back",
                                                      "demo-phased deferred 0", "demo-plain"}));
  EXPECT_EQ(stubs_.calls("apt-get"), (Calls{{"update"}, {"-s", "-V", "upgrade"}}));
  EXPECT_EQ(stubs_.calls("apt-cache").size(), 1u);
  EXPECT_EQ(printed_, "");
}

TEST_F(APTScanStatesTest, NoPolicyQueryWhenNothingNeedsIt) {
  // apt without phasing keeps back only the held one and the one needing a new package.
  stubs_.answer("apt-get", "-s -V upgrade",
                "The following packages have been kept back:\n   demo-held (1.0 => 1.1)\n"
                "1 upgraded, 0 newly installed, 0 to remove and 1 not upgraded.\n");
  auto items = scan();
  ASSERT_TRUE(items);
  EXPECT_EQ(states(*items), (std::vector<std::string>{"demo-held held", "demo-needs", "demo-phased", "demo-plain"}));
  EXPECT_TRUE(stubs_.calls("apt-cache").empty());
}

TEST_F(APTScanStatesTest, FailuresLeaveTheItemsAsListedWithOneWarning) {
  const std::vector<std::string> listed{"demo-held", "demo-needs", "demo-phased", "demo-plain"};
  struct Case {
    const char* name;
    std::function<void(StubPrograms&, std::string& status)> arrange;
    std::string warning;  // empty: none
  };
  const std::string prefix = "Warning: Failed to learn which APT updates an upgrade would install: ";
  const Case cases[] = {
      {"simulation missing", [](StubPrograms&, std::string&) {},
       prefix + "failed to run apt-get -s upgrade: exec: \"apt-get\": executable file not found in $PATH\n"},
      {"simulation fails",
       [](StubPrograms& s, std::string&) { s.answer("apt-get", "-s -V upgrade", fixture("apt_upgrade_kept_back.txt"), 100); },
       prefix + "failed to run apt-get -s upgrade: exit status 100\n"},
      {"policy fails",
       [](StubPrograms& s, std::string&) { s.answer("apt-get", "-s -V upgrade", fixture("apt_upgrade_kept_back.txt")); },
       prefix + "failed to run apt-cache policy: exec: \"apt-cache\": executable file not found in $PATH\n"},
      {"status unreadable",
       [](StubPrograms& s, std::string& status) {
         s.answer("apt-get", "-s -V upgrade", fixture("apt_upgrade_kept_back.txt"));
         status += ".missing";
       },
       prefix + "failed to read the package holds: open STATUS.missing: no such file or directory\n"},
      // Output cut short is no failure of the run: no warning, and no change.
      {"simulation truncated",
       [](StubPrograms& s, std::string&) {
         s.answer("apt-get", "-s -V upgrade", fixture("apt_upgrade_kept_back.txt").substr(0, 500));
       },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StubPrograms stubs(StubPrograms::Path::only);
    stubs.add("apt", kListing);
    std::string status = status_;
    c.arrange(stubs, status);
    testing::KeptOutput terminal;
    auto items = scanAPTUpdates(status, terminal);
    std::string printed = terminal.take();
    ASSERT_TRUE(items);
    EXPECT_EQ(states(*items), listed);
    std::string warning = c.warning;
    if (auto at = warning.find("STATUS"); at != std::string::npos) warning.replace(at, 6, status_);
    EXPECT_EQ(printed, warning);
  }
}

TEST_F(APTScanStatesTest, NothingListedRunsNothingMore) {
  stubs_.add("apt", "Listing... Done\n");
  stubs_.add("apt-get", "");
  auto items = scan();
  ASSERT_TRUE(items);
  EXPECT_TRUE(items->empty());
  EXPECT_EQ(stubs_.calls("apt-get"), (Calls{{"update"}}));
}

}  // namespace
}  // namespace ostvane::scanner
