// The scan view and the CSV and JSON exports of 1,000 updates, beside a floor that appends the
// same field values to a reserved string: what it costs to add colours, layout and escaping.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "display/export.hpp"
#include "display/scan_results.hpp"

namespace {

using ostvane::client::UpdateReportItem;

std::vector<UpdateReportItem> makeUpdates(std::size_t count) {
  const char* types[] = {"apt", "dnf", "docker_image"};
  const char* severities[] = {"critical", "important", "moderate", "low", ""};
  std::vector<UpdateReportItem> updates;
  updates.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    UpdateReportItem u;
    u.PackageType = types[i % 3];
    u.PackageName = "package-" + std::to_string(i);
    u.PackageDescription = "A library for doing things, with a description long enough to be cut short";
    u.CurrentVersion = "1.2." + std::to_string(i);
    u.AvailableVersion = "1.3." + std::to_string(i) + "-1";
    u.Severity = severities[i % 5];
    if (i % 4 == 0) u.CVEList = std::vector<std::string>{"CVE-2024-" + std::to_string(i), "CVE-2025-1"};
    u.RepositorySource = "bookworm-security";
    u.SizeBytes = static_cast<std::int64_t>(i) * 4096;
    updates.push_back(std::move(u));
  }
  return updates;
}

const std::vector<UpdateReportItem>& updates() {
  static const auto list = makeUpdates(1000);
  return list;
}

void BM_ScanResultsView(benchmark::State& state) {
  const ostvane::Time now = ostvane::Time::fromUnix(1741356309, 0);
  for (auto _ : state) benchmark::DoNotOptimize(ostvane::display::formatScanResults(updates(), now));
}
BENCHMARK(BM_ScanResultsView);

void BM_CSVExport(benchmark::State& state) {
  const ostvane::cache::UpdateList list = updates();
  for (auto _ : state) benchmark::DoNotOptimize(ostvane::display::formatCSVExport(list));
}
BENCHMARK(BM_CSVExport);

void BM_JSONExport(benchmark::State& state) {
  const ostvane::cache::UpdateList list = updates();
  for (auto _ : state) benchmark::DoNotOptimize(ostvane::display::formatJSONExport(list));
}
BENCHMARK(BM_JSONExport);

// The floor: the same field values and label texts appended one after the other to a reserved
// string, with no layout decisions, truncation or escaping.
void BM_FloorAppendFields(benchmark::State& state) {
  for (auto _ : state) {
    std::string out;
    out.reserve(256 * updates().size());
    for (const auto& u : updates()) {
      out += "🔴 ";
      out += u.PackageName;
      out += "\n  Version: ";
      out += u.CurrentVersion;
      out += "→";
      out += u.AvailableVersion;
      out += "\n  Severity: ";
      out += u.Severity;
      out += "\n  Description: ";
      out += u.PackageDescription;
      if (u.CVEList) {
        out += "\n  CVEs: ";
        for (const auto& id : *u.CVEList) out += id;
      }
      out += "\n  Source: ";
      out += u.RepositorySource;
      out += "\n  Size: ";
      out += std::to_string(u.SizeBytes);
      out += "\n\n";
    }
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_FloorAppendFields);

}  // namespace

BENCHMARK_MAIN();
