#include "scanner/apt_upgrade_states.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/regex.hpp"
#include "scanner/line_reader.hpp"

namespace ostvane::scanner {
namespace {

using List = UpgradeSimulation::List;

// Every heading apt has used for the updates an upgrade leaves alone. apt 2.6 lists held
// packages, and phased ones when its configuration makes it apply phasing, under "kept back";
// later versions give phasing a heading of its own, and apt 3 words them all anew.
struct Heading {
  std::string_view text;
  List list;
};
constexpr std::array kHeadings{
    Heading{"The following upgrades have been deferred due to phasing:", List::deferred},
    Heading{"Not upgrading yet due to phasing:", List::deferred},
    Heading{"The following packages have been kept back:", List::notUpgraded},
    Heading{"Not upgrading:", List::notUpgraded},
};

// The last lines of a complete simulation, before its Inst and Conf lines.
const Pattern summaryPattern(R"(^[0-9]+ upgraded, [0-9]+ newly installed, [0-9]+ to remove and [0-9]+ not upgraded\.$)");
constexpr std::string_view kSummaryHeading = "Summary:";

// One package with its versions, as -V shows it: "   name (installed => candidate)".
const Pattern versionedEntryPattern(R"(^ +([^ ()]+) \(([^ ()]+) => ([^ ()]+)\)$)");

// A version-table line of the policy: " *** 1.1 500 (phased 40%)" or "     1.1 500".
const Pattern policyVersionPattern(R"(^ (?:\*\*\*| {3}) ([^ ]+) -?[0-9]+(?: \(phased ([0-9]{1,3})%\))?$)");

std::optional<List> headingList(std::string_view line) {
  for (const Heading& heading : kHeadings) {
    if (line == heading.text) return heading.list;
  }
  return std::nullopt;
}

// The names of a plain list line ("  demo-held demo-needs"); a word apt would not write as a
// name changes nothing.
void addNames(std::string_view line, List list, UpgradeSimulation& simulation) {
  std::size_t at = 0;
  while ((at = line.find_first_not_of(' ', at)) != std::string_view::npos) {
    std::size_t end = std::min(line.find(' ', at), line.size());
    std::string_view word = line.substr(at, end - at);
    if (word.find_first_of("()") == std::string_view::npos) simulation.entries.push_back({std::string(word), "", list});
    at = end;
  }
}

std::string_view architecture(const client::UpdateReportItem& item) {
  if (!item.Metadata) return {};
  auto found = item.Metadata->find("architecture");
  if (found == item.Metadata->end() || !found->second.isString()) return {};
  return found->second.asString();
}

// The index of the one item an entry names: "name" or "name:arch", with the entry's candidate
// when shown. A plain name shared by items of several architectures names none of them.
std::optional<std::size_t> namedItem(const std::vector<client::UpdateReportItem>& items,
                                     const UpgradeSimulation::Entry& entry) {
  std::string_view name = entry.name;
  std::optional<std::string_view> arch;
  if (std::size_t colon = name.find(':'); colon != std::string_view::npos) {
    arch = name.substr(colon + 1);
    name = name.substr(0, colon);
  }
  std::optional<std::size_t> found;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i].PackageName != name || (arch && architecture(items[i]) != *arch)) continue;
    if (found) return std::nullopt;
    found = i;
  }
  if (found && !entry.version.empty() && entry.version != items[*found].AvailableVersion) return std::nullopt;
  return found;
}

// apt writes the phase as a whole percentage.
bool isPercentage(std::string_view digits) {
  return !digits.empty() && digits.size() <= 3 && (digits.size() < 3 || digits == "100");
}

void setState(client::UpdateReportItem& item, std::string_view state, const std::optional<std::string>& percentage) {
  if (!item.Metadata) item.Metadata.emplace();
  (*item.Metadata)["upgrade_state"] = std::string(state);
  if (percentage) (*item.Metadata)["phased_percentage"] = *percentage;
}

// The item's candidate in the policy, by the name the policy was asked for ("name:arch" heads
// its block for a foreign architecture, the plain name for the host's own), when it is the
// listed version.
const PolicyCandidate* policyFor(const std::map<std::string, PolicyCandidate>& policy, const std::string& name,
                                 const client::UpdateReportItem& item) {
  auto found = policy.find(name);
  if (found == policy.end()) found = policy.find(item.PackageName);
  if (found == policy.end() || found->second.version != item.AvailableVersion) return nullptr;
  return &found->second;
}

}  // namespace

