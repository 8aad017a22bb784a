// The built binary's outbox: the reports of a scan that the server could not take are kept
// on disk and arrive after a later check-in, once each, in order, before that reply's commands.

#include <csignal>

#include <mutex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/faults_fixture.hpp"
#include "platform/files.hpp"
#include "support/stub_programs.hpp"

namespace ostvane::testing::faults {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAreArray;

const std::string kAgentPath = std::string("/api/v1/agents/") + kAgentID + "/";

// A server that takes no report during its first `downCycles` check-ins (each ordering a scan)
// and answers them with `failure`; then it takes every report, and orders one more scan.
class OutageServer : public ManagementServer {
 public:
  OutageServer(int downCycles, CannedReply failure) : downCycles_(downCycles), failure_(std::move(failure)) {
    on("GET", kCommandsPath, [this](const RecordedRequest&) {
      std::lock_guard lock(mutex_);
      ++checkIns_;
      events_.push_back("check-in " + std::to_string(checkIns_));
      if (checkIns_ > downCycles_ + 1) return CannedReply(200, R"({"commands":[]})");
      return CannedReply(200, R"({"commands":[{"id":"c)" + std::to_string(checkIns_) +
                                  R"(","type":"scan_updates"}]})");
    });
    for (const char* endpoint : {"logs", "updates"}) {
      on("POST", kAgentPath + endpoint, [this, endpoint](const RecordedRequest& request) {
        std::lock_guard lock(mutex_);
        if (checkIns_ <= downCycles_) return failure_;
        auto body = nlohmann::json::parse(request.body, nullptr, false);
        events_.push_back(std::string(endpoint) + " " + body.value("command_id", std::string("?")));
        return CannedReply(200, "{}");
      });
    }
  }
  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  int downCycles_;
  CannedReply failure_;
  std::mutex mutex_;
  int checkIns_ = 0;
  std::vector<std::string> events_;
};

struct Outage {
  const char* name;
  int downCycles;
  CannedReply failure;
  bool kept;  // the reports of the outage arrive later
};

TEST(Outbox, ReportsOfAnOutageArriveInOrderOnceBeforeTheNextCommands) {
  const std::vector<Outage> outages = {
      {"connection cut", 1, CannedReply(200, "{}").cutShort(4096), true},
      {"400", 1, CannedReply(400, "bad report"), false},
      {"503 for ten cycles", 10, CannedReply(503, "maintenance"), true},
  };
  StubPrograms stubs(StubPrograms::Path::only);
  stubs.add("apt-get", "");
  stubs.add("apt", *files::readFile(std::string(OSTVANE_FIXTURES) + "/agent/apt_three_updates.txt"));
  for (const Outage& outage : outages) {
    SCOPED_TRACE(outage.name);
    OutageServer server(outage.downCycles, outage.failure);
    // Room for every cycle of the outage even on a loaded machine: each report is written to
    // the outbox, synced and removed again.
    NamespaceRun run = loopRun(registeredConfig(server.url()), 5s + outage.downCycles * 1s);
    run.env.push_back("PATH=" + stubs.binDir());
    run.env.push_back("DOCKER_HOST=unix:///nonexistent/docker.sock");
    auto result = runInNamespace(run);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->exit.signal, SIGKILL) << result->err.substr(0, 4000);

    // Every check-in's events in order; the later empty check-ins are left out.
    std::vector<std::string> expected;
    for (int cycle = 1; cycle <= outage.downCycles; ++cycle) expected.push_back("check-in " + std::to_string(cycle));
    const std::string recovered = std::to_string(outage.downCycles + 1);
    expected.push_back("check-in " + recovered);
    if (outage.kept) {
      for (int cycle = 1; cycle <= outage.downCycles; ++cycle) {
        expected.push_back("logs c" + std::to_string(cycle));
        expected.push_back("updates c" + std::to_string(cycle));
      }
    }
    expected.push_back("logs c" + recovered);
    expected.push_back("updates c" + recovered);
    std::vector<std::string> events = server.events();
    std::erase_if(events, [&](const std::string& event) {
      return event.starts_with("check-in ") && std::stoi(event.substr(9)) > outage.downCycles + 1;
    });
    EXPECT_THAT(events, ElementsAreArray(expected)) << result->err.substr(0, 4000);
  }
}

// An outbox on a full disk, holding a corrupt report and a file of another name: the corrupt
// one is set aside, the other named once, the new reports are logged as lost, the loop goes on.
TEST(Outbox, AFullDiskLosesTheReportAndTheLoopGoesOn) {
  StubPrograms stubs(StubPrograms::Path::only);
  stubs.add("apt-get", "");
  stubs.add("apt", *files::readFile(std::string(OSTVANE_FIXTURES) + "/agent/apt_three_updates.txt"));
  OutageServer server(1, CannedReply(503, "maintenance"));
  NamespaceRun run = loopRun(registeredConfig(server.url()), 3s);
  run.env.push_back("PATH=" + stubs.binDir());
  run.env.push_back("DOCKER_HOST=unix:///nonexistent/docker.sock");
  const std::string outbox = "/var/lib/quorvel/outbox";
  run.tmpfs = {{outbox, "size=8k,mode=0700"}};
  run.files = {{kConfigPath, registeredConfig(server.url()), 0600},
               {outbox + "/00000000000000000001-logs.json", "{\"command_id\": ", 0600},
               {outbox + "/filler", std::string(4096, 'x'), 0600}};
  run.readBack = {kConfigPath, outbox + "/00000000000000000001-logs.json.bad"};
  auto result = runInNamespace(run);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->exit.signal, SIGKILL) << result->err.substr(0, 4000);
  expectLogged(result->err, "Outbox: unreadable report set aside as " + outbox + "/00000000000000000001-logs.json.bad");
  EXPECT_NE(result->file(outbox + "/00000000000000000001-logs.json.bad"), nullptr);
  EXPECT_EQ(occurrences(result->err, "Outbox: ignoring " + outbox + "/filler: not a report kept by this agent"), 1u);
  expectLogged(result->err, "Report lost: failed to write to the outbox: ");
  EXPECT_GE(occurrences(result->err, "Checking in with server..."), 3u);
  // Nothing of the outage arrives; the next scan's reports do.
  EXPECT_THAT(server.events(), ::testing::IsSupersetOf({"logs c2", "updates c2"}));
  EXPECT_THAT(server.events(), ::testing::Not(::testing::Contains("logs c1")));
}

}  // namespace
}  // namespace ostvane::testing::faults
