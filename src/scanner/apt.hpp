#pragma once
// Packages APT can upgrade on Debian-family hosts, as update items of type "apt".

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
  // Refreshes the package lists (outcome ignored), then parses "apt list --upgradable".
  Result<std::vector<client::UpdateReportItem>> Scan();
};

// One item per line of the listing that matches; other lines are skipped.
std::vector<client::UpdateReportItem> parseAPTOutput(std::string_view output);

}  // namespace ostvane::scanner
