// API record bodies: encoding a 10,000-item update report beside a floor that appends the same
// keys and values unescaped to a reserved string, and decoding a 1,000-command check-in reply.
#include <benchmark/benchmark.h>

#include <string>

#include "client/records.hpp"
#include "support/sample_records.hpp"

namespace {

using namespace ostvane;

// Builds its inputs before the timed loops, so the figures cover encoding or decoding and the
// release of the results. makeReport feeds both encoding benchmarks the same 10,000 items; the
// floor writes the fields by hand with appendPair and therefore has to follow any change in the
// encoded fields. The decoding benchmark gets its text from makeCommandsBody instead and does not
// depend on the report.
client::UpdateReport makeReport(int items) {
  client::UpdateReport report;
  report.CommandID = "5f0c2a8e-command";
  report.Timestamp = Time::fromUnix(1772364605, 123456789, 3600);
  report.Updates = testing::numberedUpdates(items);
  return report;
}

void BM_EncodeUpdateReport(benchmark::State& state) {
  const client::UpdateReport report = makeReport(10'000);
  for (auto _ : state) {
    auto body = client::encode(report);
    benchmark::DoNotOptimize(body);
  }
}
BENCHMARK(BM_EncodeUpdateReport)->Unit(benchmark::kMillisecond);

// The least any encoder must do: the same keys and values, no escaping, no number formatting
// beyond std::to_chars-like decimal integers.
void appendPair(std::string& out, std::string_view key, std::string_view value) {
  out += '"';
  out += key;
  out += "\":\"";
  out += value;
  // Each pair ends in a comma, even the last of an object; the caller overwrites that one with the
  // closing bracket.
  out += "\",";
}

void BM_EncodeFloor(benchmark::State& state) {
  const client::UpdateReport report = makeReport(10'000);
  // Formatted once outside the loop, so the floor pays for copying the timestamp but not for
  // formatting it.
  const std::string timestamp = report.Timestamp.formatRFC3339Nano();
  for (auto _ : state) {
    std::string out;
    // 4 << 20 is 4,194,304 bytes, about 419 for each of the 10,000 items, which keeps regrowth of
    // the string out of the floor while the items stay below that.
    out.reserve(4 << 20);
    out += "{";
    appendPair(out, "command_id", report.CommandID);
    appendPair(out, "timestamp", timestamp);
    out += "\"updates\":[";
    for (const client::UpdateReportItem& item : *report.Updates) {
      out += '{';
      appendPair(out, "package_type", item.PackageType);
      appendPair(out, "package_name", item.PackageName);
      appendPair(out, "package_description", item.PackageDescription);
      appendPair(out, "current_version", item.CurrentVersion);
      appendPair(out, "available_version", item.AvailableVersion);
      appendPair(out, "severity", item.Severity);
      out += "\"cve_list\":[\"";
      // Takes the first id without a check, so numberedUpdates has to give every item a non-empty
      // CVE list.
      out += item.CVEList->front();
      out += "\"],";
      appendPair(out, "kb_id", item.KBID);
      appendPair(out, "repository_source", item.RepositorySource);
      out += "\"size_bytes\":";
      out += std::to_string(item.SizeBytes);
      out += ",\"metadata\":{";
      appendPair(out, "architecture", "amd64");
      appendPair(out, "section", "libs");
      // Turns the comma after the section pair into the brace that closes metadata; the next line
      // closes the item.
      out.back() = '}';
      out += "},";
    }
    // The last item's comma becomes the end of the array. With no items this would overwrite the
    // opening bracket, so the report must not be empty.
    out.back() = ']';
    out += '}';
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_EncodeFloor)->Unit(benchmark::kMillisecond);

std::string makeCommandsBody(int commands) {
  std::string body = R"({"commands":[)";
  for (int i = 0; i < commands; ++i) {
    // The comma goes before every command but the first, so the array has no trailing one.
    if (i > 0) body += ',';
    body += R"({"id":"cmd-)" + std::to_string(i) +
            R"(","type":"install_updates","params":{"package_type":"apt","package_name":"nginx","duration_minutes":10}})";
  }
  body += R"(],"rapid_polling":{"enabled":true,"until":"2026-03-01T12:40:05+01:00"}})";
  return body;
}

void BM_DecodeCommandsResponse(benchmark::State& state) {
  const std::string body = makeCommandsBody(1'000);
  for (auto _ : state) {
    auto reply = client::decode<client::CommandsResponse>(body);
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_DecodeCommandsResponse)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
