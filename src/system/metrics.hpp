#pragma once
// The few live figures sent with every check-in: three child processes instead of the whole
// inventory.

#include <string>

#include "platform/error.hpp"
#include "system/info.hpp"

namespace ostvane::system {

struct LightweightMetrics {
  double CPUPercent = 0;  // not measured: always 0
  double MemoryPercent = 0;
  double MemoryUsedGB = 0;  // units of 1024^3 bytes
  double MemoryTotalGB = 0;
  double DiskUsedGB = 0;  // of "/" (or "C:"), else of df's first entry
  double DiskTotalGB = 0;
  double DiskPercent = 0;
  std::string Uptime;  // "Unknown" when the uptime program fails
};

// Each program within limit; one that fails or outlives it leaves its figures at 0 (the uptime
// "Unknown"). The error is always absent.
Result<LightweightMetrics> GetLightweightMetrics(std::chrono::seconds limit = kProgramTimeLimit);

}  // namespace ostvane::system
