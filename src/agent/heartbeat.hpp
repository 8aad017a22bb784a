#pragma once
// The heartbeat commands: rapid polling switched on for a number of minutes, or off, recorded
// in the configuration, reported to the server and announced at once with an extra check-in.

#include <cstdint>
#include <string>

#include "agent/command_context.hpp"
#include "client/records.hpp"
#include "platform/error.hpp"
#include "platform/json.hpp"
#include "platform/time.hpp"

namespace ostvane::agent {

// Both always succeed: every failure inside is logged with its own line.
Status handleEnableHeartbeat(CommandContext& context, const client::Command& command);
Status handleDisableHeartbeat(CommandContext& context, const client::Command& command);

// "duration_minutes" truncated toward zero and saturated to the 64-bit range; 10 when the key
// is missing or not a number.
std::int64_t heartbeatMinutes(const json::AnyMap& params);
// now plus the minutes, kept between 0001-01-01T00:00:00 and 9999-12-31T23:59:59 local time so
// that the end time can always be written.
Time heartbeatEnd(const Time& now, std::int64_t minutes);

}  // namespace ostvane::agent
