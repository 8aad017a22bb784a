// Every view and export of small fixture caches, compared byte for byte with the expected
// files beside them (colour sequences included). OSTVANE_UPDATE_GOLDEN=1 rewrites the expected
// files from the current output, for review in the diff.

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "cache/local_cache.hpp"
#include "display/details.hpp"
#include "display/export.hpp"
#include "display/scan_results.hpp"
#include "support/capture_file.hpp"
#include "support/fixtures.hpp"

namespace ostvane::display {
namespace {

const std::string kDir = testing::fixturePath("display/");
// The moment the views show as "Scan completed" and "Generated", and count ages from.
const Time kNow = Time::fromUnix(1741356309, 0);  // 2025-03-07 14:05:09 UTC

void expectGolden(const std::string& name, const std::string& actual) {
  const std::string path = kDir + name;
  if (const char* update = std::getenv("OSTVANE_UPDATE_GOLDEN"); update != nullptr && *update == '1') {
    std::ofstream(path, std::ios::binary) << actual;
  }
  EXPECT_EQ(actual, testing::readText(path)) << "golden file " << path;
}

cache::LocalCache fixture(const std::string& name) {
  auto parsed = cache::parseCache(testing::readFixture("display/" + name + "_cache.json"));
  EXPECT_TRUE(parsed) << name << ": " << (parsed ? "" : parsed.error().message());
  return parsed ? *parsed : cache::LocalCache{};
}

std::string printed(const std::function<Status(std::FILE*)>& print) {
  return testing::captureFile([&](std::FILE* out) { EXPECT_TRUE(print(out)); });
}

class Golden : public ::testing::TestWithParam<const char*> {};

TEST_P(Golden, ScanResults) {
  const auto c = fixture(GetParam());
  expectGolden(std::string(GetParam()) + ".scan.txt",
               printed([&](std::FILE* out) { return PrintScanResults(out, c.Updates, "", kNow); }));
}

TEST_P(Golden, DetailedUpdates) {
  const auto c = fixture(GetParam());
  expectGolden(std::string(GetParam()) + ".details.txt",
               printed([&](std::FILE* out) { return PrintDetailedUpdates(out, c.Updates, "", kNow); }));
}

TEST_P(Golden, Exports) {
  const auto c = fixture(GetParam());
  const std::string json = printed([&](std::FILE* out) { return PrintScanResults(out, c.Updates, "json", kNow); });
  const std::string csv = printed([&](std::FILE* out) { return PrintDetailedUpdates(out, c.Updates, "csv", kNow); });
  expectGolden(std::string(GetParam()) + ".export.json", json);
  expectGolden(std::string(GetParam()) + ".export.csv", csv);
  // Both views hand the same export over.
  EXPECT_EQ(json, printed([&](std::FILE* out) { return PrintDetailedUpdates(out, c.Updates, "JSON", kNow); }));
  EXPECT_EQ(csv, printed([&](std::FILE* out) { return PrintScanResults(out, c.Updates, "Csv", kNow); }));
}

INSTANTIATE_TEST_SUITE_P(Caches, Golden, ::testing::Values("empty", "dnf_only", "mixed", "apt_states"));

TEST(GoldenStatus, AgentStatusViews) {
  struct Case {
    const char* golden;
    const char* cache;
    const char* agentID;
    const char* server;
    const char* status;
  };
  const Case cases[] = {
      // Check-in never set, a scan 4 h 5 min ago with nine updates.
      {"status_scanned.txt", "mixed", "6f1c2d3e-4b5a-4c6d-8e7f-9a0b1c2d3e4f", "https://updates.example.test", "online"},
      // Nothing ever stored: Never twice and no count.
      {"status_never.txt", "", "00000000-0000-0000-0000-000000000000", "", "offline"},
  };
  for (const Case& c : cases) {
    const auto stored = *c.cache ? fixture(c.cache) : cache::LocalCache{};
    expectGolden(c.golden, testing::captureFile([&](std::FILE* out) {
                   PrintAgentStatus(out,
                                   {.agentID = c.agentID, .serverURL = c.server, .status = c.status,
                                    .lastCheckIn = stored.LastCheckIn, .lastScan = stored.LastScanTime,
                                    .updateCount = stored.UpdateCount},
                                   kNow);
                 }));
  }
  // A check-in and a scan of seconds, minutes and days ago.
  expectGolden("status_ages.txt", testing::captureFile([&](std::FILE* out) {
                 PrintAgentStatus(out,
                                 {.agentID = "id", .serverURL = "http://127.0.0.1:8080", .status = "high",
                                  .lastCheckIn = kNow.add(-42 * kSecond), .lastScan = kNow.add(-50 * kHour)},
                                 kNow);
               }));
  // With a reboot state: one line after the status.
  expectGolden("status_reboot.txt", testing::captureFile([&](std::FILE* out) {
                 PrintAgentStatus(out,
                                 {.agentID = "id", .serverURL = "http://127.0.0.1:8080", .status = "online",
                                  .lastCheckIn = kNow.add(-42 * kSecond), .lastScan = kNow.add(-50 * kHour),
                                  .reboot = RebootLine{"yes", {"libc6", "kernel 6.1.0-9-amd64 → 6.1.0-10-amd64"}}},
                                 kNow);
                 }));
  // A failing check-in: one line more, its error escaped like every field from outside.
  expectGolden("status_failing.txt", testing::captureFile([&](std::FILE* out) {
                 PrintAgentStatus(out,
                                 {.agentID = "id", .serverURL = "http://127.0.0.1:8080", .status = "failing",
                                  .lastCheckIn = kNow.add(-3 * kHour),
                                  .lastError = "Get \"http://127.0.0.1:8080/api\": connection refused\n\x1b[2J"},
                                 kNow);
               }));
}

}  // namespace
}  // namespace ostvane::display
