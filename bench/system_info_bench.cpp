// The hourly inventory body beside a floor that appends the same keys and values, unescaped,
// field by field, to a reserved string.
#include <benchmark/benchmark.h>

#include <charconv>
#include <string>

#include "agent/system_info_report.hpp"
#include "client/records.hpp"
#include "support/sample_records.hpp"

namespace {

using namespace ostvane;

// The report is built before the loop, so only encode is timed.
void BM_EncodeSystemInfoReport(benchmark::State& state) {
  const client::SystemInfoReport report =
      agent::buildSystemInfoReport(testing::sampleInventory(), Time::fromUnix(1772362805, 0, 3600));
  // DoNotOptimize counts the result as used, so the compiler cannot drop the encode call.
  for (auto _ : state) benchmark::DoNotOptimize(client::encode(report));
}
BENCHMARK(BM_EncodeSystemInfoReport);

// Each field ends with a comma, which the caller must replace after the last one.
void append(std::string& out, std::string_view key, std::string_view value) {
  out += '"';
  out += key;
  out += "\":\"";
  out += value;
  out += "\",";
}

void append(std::string& out, std::string_view key, std::uint64_t value) {
  out += '"';
  out += key;
  out += "\":";
  // The largest 64-bit value has 20 digits, so to_chars always has room and its error code needs
  // no check.
  char digits[24];
  // ptr is one past the last digit: the value 8 under cpu_cores gives "cpu_cores":8 and then the
  // comma.
  out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
  out += ',';
}

void BM_EncodeSystemInfoFloor(benchmark::State& state) {
  const client::SystemInfoReport report =
      agent::buildSystemInfoReport(testing::sampleInventory(), Time::fromUnix(1772362805, 0, 3600));
  // Formatted once outside the loop, so the floor pays only for copying the finished text.
  const std::string timestamp = report.Timestamp.formatRFC3339Nano();
  for (auto _ : state) {
    std::string out;
    out.reserve(1024);
    out += '{';
    append(out, "timestamp", timestamp);
    append(out, "cpu_model", report.CPUModel);
    append(out, "cpu_cores", static_cast<std::uint64_t>(report.CPUCores));
    append(out, "cpu_threads", static_cast<std::uint64_t>(report.CPUThreads));
    append(out, "memory_total", report.MemoryTotal);
    append(out, "disk_total", report.DiskTotal);
    append(out, "disk_used", report.DiskUsed);
    append(out, "ip_address", report.IPAddress);
    append(out, "processes", static_cast<std::uint64_t>(report.Processes));
    append(out, "uptime", report.Uptime);
    out += "\"metadata\":{";
    for (const auto& [key, value] : *report.Metadata) append(out, key, value.asString());
    // The last entry left a trailing comma, which becomes the brace closing metadata; this relies
    // on at least one entry.
    out.back() = '}';
    out += '}';
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_EncodeSystemInfoFloor);

}  // namespace

BENCHMARK_MAIN();
