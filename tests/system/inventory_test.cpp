// The host inventory through real child processes: stub programs on PATH print fixture output.
#include <gtest/gtest.h>

#include "platform/host_os.hpp"
#include "platform/time.hpp"
#include "support/fixtures.hpp"
#include "support/stub_programs.hpp"
#include "system/info.hpp"

namespace ostvane::system {
namespace {

using testing::StubPrograms;

// Runs the inventory gatherers against stub programs and checks how printed text becomes facts. A
// test builds a host whose PATH holds only its stubs, registers answers for exact argument lists,
// then calls the gatherer and compares the result, in places also the recorded calls. Answers must
// be in place before the gatherer runs, and the host must stay in scope during the call. The whole
// inventory comes first, then single gatherers with their fallbacks.
constexpr std::uint64_t GiB = 1024ull * 1024 * 1024;
// The same df arguments in two forms: joined by blanks to register an answer, split into words to
// compare with recorded calls. A change to one must be made in the other.
const std::string kDfArgs = "-h --output=target,size,used,avail,pcent,source";
const std::vector<std::string> kDfArgv = {"-h", "--output=target,size,used,avail,pcent,source"};

// A host where every program answers.
void stubFullHost(StubPrograms& host) {
  // The blanks and line break around the name must be trimmed for the test to get
  // web-1.example.org, and of the two addresses on the next line only the first counts.
  host.answer("hostname", "", "  web-1.example.org\n");
  host.answer("hostname", "-I", "10.0.0.5 172.17.0.1 \n");
  host.answer("cat", "/etc/os-release", testing::readFixture("system/os-release-debian.txt"));
  host.answer("cat", "/proc/cpuinfo", testing::readFixture("system/cpuinfo.txt"));
  host.answer("cat", "/proc/meminfo", testing::readFixture("system/meminfo.txt"));
  host.answer("df", kDfArgs, testing::readFixture("system/df.txt"));
  host.answer("ps", "-e", testing::readFixture("system/ps.txt"));
  host.answer("uptime", "-p", "up 3 days, 4 hours, 12 minutes\n");
}

TEST(GetSystemInfoTest, GathersEveryFact) {
  StubPrograms host(StubPrograms::Path::only);
  stubFullHost(host);
  // The inventory reads the clock it is handed, never the host's.
  const Time collected = Time::fromUnix(1'780'000'000, 500'000'000, 3600);
  auto info = GetSystemInfo("0.1.16", [&] { return collected; });
  ASSERT_TRUE(info);
  EXPECT_EQ(info->Hostname, "web-1.example.org");
  EXPECT_EQ(info->OSType, host::kOSType);
  EXPECT_EQ(info->OSArchitecture, host::kArchitecture);
  EXPECT_EQ(info->OSVersion, "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(info->AgentVersion, "0.1.16");
  EXPECT_EQ(info->IPAddress, "10.0.0.5");
  EXPECT_EQ(info->CPUInfo.ModelName, "AMD EPYC 7B13 64-Core Processor");
  EXPECT_EQ(info->CPUInfo.Cores, 2);
  EXPECT_EQ(info->CPUInfo.Threads, 2);
  // The fixture lists 16777216 kB in total and 4194304 kB available. Used is the difference, 12
  // GiB, and 12 / 16 * 100 is exactly 75, so the doubles can be compared without a tolerance.
  EXPECT_EQ(info->MemoryInfo.Total, 16 * GiB);
  EXPECT_EQ(info->MemoryInfo.Available, 4 * GiB);
  EXPECT_EQ(info->MemoryInfo.Used, 12 * GiB);
  EXPECT_EQ(info->MemoryInfo.UsedPercent, 75.0);
  ASSERT_EQ(info->DiskInfo.size(), 4u);
  EXPECT_EQ(info->DiskInfo[0].Mountpoint, "/dev");
  EXPECT_EQ(info->DiskInfo[2].Total, 20 * GiB);
  EXPECT_EQ(info->RunningProcesses, 58);
  EXPECT_EQ(info->Uptime, "up 3 days, 4 hours, 12 minutes");
  ASSERT_EQ(info->Metadata.size(), 1u);
  // 1'780'000'000 is 20:26:40 UTC on that day; the offset of 3600 seconds moves it to
  // 21:26:40+01:00.
  EXPECT_EQ(info->Metadata.at("collected_at"), "2026-05-28T21:26:40+01:00");  // whole seconds, no fraction
  // Each program once, with its exact arguments; the route lookup and lsb_release are not needed.
  EXPECT_EQ(host.calls("hostname"), (testing::Calls{{}, {"-I"}}));
  EXPECT_EQ(host.calls("cat"), (testing::Calls{{"/etc/os-release"}, {"/proc/cpuinfo"}, {"/proc/meminfo"}}));
  EXPECT_EQ(host.calls("df"), (testing::Calls{kDfArgv}));
  EXPECT_EQ(host.calls("ps"), (testing::Calls{{"-e"}}));
  EXPECT_EQ(host.calls("uptime"), (testing::Calls{{"-p"}}));
  EXPECT_TRUE(host.calls("ip").empty());
  EXPECT_TRUE(host.calls("lsb_release").empty());
}

TEST(GetSystemInfoTest, EveryFallbackOnAHostWithoutPrograms) {
  StubPrograms host(StubPrograms::Path::only);  // nothing on PATH
  auto info = GetSystemInfo("0.1.16", Time::now);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->Hostname, "");
  EXPECT_EQ(info->IPAddress, "127.0.0.1");
  EXPECT_EQ(info->OSVersion, "Linux");
  EXPECT_EQ(info->CPUInfo.ModelName, "");
  EXPECT_EQ(info->CPUInfo.Cores, 0);
  EXPECT_EQ(info->MemoryInfo.Total, 0u);
  EXPECT_EQ(info->MemoryInfo.UsedPercent, 0.0);
  EXPECT_TRUE(info->DiskInfo.empty());
  EXPECT_EQ(info->RunningProcesses, 0);
  EXPECT_EQ(info->Uptime, "Unknown");
  EXPECT_TRUE(info->Metadata.contains("collected_at"));
}

TEST(GetSystemInfoTest, FailingProgramsCountAsMissing) {
  StubPrograms host(StubPrograms::Path::only);
  for (const auto& [program, args] : std::vector<std::pair<std::string, std::string>>{
           {"hostname", ""}, {"hostname", "-I"}, {"cat", "/etc/os-release"}, {"cat", "/proc/cpuinfo"},
           {"cat", "/proc/meminfo"}, {"df", kDfArgs}, {"ps", "-e"}, {"uptime", "-p"},
           {"ip", "route get 8.8.8.8"}, {"lsb_release", "-d -s"}}) {
    // This text would parse if it were read: one processor entry gives 1 core, and 8 kB gives 8192
    // bytes. The zeros below therefore show that a nonzero exit discards the output, not that
    // nothing in it could be parsed.
    host.answer(program, args, "printed before failing\nprocessor\t: 0\nMemTotal: 8 kB\n", 1);
  }
  auto info = GetSystemInfo("0.1.16", Time::now);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->Hostname, "");
  EXPECT_EQ(info->IPAddress, "127.0.0.1");
  EXPECT_EQ(info->OSVersion, "Linux");
  EXPECT_EQ(info->CPUInfo.Cores, 0);
  EXPECT_EQ(info->MemoryInfo.Total, 0u);
  EXPECT_TRUE(info->DiskInfo.empty());
  EXPECT_EQ(info->RunningProcesses, 0);
  EXPECT_EQ(info->Uptime, "Unknown");
}

TEST(DistroInfoTest, OSReleaseThenLsbReleaseThenLinux) {
  struct Case {
    const char* name;
    std::string osRelease;  // empty: cat fails
    std::string lsbRelease;  // empty: lsb_release missing
    const char* expected;
  };
  // Without a pretty name the text is built from parts: ID gets a capital at its start and after
  // the hyphen, and VERSION_ID follows a blank if present. ID="opensuse-leap" with
  // VERSION_ID="15.5" loses its quotes and becomes Opensuse-Leap 15.5.
  const Case cases[] = {
      {"IdAndVersion", testing::readFixture("system/os-release-rocky.txt"), "", "Rocky 9.3"},
      {"IdAlone", "ID=rocky\n", "", "Rocky"},
      {"HyphenatedId", "ID=\"opensuse-leap\"\nVERSION_ID=\"15.5\"\n", "", "Opensuse-Leap 15.5"},
      {"PrettyNameWins", testing::readFixture("system/os-release-debian.txt"), "Other\n", "Debian GNU/Linux 12 (bookworm)"},
      // A readable file naming nothing, or none at all, falls to lsb_release, trimmed.
      {"NothingNamed", "NAME=x\n", "  Ubuntu 22.04.4 LTS \n", "Ubuntu 22.04.4 LTS"},
      {"Unreadable", "", "Alpine Linux v3.19\n", "Alpine Linux v3.19"},
      {"NothingAtAll", "", "", "Linux"},
  };
  for (const Case& c : cases) {
    StubPrograms host(StubPrograms::Path::only);
    // An empty osRelease makes cat exit 1, while an empty lsbRelease registers nothing, so that
    // program is absent: two ways for a source to be lost.
    host.answer("cat", "/etc/os-release", c.osRelease, c.osRelease.empty() ? 1 : 0);
    if (!c.lsbRelease.empty()) host.answer("lsb_release", "-d -s", c.lsbRelease);
    EXPECT_EQ(getLinuxDistroInfo(), c.expected) << c.name;
  }
}

TEST(MacOSInfoTest, VersionFromSwVers) {
  {
    StubPrograms host(StubPrograms::Path::only);
    EXPECT_EQ(getMacOSInfo(), "macOS");
  }
  {
    StubPrograms host(StubPrograms::Path::only);
    host.answer("sw_vers", "-productVersion", "14.4.1\n");
    EXPECT_EQ(getMacOSInfo(), "macOS 14.4.1");
  }
  {
    StubPrograms host(StubPrograms::Path::only);
    // A plausible version with a failing status: the number must be dropped, leaving the bare name
    // as when sw_vers is missing.
    host.answer("sw_vers", "-productVersion", "14.4.1\n", 1);
    EXPECT_EQ(getMacOSInfo(), "macOS");
  }
}

TEST(IPAddressTest, HostnameListThenRouteThenLoopback) {
  {
    StubPrograms host(StubPrograms::Path::only);
    host.answer("hostname", "-I", " \t \n");  // only white space: the route decides
    host.answer("ip", "route get 8.8.8.8", "8.8.8.8 via 10.0.0.1 dev eth0 src 10.0.0.7 uid 0 \n    cache \n");
    EXPECT_EQ(getIPAddress(), "10.0.0.7");
    EXPECT_EQ(host.calls("hostname"), (testing::Calls{{"-I"}}));
    EXPECT_EQ(host.calls("ip"), (testing::Calls{{"route", "get", "8.8.8.8"}}));
  }
  {
    StubPrograms host(StubPrograms::Path::only);
    host.answer("hostname", "-I", "\n");
    host.answer("ip", "route get 8.8.8.8", "unreachable\n");
    EXPECT_EQ(getIPAddress(), "127.0.0.1");
  }
  {
    StubPrograms host(StubPrograms::Path::only);
    // A usable source address is printed here, but status 2 rules it out and loopback remains.
    host.answer("ip", "route get 8.8.8.8", "x src 192.168.1.9\n", 2);
    EXPECT_EQ(getIPAddress(), "127.0.0.1");
  }
}

TEST(DiskInfoTest, MissingOrFailingDfGivesNoFilesystems) {
  {
    StubPrograms host(StubPrograms::Path::only);
    EXPECT_TRUE(getDiskInfo().empty());
    EXPECT_TRUE(host.calls("df").empty());
  }
  {
    StubPrograms host(StubPrograms::Path::only);
    host.answer("df", kDfArgs, testing::readFixture("system/df.txt"), 1);  // df exits 1 when a mount is unreadable
    // The listing holds four filesystems, yet none of them is kept once df has failed.
    EXPECT_TRUE(getDiskInfo().empty());
  }
}

TEST(ProcessCountTest, WithAndWithoutTheFinalLineBreak) {
  std::string ps = testing::readFixture("system/ps.txt");
  {
    StubPrograms host(StubPrograms::Path::only);
    host.answer("ps", "-e", ps);
    EXPECT_EQ(getProcessCount(), 58);
  }
  // The count is the number of pieces between line feeds, less one. A heading and 57 processes
  // ending in a line feed make 59 pieces, so 58; without that last line feed there are 58 pieces,
  // so 57.
  ps.pop_back();
  {
    StubPrograms host(StubPrograms::Path::only);
    host.answer("ps", "-e", ps);
    EXPECT_EQ(getProcessCount(), 57);
  }
}

TEST(UptimeTest, TrimmedTextOrUnknown) {
  StubPrograms host(StubPrograms::Path::only);
  // Only the outer white space goes; the blanks inside the text stay.
  host.answer("uptime", "-p", "\n  up 2 hours, 5 minutes  \n");
  EXPECT_EQ(getUptime(), "up 2 hours, 5 minutes");
}

}  // namespace
}  // namespace ostvane::system
