/*
 * Gathers memory, disk and uptime one after another through the inventory's getters, and scales
 * byte counts to units of 1024^3. A getter that fails hands back its fallback, so the figures stay
 * at 0 without an error path here.
 */
#include "system/metrics.hpp"

#include <algorithm>

#include "system/info.hpp"

namespace ostvane::system {
namespace {

constexpr double kBytesPerGB = 1073741824.0;  // 1024^3, not 10^9

double gigabytes(std::uint64_t bytes) { return static_cast<double>(bytes) / kBytesPerGB; }

}  // namespace

Result<LightweightMetrics> GetLightweightMetrics(std::chrono::seconds limit) {
  LightweightMetrics metrics;

  const MemoryInfo memory = getMemoryInfo(limit);
  metrics.MemoryPercent = memory.UsedPercent;
  metrics.MemoryUsedGB = gigabytes(memory.Used);
  metrics.MemoryTotalGB = gigabytes(memory.Total);

  // The root filesystem (or the system drive), else whatever df lists first.
  const std::vector<DiskInfo> disks = getDiskInfo(limit);
  auto chosen = std::ranges::find_if(disks, [](const DiskInfo& disk) {
    return disk.Mountpoint == "/" || disk.Mountpoint == "C:";
  });
  // With no disks, begin() equals end(), so the check below is still needed before the iterator is
  // read.
  if (chosen == disks.end()) chosen = disks.begin();
  if (chosen != disks.end()) {
    metrics.DiskUsedGB = gigabytes(chosen->Used);
    metrics.DiskTotalGB = gigabytes(chosen->Total);
    metrics.DiskPercent = chosen->UsedPercent;
  }

  metrics.Uptime = getUptime(limit);
  return metrics;
}

}  // namespace ostvane::system

