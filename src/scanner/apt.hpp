#pragma once
// Packages APT can upgrade on Debian-family hosts, as update items of type "apt".

#include <string>
#include <string_view>
#include <vector>

#include "client/records.hpp"
#include "platform/error.hpp"
#include "platform/output.hpp"
#include "scanner/time_limit.hpp"

namespace ostvane::scanner {

// Holds nothing but where its warning goes and its time limit: one value serves any number of
// scans.
class APTScanner {
 public:
  // The one warning a scan can give (the upgrade's states could not be learnt) goes to terminal.
  explicit APTScanner(OutputSink& terminal, std::chrono::seconds timeLimit = kListingTimeLimit)
      : terminal_(&terminal), timeLimit_(timeLimit) {}

  // True when a program named "apt" is on the executable search path.
  bool IsAvailable() const;
  // Refreshes the package lists (outcome ignored), parses "apt list --upgradable", then marks
  // the updates an upgrade would leave alone (apt_upgrade_states.hpp).
  Result<std::vector<client::UpdateReportItem>> Scan();

 private:
  OutputSink* terminal_;
  std::chrono::seconds timeLimit_;
};

// Scan with the holds read from the given dpkg status file, each program within timeLimit. When
// the upgrade's states cannot be learnt, one warning line on terminal says why and the items
// stay as listed.
Result<std::vector<client::UpdateReportItem>> scanAPTUpdates(const std::string& dpkgStatusPath, OutputSink& terminal,
                                                             std::chrono::seconds timeLimit = kListingTimeLimit);

// One item per line of the listing that matches; other lines are skipped.
std::vector<client::UpdateReportItem> parseAPTOutput(std::string_view output);

}  // namespace ostvane::scanner
