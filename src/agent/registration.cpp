/*
 * Enrols the host with the server and stores the identity it gets back. Host facts are gathered
 * first, in full or in a reduced form, and sent with the enrolment token; the reply is checked
 * before anything in the configuration changes. The new identity, the tokens and a bounded
 * check-in interval are then written to cfg and saved in one step.
 */
#include "agent/registration.hpp"

#include <algorithm>
#include <cmath>

#include "agent/save_config.hpp"
#include "agent/system_info_report.hpp"
#include "agent/version.hpp"
#include "client/client.hpp"
#include "client/os_detect.hpp"
#include "config/connections.hpp"
#include "platform/env.hpp"
#include "platform/log.hpp"
#include "platform/text.hpp"

namespace ostvane::agent {
namespace {

constexpr std::int64_t kDefaultInterval = 300;
constexpr double kShortestInterval = 30;
constexpr double kLongestInterval = 3600;

// What registration can still say about the host when the full inventory failed.
system::SystemInfo minimalSystemInfo() {
  // A host name that cannot be read is left unset and does not fail the registration.
  system::SystemInfo info;
  if (auto name = env::hostname()) info.Hostname = *name;
  client::DetectedSystem detected = client::DetectSystem();
  info.OSType = detected.OSType;
  info.OSVersion = detected.OSVersion;
  info.OSArchitecture = detected.OSArchitecture;
  info.AgentVersion = agentVersion;
  return info;
}

// A 200 reply without an identity must not overwrite a working one.
Status checkIdentity(const client::RegisterResponse& reply) {
  if (reply.AgentID.isNil()) return fail("server reply holds no agent ID");
  if (reply.Token.empty()) return fail("server reply holds no access token");
  return ok();
}

}  // namespace

// A value that is empty or zero is left out, so a missing key means unknown and a reader never
// sees a misleading 0. Numbers are sent as decimal strings because the map holds only strings.
std::map<std::string, std::string> enrolmentMetadata(const system::SystemInfo& info, const Time& now) {
  std::map<std::string, std::string> metadata;
  metadata["installation_time"] = now.formatRFC3339();
  if (!info.CPUInfo.ModelName.empty()) metadata["cpu_model"] = info.CPUInfo.ModelName;
  if (info.CPUInfo.Cores > 0) metadata["cpu_cores"] = std::to_string(info.CPUInfo.Cores);
  if (info.MemoryInfo.Total != 0) metadata["memory_total"] = std::to_string(info.MemoryInfo.Total);
  if (info.RunningProcesses > 0) metadata["processes"] = std::to_string(info.RunningProcesses);
  if (!info.Uptime.empty()) metadata["uptime"] = info.Uptime;
  if (const system::DiskInfo* disk = firstDisk(info)) {
    metadata["disk_mount"] = disk->Mountpoint;
    metadata["disk_total"] = std::to_string(disk->Total);
    metadata["disk_used"] = std::to_string(disk->Used);
  }
  return metadata;
}

// Falls back to 300 when the reply has no configuration, no such entry or an entry that is not a
// number. Otherwise 10 gives 30 and 7200 gives 3600, both with a warning. 45.9 gives 45 without
// one, because the comparison is made before the fraction is cut off.
std::int64_t serverCheckInInterval(const json::AnyMap& replyConfig) {
  if (!replyConfig) return kDefaultInterval;
  auto entry = replyConfig->find("check_in_interval");
  if (entry == replyConfig->end() || !entry->second.isNumber()) return kDefaultInterval;
  const double asked = entry->second.asDouble();
  // Clamped before the conversion: an out-of-range double never reaches the integer, and a
  // value the next start would refuse is never saved.
  const double used = std::clamp(asked, kShortestInterval, kLongestInterval);
  const auto seconds = static_cast<std::int64_t>(std::trunc(used));
  if (used != asked) {
    log::printf("⚠️  Server check-in interval %s s is outside 30-3600 s - using %ds", text::formatFloat(asked),
                seconds);
  }
  return seconds;
}

Status registerAgent(config::Config& cfg, const std::string& serverURL) {
  HostEnvironment env(cfg.HostProgramTimeLimit());
  return registerAgent(env, cfg, serverURL);
}

Status registerAgent(Environment& env, config::Config& cfg, const std::string& serverURL) {
  auto gathered = env.systemInfo();
  system::SystemInfo info;
  if (gathered) {
    info = std::move(*gathered);
  } else {
    // The failure is only logged: registration goes on with the few facts that can be had without
    // the full inventory.
    log::printf(log::Level::warning, "Warning: Failed to get detailed system info: %s\n", gathered.error().message());
    info = minimalSystemInfo();
  }

  // The access token is empty because the host has none yet; the enrolment token is passed to
  // Register instead.
  client::Client apiClient = client::NewClient(serverURL, "", config::connectionSettings(cfg).server);
  client::RegisterRequest request;
  request.Hostname = info.Hostname;
  request.OSType = info.OSType;
  request.OSVersion = info.OSVersion;
  request.OSArchitecture = info.OSArchitecture;
  request.AgentVersion = info.AgentVersion;
  request.Metadata = enrolmentMetadata(info, env.now());

  auto reply = apiClient.Register(request, cfg.RegistrationToken);
  if (!reply) return reply.error();
  // Nothing in cfg has been changed up to here, so a failed request or a reply without an identity
  // leaves the previous one whole, in memory and on disk.
  if (auto identity = checkIdentity(*reply); !identity) return identity;

  cfg.ServerURL = serverURL;
  cfg.AgentID = reply->AgentID;
  cfg.Token = reply->Token;
  cfg.RefreshToken = reply->RefreshToken;
  cfg.CheckInInterval = serverCheckInInterval(reply->Config);
  // The enrolment token has done its work; the identity's tokens replace it on disk.
  cfg.RegistrationToken.clear();
  // Saved last, so that the file receives the complete identity at once. If saving fails, the
  // error is returned although cfg already holds the new identity in memory.
  return saveConfig(cfg, env.savePath());
}

}  // namespace ostvane::agent
