// The check-in figures from three stub programs.
#include "system/metrics.hpp"

#include <gtest/gtest.h>

#include "support/fixtures.hpp"
#include "support/stub_programs.hpp"

namespace ostvane::system {
namespace {

using testing::StubPrograms;

// Checks how the check-in figures are made from the outputs of cat, df and uptime. The tests
// register stub answers, call GetLightweightMetrics and compare sizes in GiB, percentages and the
// uptime text. One filesystem has to be picked from the df listing, so a table of listings covers
// that choice. A missing program leaves its figures at their defaults, and a result is still
// returned.
const std::string kDfArgs = "-h --output=target,size,used,avail,pcent,source";
// The first line of a df listing is dropped whatever it holds, so a listing without this heading
// would lose its first filesystem.
const std::string kHeading = "Mounted on Size Used Avail Use% Filesystem\n";

TEST(LightweightMetricsTest, MemoryRootFilesystemAndUptime) {
  StubPrograms host(StubPrograms::Path::only);
  host.answer("cat", "/proc/meminfo", testing::readFixture("system/meminfo.txt"));  // 16 GiB, 4 GiB available
  host.answer("df", kDfArgs, testing::readFixture("system/df.txt"));  // /dev and /run listed before /
  host.answer("uptime", "-p", "up 1 hour\n");
  auto metrics = GetLightweightMetrics();
  ASSERT_TRUE(metrics);
  EXPECT_EQ(metrics->CPUPercent, 0.0);
  EXPECT_EQ(metrics->MemoryTotalGB, 16.0);
  EXPECT_EQ(metrics->MemoryUsedGB, 12.0);
  EXPECT_EQ(metrics->MemoryPercent, 75.0);
  EXPECT_EQ(metrics->DiskTotalGB, 20.0);
  EXPECT_EQ(metrics->DiskUsedGB, 7.5);
  EXPECT_EQ(metrics->DiskPercent, 39.0);
  EXPECT_EQ(metrics->Uptime, "up 1 hour");
  EXPECT_EQ(host.calls("cat"), (testing::Calls{{"/proc/meminfo"}}));
  EXPECT_EQ(host.calls("df"), (testing::Calls{{"-h", "--output=target,size,used,avail,pcent,source"}}));
  EXPECT_EQ(host.calls("uptime"), (testing::Calls{{"-p"}}));
}

TEST(LightweightMetricsTest, ChoiceOfFilesystem) {
  struct Case {
    const char* name;
    std::string df;
    double totalGB, usedGB, percent;
  };
  // An entry mounted at / or C: is preferred even when it is listed later, so C: beats the earlier
  // /data; without one, the first entry is taken.
  const Case cases[] = {
      {"FirstEntryWithoutRoot", kHeading + "/data 10G 2G 8G 20% /dev/vdb\n/boot 1G 1G 0 100% /dev/vda1\n", 10, 2, 20},
      {"SystemDrive", kHeading + "/data 10G 2G 8G 20% /dev/vdb\nC: 100G 50G 50G 50% C:\\\n", 100, 50, 50},
      {"FirstOfTwoRoots", kHeading + "/ 4G 1G 3G 25% overlay\n/ 8G 8G 0 100% /dev/sda1\n", 4, 1, 25},
      // A terabyte filesystem has its size (1.8 TiB = 1843.2 GiB).
      {"TerabyteRoot", kHeading + "/ 1.8T 0.9T 0.9T 50% /dev/nvme0n1p2\n",
       static_cast<double>(static_cast<std::uint64_t>(1.8 * 1099511627776.0)) / 1073741824.0,
       static_cast<double>(static_cast<std::uint64_t>(0.9 * 1099511627776.0)) / 1073741824.0, 50},
      {"NoEntries", kHeading, 0, 0, 0},
  };
  for (const Case& c : cases) {
    StubPrograms host(StubPrograms::Path::only);
    host.answer("df", kDfArgs, c.df);
    auto metrics = GetLightweightMetrics();
    ASSERT_TRUE(metrics);
    // Sizes are cut to whole bytes before the division: 1.8T is 1979120929996 bytes, not
    // 1979120929996.8. The expected value goes through the same cast, so the doubles match
    // exactly.
    EXPECT_EQ(metrics->DiskTotalGB, c.totalGB) << c.name;
    EXPECT_EQ(metrics->DiskUsedGB, c.usedGB) << c.name;
    EXPECT_EQ(metrics->DiskPercent, c.percent) << c.name;
  }
}

TEST(LightweightMetricsTest, NothingReadableGivesZerosAndUnknownUptime) {
  StubPrograms host(StubPrograms::Path::only);
  auto metrics = GetLightweightMetrics();
  ASSERT_TRUE(metrics);
  EXPECT_EQ(metrics->MemoryTotalGB, 0.0);
  EXPECT_EQ(metrics->MemoryUsedGB, 0.0);
  // With a total of 0 the percentage must be 0 too; 0.0 / 0.0 would give NaN, which equals
  // nothing.
  EXPECT_EQ(metrics->MemoryPercent, 0.0);
  EXPECT_EQ(metrics->DiskTotalGB, 0.0);
  EXPECT_EQ(metrics->DiskPercent, 0.0);
  EXPECT_EQ(metrics->Uptime, "Unknown");
}

}  // namespace
}  // namespace ostvane::system
