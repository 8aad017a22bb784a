#pragma once
// The host inventory: every fact comes from a host program run as a child process (never a
// shell, standard error discarded, each within a time limit), and every getter has a fixed
// fallback, so gathering the inventory never fails as a whole.

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "platform/time.hpp"
#include "system/reboot.hpp"
#include "system/time_limit.hpp"

namespace ostvane::system {

struct CPUInfo {
  std::string ModelName;
  std::int64_t Cores = 0;    // logical processors
  std::int64_t Threads = 0;  // logical processors
};

struct MemoryInfo {
  std::uint64_t Total = 0;  // bytes
  std::uint64_t Available = 0;
  std::uint64_t Used = 0;
  double UsedPercent = 0;  // 0 to 100
};

struct DiskInfo {
  std::string Mountpoint;
  std::uint64_t Total = 0;  // bytes
  std::uint64_t Available = 0;
  std::uint64_t Used = 0;
  double UsedPercent = 0;  // as printed by df
  std::string Filesystem;  // the mounted source
};

struct SystemInfo {
  std::string Hostname;
  std::string OSType;
  std::string OSVersion;
  std::string OSArchitecture;
  std::string AgentVersion;
  std::string IPAddress;
  system::CPUInfo CPUInfo;
  system::MemoryInfo MemoryInfo;
  std::vector<system::DiskInfo> DiskInfo;  // in df's order; empty when none could be read
  std::int64_t RunningProcesses = 0;
  std::string Uptime;
  std::map<std::string, std::string> Metadata;  // always holds "collected_at"
  RebootStatus Reboot;  // unknown unless checked
};

// Runs every getter anew, and the reboot check on the host's own files; "collected_at" is the
// clock's reading once they have run. The error is always absent.
Result<SystemInfo> GetSystemInfo(const std::string& agentVersion, const WallClock& clock,
                                 std::chrono::seconds limit = kProgramTimeLimit);

// Getters, each program within limit; none fails, each gives its fallback instead (also for a
// program ended at its limit).
std::string getLinuxDistroInfo(std::chrono::seconds limit = kProgramTimeLimit);         // fallback "Linux"
std::string getMacOSInfo(std::chrono::seconds limit = kProgramTimeLimit);               // fallback "macOS"
CPUInfo getCPUInfo(std::chrono::seconds limit = kProgramTimeLimit);                     // fallback: empty model, 0 and 0
MemoryInfo getMemoryInfo(std::chrono::seconds limit = kProgramTimeLimit);               // fallback: all 0
std::vector<DiskInfo> getDiskInfo(std::chrono::seconds limit = kProgramTimeLimit);      // fallback: none
std::int64_t getProcessCount(std::chrono::seconds limit = kProgramTimeLimit);           // fallback 0
std::string getUptime(std::chrono::seconds limit = kProgramTimeLimit);                  // fallback "Unknown"
std::string getIPAddress(std::chrono::seconds limit = kProgramTimeLimit);               // fallback "127.0.0.1"

// A df size such as 20G, 7.5G, 1.8T or 512 in bytes (K, M, G, T, P in either case are powers of
// 1024). An empty text is 0 without error; a text that does not parse is an error; a result
// that is not a number, negative, or at least 2^64 is an error too, since it has no byte count.
Result<std::uint64_t> parseSize(std::string_view text);

}  // namespace ostvane::system
