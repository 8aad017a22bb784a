#pragma once
// The detailed listing of cached updates (every field, one numbered block each) and the
// agent's status view.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cache/local_cache.hpp"
#include "client/records.hpp"
#include "platform/error.hpp"
#include "platform/json.hpp"
#include "platform/time.hpp"

namespace ostvane::display {

// With an export format, the export instead of the listing (its error is the only one).
// now is the moment shown as "Generated".
Status PrintDetailedUpdates(std::FILE* out, const cache::UpdateList& updates,
                            const std::string& exportFormat, const Time& now);
std::string formatDetailedUpdates(const std::vector<client::UpdateReportItem>& updates, const Time& now);

// The host's reboot state for the status view's "Reboot Required:" line.
struct RebootLine {
  std::string answer;                // "yes", "no" or "unknown"
  std::vector<std::string> reasons;  // shown with yes, shortened to the line
};

// A non-empty lastError adds one "Last Error:" line after the last check-in; without a reboot
// state the view has no "Reboot Required:" line; "Reports Waiting:" shows only when some are.
void PrintAgentStatus(std::FILE* out, const std::string& agentID, const std::string& serverURL,
                      const Time& lastCheckIn, std::int64_t updateCount, const Time& lastScan,
                      const std::string& agentStatus, const Time& now, const std::string& lastError = "",
                      const std::optional<RebootLine>& reboot = std::nullopt, std::size_t reportsWaiting = 0);
std::string formatAgentStatus(const std::string& agentID, const std::string& serverURL,
                              const Time& lastCheckIn, std::int64_t updateCount, const Time& lastScan,
                              const std::string& agentStatus, const Time& now, const std::string& lastError = "",
                              const std::optional<RebootLine>& reboot = std::nullopt, std::size_t reportsWaiting = 0);

// "yes (reasons, joined)" cut with "…" to fit the 80 columns of the line, "no" or "unknown".
std::string rebootRequiredText(const RebootLine& reboot);

// The plain text form of a metadata value: texts as they are, lists as "[web db]", numbers in
// their shortest form, maps as "map[k:v]", null as "<nil>".
std::string plainValue(const json::Any& value);

}  // namespace ostvane::display
