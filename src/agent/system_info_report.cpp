/*
 * Turns a host inventory into the report the server receives, and sends it. reportSystemInfo
 * gathers the inventory, has buildSystemInfoReport convert it, and passes the result to the
 * client; a failed gathering or sending ends the call with a wrapped error. Values without a
 * report field of their own go into one metadata map, where the order of writing decides which
 * value survives.
 */
#include "agent/system_info_report.hpp"

#include "platform/text.hpp"

namespace ostvane::agent {

const system::DiskInfo* firstDisk(const system::SystemInfo& info) {
  // The pointer leads into info itself, so it holds only while info lives and its disk list is
  // unchanged.
  return info.DiskInfo.empty() ? nullptr : &info.DiskInfo.front();
}

void addRebootMetadata(std::map<std::string, json::Any>& metadata, const system::RebootStatus& reboot) {
  // Reasons go out only with a definite yes; for no or unknown the key is still written, with an
  // empty string.
  const bool required = reboot.required == system::RebootRequired::yes;
  const auto& services = reboot.servicesNeedingRestart;
  metadata["reboot_required"] = std::string(system::rebootRequiredText(reboot.required));
  metadata["reboot_required_reasons"] = required ? text::join(reboot.reasons, ", ") : "";
  metadata["services_needing_restart"] = services ? text::join(*services, ", ") : "";
}

client::SystemInfoReport buildSystemInfoReport(const system::SystemInfo& info, const Time& now) {
  client::SystemInfoReport report;
  report.Timestamp = now;
  report.CPUModel = info.CPUInfo.ModelName;
  report.CPUCores = info.CPUInfo.Cores;
  report.CPUThreads = info.CPUInfo.Threads;
  report.MemoryTotal = info.MemoryInfo.Total;
  report.IPAddress = info.IPAddress;
  report.Processes = info.RunningProcesses;
  report.Uptime = info.Uptime;

  // Later entries replace earlier ones: the inventory's own metadata has the last word.
  std::map<std::string, json::Any> metadata;
  // Without a disk, DiskTotal and DiskUsed keep their defaults and the two disk keys are not set
  // here.
  if (const system::DiskInfo* disk = firstDisk(info)) {
    report.DiskTotal = disk->Total;
    report.DiskUsed = disk->Used;
    metadata["disk_mount"] = disk->Mountpoint;
    metadata["disk_filesystem"] = disk->Filesystem;
  }
  metadata["collected_at"] = now.formatRFC3339();
  metadata["hostname"] = info.Hostname;
  metadata["os_type"] = info.OSType;
  metadata["os_version"] = info.OSVersion;
  metadata["os_architecture"] = info.OSArchitecture;
  addRebootMetadata(metadata, info.Reboot);
  for (const auto& [key, value] : info.Metadata) metadata[key] = value;
  report.Metadata = std::move(metadata);
  return report;
}

Status reportSystemInfo(Environment& env, client::Client& apiClient, const config::Config& cfg) {
  auto info = env.systemInfo();
  if (!info) return wrap("failed to get system info", info.error());
  // The clock is read after the gathering, so a slow inventory does not get too early a timestamp.
  const client::SystemInfoReport report = buildSystemInfoReport(*info, env.now());
  if (auto sent = apiClient.ReportSystemInfo(cfg.AgentID, report); !sent) {
    return wrap("failed to report system info", sent.error());
  }
  return ok();
}

}  // namespace ostvane::agent