std::optional<UpgradeSimulation> parseUpgradeSimulation(std::string_view output) {
  UpgradeSimulation simulation;
  std::optional<List> current;
  LineReader lines(output);
  std::string_view line;
  while (lines.next(line)) {
    if (line.starts_with(' ')) {
      if (!current) continue;
      if (line.find('(') == std::string_view::npos) {
        addNames(line, *current, simulation);
      } else if (auto groups = versionedEntryPattern.find(line)) {
        simulation.entries.push_back({std::string(groupText(*groups, 1)), std::string(groupText(*groups, 3)), *current});
      }
      continue;
    }
    current = headingList(line);
    if (!current && (line == kSummaryHeading || summaryPattern.matches(line))) return simulation;
  }
  return std::nullopt;
}

std::map<std::string, PolicyCandidate> parsePolicyCandidates(std::string_view output) {
  std::map<std::string, PolicyCandidate> candidates;
  PolicyCandidate* current = nullptr;
  LineReader lines(output);
  std::string_view line;
  while (lines.next(line)) {
    if (!line.starts_with(' ')) {
      // A package's block starts with its name and a colon.
      current = nullptr;
      if (line.size() > 1 && line.back() == ':' && line.find(' ') == std::string_view::npos) {
        std::string name(line.substr(0, line.size() - 1));
        if (!candidates.contains(name)) current = &candidates[name];
      }
      continue;
    }
    if (!current) continue;
    if (line.starts_with("  Candidate: ")) {
      current->version = std::string(line.substr(13));
    } else if (auto groups = policyVersionPattern.find(line)) {
      if (current->version.empty() || groupText(*groups, 1) != current->version) continue;
      if (auto phased = (*groups)[2]; phased && isPercentage(*phased)) {
        current->phasedPercentage = std::string(*phased);
      }
    }
  }
  return candidates;
}

std::set<std::string, std::less<>> parseHeldPackages(std::string_view status) {
  std::set<std::string, std::less<>> held;
  std::string_view package;
  LineReader lines(status);
  std::string_view line;
  while (lines.next(line)) {
    if (line.empty()) {
      package = {};
    } else if (line.starts_with("Package: ")) {
      package = line.substr(9);
    } else if (line.starts_with("Status: hold ") && !package.empty()) {
      held.emplace(package);
    }
  }
  return held;
}

std::vector<std::string> namesNeedingPolicy(const std::vector<client::UpdateReportItem>& items,
                                            const UpgradeSimulation& simulation,
                                            const std::set<std::string, std::less<>>& held) {
  std::vector<std::string> names;
  for (const auto& entry : simulation.entries) {
    auto index = namedItem(items, entry);
    if (!index || held.contains(items[*index].PackageName)) continue;
    if (std::find(names.begin(), names.end(), entry.name) == names.end()) names.push_back(entry.name);
  }
  return names;
}

void assignUpgradeStates(std::vector<client::UpdateReportItem>& items, const UpgradeSimulation& simulation,
                         const std::set<std::string, std::less<>>& held,
                         const std::map<std::string, PolicyCandidate>& policy) {
  for (const auto& entry : simulation.entries) {
    auto index = namedItem(items, entry);
    if (!index) continue;
    client::UpdateReportItem& item = items[*index];
    if (held.contains(item.PackageName)) {
      setState(item, "held", std::nullopt);
      continue;
    }
    const PolicyCandidate* candidate = policyFor(policy, entry.name, item);
    const bool phased = candidate && candidate->phasedPercentage && *candidate->phasedPercentage != "100";
    if (entry.list == List::deferred || phased) {
      setState(item, "deferred", phased ? candidate->phasedPercentage : std::nullopt);
    } else if (candidate) {
      // Known to the policy and not in a phase: kept back for new packages or removals.
      setState(item, "kept_back", std::nullopt);
    }
  }
}

Status learnUpgradeStates(std::vector<client::UpdateReportItem>& items, const std::string& dpkgStatusPath,
                          std::chrono::seconds timeLimit) {
  // A simulation needs neither root nor the lock; -V shows each package's versions.
  auto run = process::output({"apt-get", "-s", "-V", "upgrade"}, timeLimit);
  if (!run) return wrap("failed to run apt-get -s upgrade", run.error());
  auto simulation = parseUpgradeSimulation(*run);
  if (!simulation || simulation->entries.empty()) return ok();

  auto status = files::readFile(dpkgStatusPath, std::size_t{64} << 20);
  if (!status) return wrap("failed to read the package holds", status.error());
  const auto held = parseHeldPackages(*status);

  std::map<std::string, PolicyCandidate> policy;
  if (auto names = namesNeedingPolicy(items, *simulation, held); !names.empty()) {
    std::vector<std::string> argv{"apt-cache", "policy", "--"};
    argv.insert(argv.end(), std::make_move_iterator(names.begin()), std::make_move_iterator(names.end()));
    auto answer = process::output(std::move(argv), timeLimit);
    if (!answer) return wrap("failed to run apt-cache policy", answer.error());
    policy = parsePolicyCandidates(*answer);
  }
  assignUpgradeStates(items, *simulation, held, policy);
  return ok();
}

}  // namespace ostvane::scanner
