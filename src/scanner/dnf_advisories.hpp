#pragma once
// What the repositories' advisories (their updateinfo) say about the packages dnf can update:
// the type and severity of each advisory, its id and its CVE ids. dnf prints them as tables
// whose columns differ between dnf 4 and dnf 5 and whose ids differ between vendors, so a line
// is read by what its words are, not by where they stand.

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "client/records.hpp"
#include "platform/error.hpp"
#include "scanner/time_limit.hpp"

namespace ostvane::scanner {

// The most severe kind of advisory seen for a package; the order is the ranking.
enum class AdvisoryType { none, enhancement, bugfix, security };

// The security ratings, in rank order; unrated is a security advisory that names none.
enum class AdvisorySeverity { none, low, moderate, important, critical };

// Everything the advisories say about one package (name and architecture).
struct PackageAdvisories {
  std::set<std::string> ids;   // advisory ids, sorted
  std::set<std::string> cves;  // CVE ids, sorted
  AdvisoryType type = AdvisoryType::none;
  AdvisorySeverity severity = AdvisorySeverity::none;  // over the security advisories only
  bool operator==(const PackageAdvisories&) const = default;
};

// Keyed by "name.arch", as the update listing names a package.
using AdvisoryIndex = std::map<std::string, PackageAdvisories>;

// Adds what each line of a listing of advisories says to index. A line counts when its first
// word is an advisory id (or a CVE id), a later word its type (dnf 4 "Important/Sec.",
// "bugfix"; dnf 5 "security" with the rating in a word of its own), and a word after that the
// package as name-[epoch:]version-release.arch. Other lines are skipped.
void parseAdvisoryOutput(std::string_view output, AdvisoryIndex& index);

enum class DnfGeneration { four, five };

// dnf 5 when the first line of "dnf --version" names it ("dnf5 version 5.2.8.1") or its first
// version number is 5 or above; otherwise dnf 4 ("4.14.0").
DnfGeneration dnfGeneration(std::string_view versionOutput);

// The two listings of advisories for the pending updates: by advisory id, then by CVE id.
std::vector<std::vector<std::string>> advisoryQueries(DnfGeneration generation);

// Runs "dnf --version" and the two queries (three processes, whatever the number of updates),
// each within timeLimit.
Result<AdvisoryIndex> queryAdvisories(std::chrono::seconds timeLimit = kListingTimeLimit);

// Grades each item that an advisory names from its advisories and records them: Severity,
// CVEList and the metadata "advisory" and "advisory_type". Items no advisory names are left
// as they are.
void applyAdvisories(const AdvisoryIndex& index, std::vector<client::UpdateReportItem>& items);

}  // namespace ostvane::scanner
