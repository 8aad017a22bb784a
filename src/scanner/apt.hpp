#pragma once
// Packages APT can upgrade on Debian-family hosts, as update items of type "apt".

#include <string>
#include <string_view>
#include <vector>

#include "client/records.hpp"
#include "platform/error.hpp"
#include "scanner/time_limit.hpp"

namespace ostvane::scanner {

// Holds nothing but its time limit: one value serves any number of scans.
class APTScanner {
 public:
  APTScanner() = default;
  explicit APTScanner(std::chrono::seconds timeLimit) : timeLimit_(timeLimit) {}

  // True when a program named "apt" is on the executable search path.
  bool IsAvailable() const;
  // Refreshes the package lists (outcome ignored), parses "apt list --upgradable", then marks
  // the updates an upgrade would leave alone (apt_upgrade_states.hpp).
  Result<std::vector<client::UpdateReportItem>> Scan();

 private:
  std::chrono::seconds timeLimit_ = kListingTimeLimit;
};

// Scan with the holds read from the given dpkg status file, each program within timeLimit. When
// the upgrade's states cannot be learnt, one warning line on standard output says why and the
// items stay as listed.
Result<std::vector<client::UpdateReportItem>> scanAPTUpdates(const std::string& dpkgStatusPath,
                                                             std::chrono::seconds timeLimit = kListingTimeLimit);

// One item per line of the listing that matches; other lines are skipped.
std::vector<client::UpdateReportItem> parseAPTOutput(std::string_view output);

}  // namespace ostvane::scanner
