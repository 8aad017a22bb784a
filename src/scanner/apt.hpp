#pragma once
// Packages APT can upgrade on Debian-family hosts, as update items of type "apt".

#include <string>
#include <string_view>
#include <vector>

#include "client/records.hpp"
#include "platform/error.hpp"

namespace ostvane::scanner {

// Holds no state: one value serves any number of scans.
class APTScanner {
 public:
  // True when a program named "apt" is on the executable search path.
  bool IsAvailable() const;
  // Refreshes the package lists (outcome ignored), parses "apt list --upgradable", then marks
  // the updates an upgrade would leave alone (apt_upgrade_states.hpp).
  Result<std::vector<client::UpdateReportItem>> Scan();
};

// Scan with the holds read from the given dpkg status file. When the upgrade's states cannot be
// learnt, one warning line on standard output says why and the items stay as listed.
Result<std::vector<client::UpdateReportItem>> scanAPTUpdates(const std::string& dpkgStatusPath);

// One item per line of the listing that matches; other lines are skipped.
std::vector<client::UpdateReportItem> parseAPTOutput(std::string_view output);

}  // namespace ostvane::scanner
