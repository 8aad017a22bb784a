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

// What the status view shows. A non-empty lastError adds one "Last Error:" line after the last
// check-in; without a reboot state the view has no "Reboot Required:" line; "Reports Waiting:"
// shows only when some are. A zero time shows as "Never".
struct AgentStatus {
  std::string agentID;
  std::string serverURL;
  std::string status;
  Time lastCheckIn;
  std::string lastError;
  Time lastScan;
  std::int64_t updateCount = 0;
  std::optional<RebootLine> reboot;
  std::size_t reportsWaiting = 0;
};

// now is the moment the ages are counted from.
void PrintAgentStatus(std::FILE* out, const AgentStatus& agent, const Time& now);
std::string formatAgentStatus(const AgentStatus& agent, const Time& now);

// "yes (reasons, joined)" cut with "…" to fit the 80 columns of the line, "no" or "unknown".
std::string rebootRequiredText(const RebootLine& reboot);

// The plain text form of a metadata value: texts as they are, lists as "[web db]", numbers in
// their shortest form, maps as "map[k:v]", null as "<nil>".
std::string plainValue(const json::Any& value);

}  // namespace ostvane::display
