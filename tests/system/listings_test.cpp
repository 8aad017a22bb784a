// Readers of the host programs' outputs, as tables of listings.
#include "system/listings.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "support/fixtures.hpp"

namespace ostvane::system {
namespace {

constexpr std::uint64_t KiB = 1024;
constexpr std::uint64_t MiB = KiB * 1024;
constexpr std::uint64_t GiB = MiB * 1024;
constexpr std::uint64_t TiB = GiB * 1024;
constexpr std::uint64_t PiB = TiB * 1024;

struct SizeCase {
  const char* text;
  std::uint64_t bytes;
  bool parses;
};

TEST(ParseSizeTest, Table) {
  const SizeCase cases[] = {
      {"20G", 20 * GiB, true},
      {"7.5G", static_cast<std::uint64_t>(7.5 * 1073741824.0), true},
      {"12g", 12 * GiB, true},
      {"1.2M", static_cast<std::uint64_t>(1.2 * 1048576.0), true},
      {"1.5K", 1536, true},
      {"4k", 4 * KiB, true},
      {"512", 512, true},
      {"0", 0, true},
      {"", 0, true},
      {"  5M\t", 5 * MiB, true},
      // Terabyte and petabyte filesystems have sizes too.
      {"1.8T", static_cast<std::uint64_t>(1.8 * 1099511627776.0), true},
      {"2t", 2 * TiB, true},
      {"1P", PiB, true},
      {"3.5p", static_cast<std::uint64_t>(3.5 * 1125899906842624.0), true},
      // Not sizes: a decimal comma, another suffix, a bare suffix, no digits.
      {"1,8T", 0, false},
      {"16E", 0, false},
      {"G", 0, false},
      {"-", 0, false},
      // No byte count: negative, not a number, infinite, or past the unsigned range.
      {"-5G", 0, false},
      {"NaN", 0, false},
      {"inf", 0, false},
      {"1e30", 0, false},
      {"16384P", 0, false},
      {"18446744073709551616", 0, false},
      // The largest double below 2^64 still converts.
      {"18446744073709549568", 18446744073709549568u, true},
  };
  for (const SizeCase& c : cases) {
    auto size = parseSize(c.text);
    EXPECT_EQ(size.has_value(), c.parses) << '"' << c.text << '"';
    if (size) {
      EXPECT_EQ(*size, c.bytes) << '"' << c.text << '"';
    }
  }
}

TEST(ParseDiskFreeTest, EveryListedFilesystemInOrder) {
  const auto disks = parseDiskFree(testing::readFixture("system/df.txt"));
  ASSERT_EQ(disks.size(), 4u);
  EXPECT_EQ(disks[0].Mountpoint, "/dev");
  EXPECT_EQ(disks[0].Filesystem, "udev");
  EXPECT_EQ(disks[0].Used, 0u);
  EXPECT_EQ(disks[1].Used, static_cast<std::uint64_t>(1.2 * 1048576.0));
  const DiskInfo& root = disks[2];
  EXPECT_EQ(root.Mountpoint, "/");
  EXPECT_EQ(root.Total, 20 * GiB);
  EXPECT_EQ(root.Used, static_cast<std::uint64_t>(7.5 * 1073741824.0));
  EXPECT_EQ(root.Available, 12 * GiB);
  EXPECT_EQ(root.UsedPercent, 39.0);
  EXPECT_EQ(root.Filesystem, "/dev/sda1");
  EXPECT_EQ(disks[3].Total, static_cast<std::uint64_t>(1.8 * 1099511627776.0));
  EXPECT_EQ(disks[3].Available, static_cast<std::uint64_t>(0.9 * 1099511627776.0));
}

TEST(ParseDiskFreeTest, SkipsHeadingShortAndBlankLines) {
  const auto disks = parseDiskFree(
      "/boot 1G 100M 900M 10% /dev/sda2\n"  // the first line is the heading, whatever it holds
      "\n"
      "   \t\n"
      "/short 1G 100M 900M 10%\n"
      "/mnt/a\\040b 2G 1,5G x -% /dev/sdc1 extra words\n"
      "/tmp 64M 0 64M 0% tmpfs");
  ASSERT_EQ(disks.size(), 2u);
  // Sizes and a percentage that do not parse are 0; only the first six words count.
  EXPECT_EQ(disks[0].Mountpoint, "/mnt/a\\040b");
  EXPECT_EQ(disks[0].Total, 2 * GiB);
  EXPECT_EQ(disks[0].Used, 0u);
  EXPECT_EQ(disks[0].Available, 0u);
  EXPECT_EQ(disks[0].UsedPercent, 0.0);
  EXPECT_EQ(disks[0].Filesystem, "/dev/sdc1");
  EXPECT_EQ(disks[1].Mountpoint, "/tmp");
  EXPECT_EQ(disks[1].Total, 64 * MiB);
  EXPECT_TRUE(parseDiskFree("").empty());
  EXPECT_TRUE(parseDiskFree("Mounted on Size Used Avail Use% Filesystem\n").empty());
}

TEST(ParseDiskFreeTest, PercentLosesOneSign) {
  const auto disks = parseDiskFree("heading\n/ 1G 1G 0 100% a\n/x 1G 0 1G 12.5%% b\n/y 1G 0 1G 7 c\n");
  ASSERT_EQ(disks.size(), 3u);
  EXPECT_EQ(disks[0].UsedPercent, 100.0);
  EXPECT_EQ(disks[1].UsedPercent, 0.0);
  EXPECT_EQ(disks[2].UsedPercent, 7.0);
}

TEST(ParseMemInfoTest, TotalAvailableAndUse) {
  const MemoryInfo memory = parseMemInfo(testing::readFixture("system/meminfo.txt"));
  EXPECT_EQ(memory.Total, 16777216ull * 1024);
  EXPECT_EQ(memory.Available, 4194304ull * 1024);
  EXPECT_EQ(memory.Used, (16777216ull - 4194304ull) * 1024);
  EXPECT_EQ(memory.UsedPercent, static_cast<double>(memory.Used) / static_cast<double>(memory.Total) * 100);
  EXPECT_EQ(memory.UsedPercent, 75.0);
}

TEST(ParseMemInfoTest, Table) {
  struct Case {
    const char* meminfo;
    std::uint64_t total, available, used;
    double percent;
  };
  const Case cases[] = {
      // Without MemAvailable all memory counts as used.
      {"MemTotal: 1000 kB\nMemFree: 10 kB\n", 1024000, 0, 1024000, 100},
      // More available than installed: nothing is used rather than a wrapped-around figure.
      {"MemTotal: 1000 kB\nMemAvailable: 2000 kB\n", 1024000, 2048000, 0, 0},
      // Values that do not parse leave the field alone; a later good line still counts.
      {"MemTotal: -5 kB\nMemTotal: 1,0 kB\nMemTotal: 800 kB\nMemAvailable: 0x10 kB\n", 819200, 0, 819200, 100},
      // Only the exact first word counts; short lines are skipped.
      {"memtotal: 5 kB\nMemTotal:\nMemTotal 9 kB\nMemAvailable: 1 kB\n", 0, 1024, 0, 0},
      {"", 0, 0, 0, 0},
      {"  MemTotal:\t 2048   kB  \r\nMemAvailable: 512\r\n", 2097152, 524288, 1572864, 75},
  };
  for (const Case& c : cases) {
    const MemoryInfo memory = parseMemInfo(c.meminfo);
    EXPECT_EQ(memory.Total, c.total) << c.meminfo;
    EXPECT_EQ(memory.Available, c.available) << c.meminfo;
    EXPECT_EQ(memory.Used, c.used) << c.meminfo;
    EXPECT_EQ(memory.UsedPercent, c.percent) << c.meminfo;
  }
}

TEST(ParseCPUInfoTest, LastModelAndProcessorCount) {
  const CPUInfo cpu = parseCPUInfo(testing::readFixture("system/cpuinfo.txt"));
  EXPECT_EQ(cpu.ModelName, "AMD EPYC 7B13 64-Core Processor");
  EXPECT_EQ(cpu.Cores, 2);
  EXPECT_EQ(cpu.Threads, 2);
}

TEST(ParseCPUInfoTest, Table) {
  struct Case {
    const char* cpuinfo;
    const char* model;
    std::int64_t count;
  };
  const Case cases[] = {
      // Without the exact "model name\t: " prefix the whole line is the model.
      {"processor : 0\nmodel name : Odd Format\n", "model name : Odd Format", 1},
      {"processor\t: 0\nProcessor\t: ARMv7\nprocessor\t: 1\nBogoMIPS\t: 50\n", "", 2},
      {"model name\t: \n", "", 0},
      {"", "", 0},
  };
  for (const Case& c : cases) {
    const CPUInfo cpu = parseCPUInfo(c.cpuinfo);
    EXPECT_EQ(cpu.ModelName, c.model) << c.cpuinfo;
    EXPECT_EQ(cpu.Cores, c.count) << c.cpuinfo;
    EXPECT_EQ(cpu.Threads, c.count) << c.cpuinfo;
  }
}

TEST(CountProcessesTest, PiecesBetweenLineFeedsMinusOne) {
  std::string ps = testing::readFixture("system/ps.txt");  // a heading and 57 processes, ending with a line break
  EXPECT_EQ(countProcesses(ps), 58);
  ps.pop_back();
  EXPECT_EQ(countProcesses(ps), 57);
  EXPECT_EQ(countProcesses(""), 0);
}

TEST(AddressTest, FirstWordOfHostnameList) {
  EXPECT_EQ(firstAddress("10.0.0.5 172.17.0.1 fd00::5 \n"), "10.0.0.5");
  EXPECT_EQ(firstAddress(" \t\n \n"), std::nullopt);
  EXPECT_EQ(firstAddress(""), std::nullopt);
}

TEST(AddressTest, SourceOfTheRoute) {
  EXPECT_EQ(routeSource("8.8.8.8 via 10.0.0.1 dev eth0 src 10.0.0.5 uid 0 \n    cache \n"), "10.0.0.5");
  EXPECT_EQ(routeSource("first line\nlocal 1.2.3.4 dev lo table local src 127.0.0.1\n"), "127.0.0.1");
  // "src" must be a word of its own with a word after it.
  EXPECT_EQ(routeSource("8.8.8.8 dev eth0 srcx 1.1.1.1\n8.8.8.8 dev eth0 src\n"), std::nullopt);
  EXPECT_EQ(routeSource("unreachable\n"), std::nullopt);
}

}  // namespace
}  // namespace ostvane::system
