#pragma once
// Packages dnf can update on Fedora- and Red-Hat-family hosts, as update items of type "dnf".

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "client/records.hpp"
#include "platform/error.hpp"
#include "scanner/time_limit.hpp"

namespace ostvane::scanner {

// Holds nothing but its time limit: one value serves any number of scans.
class DNFScanner {
 public:
  DNFScanner() = default;
  explicit DNFScanner(std::chrono::seconds timeLimit) : timeLimit_(timeLimit) {}

  // True when a program named "dnf" is on the executable search path.
  bool IsAvailable() const;
  // "dnf check-update" (exit status 100 means updates are available), parsed, then graded by
  // the repositories' advisories where they name an update; each dnf run within the limit.
  Result<std::vector<client::UpdateReportItem>> Scan();

 private:
  std::chrono::seconds timeLimit_ = kListingTimeLimit;
};

// One item per package line of the listing; asks rpm for the installed versions, all in one run.
std::vector<client::UpdateReportItem> parseDNFOutput(std::string_view output);
// The same, with each installed version asked of installedVersion instead.
std::vector<client::UpdateReportItem> parseDNFOutput(
    std::string_view output, const std::function<std::string(const std::string&)>& installedVersion);

// The installed version as rpm reports it, or "unknown" when rpm fails.
std::string getInstalledVersion(const std::string& packageName);
// getInstalledVersion of each name, in order, from one rpm run for up to 1,000 names.
std::vector<std::string> getInstalledVersions(const std::vector<std::string>& packageNames);

}  // namespace ostvane::scanner
