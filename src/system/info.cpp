#include "system/info.hpp"

#include "platform/host_os.hpp"
#include "platform/process.hpp"
#include "platform/text.hpp"
#include "system/listings.hpp"

namespace ostvane::system {
namespace {

// The trimmed standard output of a run that succeeded.
std::optional<std::string> trimmedOutput(std::vector<std::string> argv) {
  auto output = process::output(std::move(argv));
  if (!output) return std::nullopt;
  return std::string(text::trimSpace(*output));
}

}  // namespace

std::string getLinuxDistroInfo() {
  if (auto osRelease = process::output({"cat", "/etc/os-release"})) {
    if (auto name = host::distributionName(*osRelease)) return *std::move(name);
  }
  return trimmedOutput({"lsb_release", "-d", "-s"}).value_or("Linux");
}

std::string getMacOSInfo() {
  if (!process::lookPath("sw_vers")) return "macOS";
  if (auto version = trimmedOutput({"sw_vers", "-productVersion"})) return "macOS " + *version;
  return "macOS";
}

std::int64_t getProcessCount() {
  auto output = process::output({"ps", "-e"});
  return output ? countProcesses(*output) : 0;
}

std::string getUptime() { return trimmedOutput({"uptime", "-p"}).value_or("Unknown"); }

Result<SystemInfo> GetSystemInfo(const std::string& agentVersion, const WallClock& clock) {
  SystemInfo info;
  info.AgentVersion = agentVersion;
  info.OSType = std::string(host::kOSType);
  info.OSArchitecture = std::string(host::kArchitecture);
  info.Hostname = trimmedOutput({"hostname"}).value_or("");
  info.IPAddress = getIPAddress();
  if (info.OSType == "linux") {
    info.OSVersion = getLinuxDistroInfo();
  } else if (info.OSType == "windows") {
    info.OSVersion = "Windows";
  } else if (info.OSType == "darwin") {
    info.OSVersion = getMacOSInfo();
  }
  info.CPUInfo = getCPUInfo();
  info.MemoryInfo = getMemoryInfo();
  info.DiskInfo = getDiskInfo();
  info.RunningProcesses = getProcessCount();
  info.Uptime = getUptime();
  info.Reboot = checkRebootStatus();
  info.Metadata["collected_at"] = clock().formatRFC3339();
  return info;
}

}  // namespace ostvane::system
