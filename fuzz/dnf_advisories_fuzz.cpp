// The listings of the repositories' advisories, graded onto a listing of updates: the first
// line of the input is a package name, the rest the advisory listing. Whatever the listing
// holds, an update ends with a severity of the four and sorted CVE ids of the exact form.
#include "fuzz_input.hpp"
#include "platform/regex.hpp"
#include "scanner/dnf_advisories.hpp"

#include <algorithm>

namespace {
const ostvane::Pattern cvePattern(R"(^CVE-[0-9]{4}-[0-9]{4,}\z)");
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ostvane;
  const auto [name, listing] = fuzz::splitFirstLine(fuzz::asText(data, size));
  scanner::AdvisoryIndex index;
  scanner::parseAdvisoryOutput(listing, index);
  std::vector<client::UpdateReportItem> items(1);
  items[0].PackageName = std::string(name);
  items[0].Severity = "moderate";
  items[0].Metadata.emplace();
  (*items[0].Metadata)["architecture"] = "noarch";
  scanner::applyAdvisories(index, items);
  const std::string& severity = items[0].Severity;
  fuzz::require(severity == "critical" || severity == "important" || severity == "moderate" || severity == "low",
                "severity is one of the four");
  if (items[0].CVEList) {
    const auto& cves = *items[0].CVEList;
    fuzz::require(std::is_sorted(cves.begin(), cves.end()), "CVE ids sorted");
    fuzz::require(std::adjacent_find(cves.begin(), cves.end()) == cves.end(), "CVE ids without duplicates");
    for (const auto& cve : cves) fuzz::require(cvePattern.matches(cve), "CVE id of the exact form");
  }
  return 0;
}
