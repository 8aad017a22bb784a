#pragma once
// The hourly host inventory sent to the management server.

#include "agent/environment.hpp"
#include "client/client.hpp"
#include "client/records.hpp"
#include "config/config.hpp"
#include "platform/error.hpp"
#include "system/info.hpp"

namespace ostvane::agent {

// The first filesystem of the inventory as gathered, or nullptr when it lists none.
const system::DiskInfo* firstDisk(const system::SystemInfo& info);

// The reboot keys, written in every report, empty where nothing is known, so that the server
// sees a reboot's state clear: "reboot_required" ("true", "false", "unknown"),
// "reboot_required_reasons" (with "true") and "services_needing_restart", each list joined by
// ", ".
void addRebootMetadata(std::map<std::string, json::Any>& metadata, const system::RebootStatus& reboot);

// The report for an inventory gathered just before `now`.
client::SystemInfoReport buildSystemInfoReport(const system::SystemInfo& info, const Time& now);

// Gathers the inventory and sends it for the configuration's agent.
Status reportSystemInfo(Environment& env, client::Client& apiClient, const config::Config& cfg);

}  // namespace ostvane::agent
