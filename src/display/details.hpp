#pragma once
// The detailed listing of cached updates (every field, one numbered block each) and the
// agent's status view.

#include <cstdint>
#include <cstdio>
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

// A non-empty lastError adds one "Last Error:" line after the last check-in.
void PrintAgentStatus(std::FILE* out, const std::string& agentID, const std::string& serverURL,
                      const Time& lastCheckIn, std::int64_t updateCount, const Time& lastScan,
                      const std::string& agentStatus, const Time& now, const std::string& lastError = "");
std::string formatAgentStatus(const std::string& agentID, const std::string& serverURL,
                              const Time& lastCheckIn, std::int64_t updateCount, const Time& lastScan,
                              const std::string& agentStatus, const Time& now,
                              const std::string& lastError = "");

// The plain text form of a metadata value: texts as they are, lists as "[web db]", numbers in
// their shortest form, maps as "map[k:v]", null as "<nil>".
std::string plainValue(const json::Any& value);

}  // namespace ostvane::display
