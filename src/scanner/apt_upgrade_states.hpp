#pragma once
// What "apt-get upgrade" would really do with each listed APT update. An update it would not
// install gains the metadata "upgrade_state" ("deferred", "held" or "kept_back"), and a deferred
// one also "phased_percentage" when the candidate's phase is known; an update it would install
// stays as listed. The sources: one simulation of the upgrade, the holds in dpkg's status file,
// and, only when the simulation keeps something back that is not held, one policy query for all
// those names (whose "(phased N%)" tells a deferred update from one kept back: apt prints
// phased updates under "kept back" where it applies phasing only by its own configuration).

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "client/records.hpp"
#include "platform/error.hpp"
#include "scanner/time_limit.hpp"

namespace ostvane::scanner {

// The lists of one simulated upgrade that name updates it leaves alone.
struct UpgradeSimulation {
  enum class List {
    deferred,     // under a phasing heading
    notUpgraded,  // under a kept-back heading: held, phased or needing new packages or removals
  };
  struct Entry {
    std::string name;         // as apt writes it, possibly "name:arch"
    std::string version;      // the candidate when apt shows it ("name (1.0 => 1.1)"), else empty
    List list;
  };
  std::vector<Entry> entries;
};

// The simulation's lists, or none when the output is not a complete simulation (no summary at
// its end: truncated, or worded in a way this parser does not know).
std::optional<UpgradeSimulation> parseUpgradeSimulation(std::string_view output);

// The candidate of one package in "apt-cache policy", and its phase when apt names one.
struct PolicyCandidate {
  std::string version;
  std::optional<std::string> phasedPercentage;  // "0" to "100"
};
// Keyed by the package name as the policy's block heading writes it.
std::map<std::string, PolicyCandidate> parsePolicyCandidates(std::string_view output);

// The names of packages whose dpkg selection is "hold", from dpkg's status file.
std::set<std::string, std::less<>> parseHeldPackages(std::string_view status);

// The three sources combined into the items' metadata. Only an item named with its own version
// (where apt shows one) changes; nothing is added or removed. A name kept back that is neither
// held nor found in the policy changes nothing.
void assignUpgradeStates(std::vector<client::UpdateReportItem>& items, const UpgradeSimulation& simulation,
                         const std::set<std::string, std::less<>>& held,
                         const std::map<std::string, PolicyCandidate>& policy);

// The names whose state needs the policy: kept back, matching an item, and not held.
std::vector<std::string> namesNeedingPolicy(const std::vector<client::UpdateReportItem>& items,
                                            const UpgradeSimulation& simulation,
                                            const std::set<std::string, std::less<>>& held);

// Runs the simulation (and the policy query when needed), each within timeLimit, and assigns
// the states. On an error (a run that cannot start, fails or outlives its limit, an unreadable
// status file) the items stay as they were.
Status learnUpgradeStates(std::vector<client::UpdateReportItem>& items, const std::string& dpkgStatusPath,
                          std::chrono::seconds timeLimit = kListingTimeLimit);

}  // namespace ostvane::scanner
