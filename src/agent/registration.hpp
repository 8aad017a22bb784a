#pragma once
// Enrolment with the management server: describe the host, register it, and keep the identity
// and tokens the server returns in the configuration file.

#include <cstdint>
#include <map>
#include <string>

#include "agent/environment.hpp"
#include "client/records.hpp"
#include "config/config.hpp"
#include "platform/error.hpp"
#include "platform/json.hpp"
#include "platform/time.hpp"
#include "system/info.hpp"

namespace ostvane::agent {

// Registers with the server at serverURL and saves to the fixed path, without the
// registration token, which the issued identity makes needless.
Status registerAgent(config::Config& cfg, const std::string& serverURL);
// The same with the host taken from env (inventory, clock, save path).
Status registerAgent(Environment& env, config::Config& cfg, const std::string& serverURL);

// The enrolment metadata sent with the request, from the host inventory.
std::map<std::string, std::string> enrolmentMetadata(const system::SystemInfo& info, const Time& now);

// The check-in interval the server asked for: a JSON number clamped into [30, 3600] and then
// truncated (one log line when clamped); 300 when the reply names none.
std::int64_t serverCheckInInterval(const json::AnyMap& replyConfig);

}  // namespace ostvane::agent
