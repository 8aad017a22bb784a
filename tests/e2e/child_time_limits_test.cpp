// The built agent's check-in loop with a df that never ends (a dead network mount): each run of
// it is ended at the configured limit, the check-in goes out without the disk figures, the
// cycles go on, and no df is left running. And a scan whose listing never ends (an unreachable
// mirror) fails at the configured limit, cycle after cycle.

#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "e2e/faults_fixture.hpp"
#include "support/json_value.hpp"
#include "support/process_state.hpp"
#include "support/stub_programs.hpp"
#include "support/temp_dir.hpp"

namespace ostvane::testing::faults {
namespace {

using namespace std::chrono_literals;

bool running(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return false;
  return line[line.rfind(')') + 2] != 'Z';
}

TEST(ChildTimeLimits, CheckInsGoOnWithoutTheFiguresOfAProgramThatNeverEnds) {
  ManagementServer server;
  server.reply("GET", kCommandsPath, CannedReply(200, R"({"commands":[]})"));
  StubPrograms stubs;
  TempDir dir;
  const std::string record = dir.file("df-pids");
  // Its sleep a real one: the agent's instant sleeps reach its children through the environment.
  stubs.addScript("df", "echo $$ >> '" + record + "'\nunset LD_PRELOAD\nexec /bin/sleep 1000");
  stubs.add("needrestart", "");  // the host's own takes seconds of its own

  NamespaceRun run = loopRun(registeredConfig(server.url(), "  \"host_program_timeout\": 1,\n"), 5500ms);
  auto result = runInNamespace(run);
  ASSERT_TRUE(result) << result.error().message();

  // The inventory's df and each check-in's took a second each: the first check-in after two, one
  // a second after that.
  const auto checkIns = server.requests(kCommandsPath);
  EXPECT_GE(checkIns.size(), 3u) << result->err.substr(0, 3000);
  EXPECT_LE(checkIns.size(), 5u) << result->err.substr(0, 3000);
  for (const auto& checkIn : checkIns) {
    const auto metrics = ostvane::testing::JsonValue::parse(checkIn.body);
    EXPECT_FALSE(metrics.contains("disk_total_gb")) << checkIn.body;
    EXPECT_FALSE(metrics.contains("disk_percent")) << checkIn.body;
    EXPECT_TRUE(metrics.contains("memory_total_gb")) << checkIn.body;
  }

  // Every df ended but the one the agent's own SIGKILL may have met running, which the test ends.
  std::vector<pid_t> pids = recordedPids(record);
  ASSERT_GE(pids.size(), checkIns.size() + 1);
  const pid_t last = pids.back();
  pids.pop_back();
  for (pid_t pid : pids) {
    if (!running(pid)) continue;
    ADD_FAILURE() << "df " << pid << " left running";
    ::kill(pid, SIGKILL);
  }
  if (running(last)) ::kill(last, SIGKILL);
}

TEST(ChildTimeLimits, AScanWhoseListingNeverEndsFailsAtTheLimit) {
  ManagementServer server;
  server.reply("GET", kCommandsPath, CannedReply(200, R"({"commands":[{"id":"scan-1","type":"scan_updates"}]})"));
  StubPrograms stubs;
  TempDir dir;
  const std::string record = dir.file("apt-pids");
  stubs.addScript("apt", "echo $$ >> '" + record + "'\nunset LD_PRELOAD\nexec /bin/sleep 1000");
  stubs.add("apt-get", "");
  stubs.add("dnf", "");
  stubs.add("needrestart", "");

  NamespaceRun run = loopRun(registeredConfig(server.url(), "  \"scan_timeout\": 1,\n"), 3500ms);
  auto result = runInNamespace(run);
  ASSERT_TRUE(result) << result.error().message();

  const auto logs = server.requests(std::string("/api/v1/agents/") + kAgentID + "/logs");
  ASSERT_GE(logs.size(), 2u) << result->err.substr(0, 3000);
  for (const auto& log : logs) {
    const auto report = ostvane::testing::JsonValue::parse(log.body);
    EXPECT_EQ(report["command_id"], "scan-1");
    EXPECT_EQ(report["stderr"], "APT scan failed: failed to run apt list: apt timed out after 1s") << log.body;
  }
  std::vector<pid_t> pids = recordedPids(record);
  ASSERT_GE(pids.size(), logs.size());
  const pid_t last = pids.back();
  pids.pop_back();
  for (pid_t pid : pids) {
    if (!running(pid)) continue;
    ADD_FAILURE() << "apt " << pid << " left running";
    ::kill(pid, SIGKILL);
  }
  if (running(last)) ::kill(last, SIGKILL);
}

}  // namespace
}  // namespace ostvane::testing::faults
