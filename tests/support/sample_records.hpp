#pragma once
// The sample records the tests and the benchmarks share: one update with every field set (texts
// that need escaping, a CVE list, metadata of texts and a number), a long list of plain ones, and
// one host's inventory.
// Header-only, so that the benchmarks use them without the test support library.

#include <map>
#include <string>
#include <vector>

#include "client/records.hpp"
#include "system/info.hpp"

namespace ostvane::testing {

inline client::UpdateReportItem sampleUpdate() {
  client::UpdateReportItem item;
  item.PackageType = "apt";
  item.PackageName = "nginx";
  item.PackageDescription = "fast <web> server & proxy";
  item.CurrentVersion = "1.22.1-9";
  item.AvailableVersion = "1.22.1-9+deb12u1";
  item.Severity = "important";
  item.CVEList = std::vector<std::string>{"CVE-2024-1", "CVE-2024-2"};
  item.RepositorySource = "bookworm-security";
  item.SizeBytes = 640000;
  item.Metadata = std::map<std::string, json::Any>{{"section", "httpd"}, {"architecture", "amd64"},
                                                   {"priority", 2.5}};
  return item;
}

// A long list for the benchmarks: security updates of numbered library packages.
inline std::vector<client::UpdateReportItem> numberedUpdates(int count) {
  std::vector<client::UpdateReportItem> updates;
  updates.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    client::UpdateReportItem item;
    item.PackageType = "apt";
    item.PackageName = "libpackage" + std::to_string(i);
    item.PackageDescription = "Update available from bookworm-security";
    item.CurrentVersion = "1.2." + std::to_string(i) + "-1";
    item.AvailableVersion = "1.2." + std::to_string(i) + "-2+deb12u1";
    item.Severity = "important";
    item.CVEList = std::vector<std::string>{"CVE-2024-" + std::to_string(1000 + i)};
    item.RepositorySource = "bookworm-security";
    item.SizeBytes = 100000 + i;
    item.Metadata = std::map<std::string, json::Any>{{"architecture", "amd64"}, {"section", "libs"}};
    updates.push_back(std::move(item));
  }
  return updates;
}

// Two disks, documentation addresses and a fixed collection time.
inline system::SystemInfo sampleInventory() {
  system::SystemInfo info;
  info.Hostname = "web-01";
  info.OSType = "linux";
  info.OSVersion = "Debian GNU/Linux 12 (bookworm)";
  info.OSArchitecture = "amd64";
  info.AgentVersion = "0.1.16";
  info.IPAddress = "192.0.2.10";
  info.CPUInfo = {"Example CPU @ 3.00GHz", 8, 8};
  info.MemoryInfo = {17179869184, 12884901888, 4294967296, 25};
  info.DiskInfo = {{"/", 53687091200, 42949672960, 10737418240, 20, "/dev/sda1"},
                   {"/boot", 1073741824, 536870912, 536870912, 50, "/dev/sda2"}};
  info.RunningProcesses = 123;
  info.Uptime = "up 3 days";
  info.Metadata = {{"collected_at", "2026-05-28T20:00:00Z"}};
  return info;
}

}  // namespace ostvane::testing
