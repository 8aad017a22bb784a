/*
 * Gathers a description of the host by running small system programs one after another and parsing
 * what they print. The helpers here turn a failed run into a fallback value, so one missing
 * program does not cost the rest of the report. The time limit applies to each program separately,
 * so a whole collection can take several times as long.
 */
#include "system/info.hpp"

#include "platform/host_os.hpp"
#include "platform/process.hpp"
#include "platform/text.hpp"
#include "system/listings.hpp"

namespace ostvane::system {
namespace {

// The trimmed standard output of a run that succeeded.
std::optional<std::string> trimmedOutput(std::vector<std::string> argv, std::chrono::seconds limit) {
  auto output = process::output(std::move(argv), limit);
  if (!output) return std::nullopt;
  return std::string(text::trimSpace(*output));
}

}  // namespace

std::string getLinuxDistroInfo(std::chrono::seconds limit) {
  if (auto osRelease = process::output({"cat", "/etc/os-release"}, limit)) {
    // A file that yields no name falls through to lsb_release, just as an unreadable one does.
    if (auto name = host::distributionName(*osRelease)) return *std::move(name);
  }
  return trimmedOutput({"lsb_release", "-d", "-s"}, limit).value_or("Linux");
}

std::string getMacOSInfo(std::chrono::seconds limit) {
  if (!process::lookPath("sw_vers")) return "macOS";
  if (auto version = trimmedOutput({"sw_vers", "-productVersion"}, limit)) return "macOS " + *version;
  return "macOS";
}

std::int64_t getProcessCount(std::chrono::seconds limit) {
  auto output = process::output({"ps", "-e"}, limit);
  // A result of 0 means that the listing failed or that nothing was counted in it.
  return output ? countProcesses(*output) : 0;
}

std::string getUptime(std::chrono::seconds limit) {
  return trimmedOutput({"uptime", "-p"}, limit).value_or("Unknown");
}

Result<SystemInfo> GetSystemInfo(const std::string& agentVersion, const WallClock& clock, std::chrono::seconds limit) {
  SystemInfo info;
  info.AgentVersion = agentVersion;
  info.OSType = std::string(host::kOSType);
  info.OSArchitecture = std::string(host::kArchitecture);
  info.Hostname = trimmedOutput({"hostname"}, limit).value_or("");
  info.IPAddress = getIPAddress(limit);
  // On any other system OSVersion keeps its initial value.
  if (info.OSType == "linux") {
    info.OSVersion = getLinuxDistroInfo(limit);
  } else if (info.OSType == "windows") {
    info.OSVersion = "Windows";
  } else if (info.OSType == "darwin") {
    info.OSVersion = getMacOSInfo(limit);
  }
  info.CPUInfo = getCPUInfo(limit);
  info.MemoryInfo = getMemoryInfo(limit);
  info.DiskInfo = getDiskInfo(limit);
  info.RunningProcesses = getProcessCount(limit);
  info.Uptime = getUptime(limit);
  info.Reboot = checkRebootStatus("/", limit);
  // Stamped last, so the time is that of the end of the collection.
  info.Metadata["collected_at"] = clock().formatRFC3339();
  return info;
}

}  // namespace ostvane::system
