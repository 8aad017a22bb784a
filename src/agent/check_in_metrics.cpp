/*
 * Copies one set of host figures field by field into a new record, so a figure added to both
 * structs stays unset in the record until it is copied here too.
 */
#include "agent/check_in_metrics.hpp"

#include "agent/version.hpp"

namespace ostvane::agent {

client::SystemMetrics toSystemMetrics(const system::LightweightMetrics& metrics) {
  client::SystemMetrics record;
  record.CPUPercent = metrics.CPUPercent;
  record.MemoryPercent = metrics.MemoryPercent;
  record.MemoryUsedGB = metrics.MemoryUsedGB;
  record.MemoryTotalGB = metrics.MemoryTotalGB;
  record.DiskUsedGB = metrics.DiskUsedGB;
  record.DiskTotalGB = metrics.DiskTotalGB;
  record.DiskPercent = metrics.DiskPercent;
  record.Uptime = metrics.Uptime;
  record.Version = agentVersion;
  return record;
}

}  // namespace ostvane::agent
