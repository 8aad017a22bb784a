// Reports the server could not take, kept across cycles of the check-in loop and delivered
// after a later check-in, before that reply's commands run.

#include "agent/outbox_flush.hpp"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/loop.hpp"
#include "agent_fixture.hpp"
#include "cache/outbox.hpp"
#include "platform/files.hpp"
#include "support/json_value.hpp"
#include "support/scoped_env.hpp"
#include "support/stub_programs.hpp"

namespace ostvane::agent {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using testing::agentPath;
using testing::CannedReply;
using testing::RecordedRequest;

// Drives a real CheckInLoop, and in one test flushOutbox directly, against a fake server whose
// report endpoints can accept, refuse or break off. A cycle is fed one scan command; the endpoint
// handlers note how many reports the outbox held when a post arrived and, for accepted posts, the
// endpoint and command ID. The tests switch the answer between cycles and compare those notes with
// the count left on disk. The handlers and the test body share the answer and both vectors, so
// either side takes the mutex before touching them.
std::string fixture(const char* name) {
  return files::readFile(std::string(OSTVANE_FIXTURES) + "/agent/" + name).value();
}

std::string scanReply(const std::string& commandID) {
  return R"({"commands":[{"id":")" + commandID + R"(","type":"scan_updates"}]})";
}

// The reports of the scan commands: each scan posts its log, then its three updates.
class OutboxFlushTest : public testing::AgentTest {
 protected:
  // Stubbed package tools make a scan find the same three updates on any host. Both report
  // endpoints share one handler, so the order of accepted entries is the order in which the posts
  // were answered.
  OutboxFlushTest() {
    stubs.add("apt-get", "");
    stubs.add("apt", fixture("apt_three_updates.txt"));
    for (const char* endpoint : {"logs", "updates"}) {
      server.on("POST", agentPath(endpoint), [this, endpoint](const RecordedRequest& request) {
        std::lock_guard lock(mutex);
        // Taken before the answer is chosen, so the count includes the report now being sent if it
        // was put on disk first.
        waitingAtPost.push_back(waiting());
        if (answer != 200) return CannedReply(answer, "{}");
        // The status is 200 but the reply breaks off, so the report is not entered as accepted.
        // When it is sent again later, the list still shows it once.
        if (cutOff) return CannedReply(200, "{}").cutShort(100);
        accepted.push_back(std::string(endpoint) + " " +
                           ostvane::testing::JsonValue::parse(request.body)["command_id"].string());
        return CannedReply(200, "{}");
      });
    }
  }

  void cycle(const std::string& commandID) {
    // Queued before the cycle starts, since the loop fetches its commands while runCycle is under
    // way.
    server.enqueue("GET", agentPath("commands"), CannedReply(200, scanReply(commandID)));
    loop.runCycle();
  }
  void set(int status, bool cut) {
    std::lock_guard lock(mutex);
    answer = status;
    cutOff = cut;
  }
  std::vector<std::string> acceptedReports() {
    std::lock_guard lock(mutex);
    return accepted;
  }
  std::string outboxDir() const { return cache::GetOutboxDir(stateDir()); }
  std::size_t waiting() const { return cache::countWaiting(outboxDir()); }

  // The stubs and DOCKER_HOST are declared ahead of the loop, so they are in place before it is
  // constructed and outlive it.
  ostvane::testing::StubPrograms stubs{ostvane::testing::StubPrograms::Path::only};
  ostvane::testing::ScopedEnv docker{"DOCKER_HOST", "unix:///nonexistent/docker.sock"};
  CheckInLoop loop{cfg, env, std::make_shared<http::Transport>(), terminal, stateDir()};
  std::mutex mutex;
  int answer = 200;
  bool cutOff = false;
  std::vector<std::string> accepted;
  std::vector<std::size_t> waitingAtPost;  // the outbox's count as each report arrived
};

// The outage cycle makes two reports and the next cycle two more. The expected list puts c1 ahead
// of c2, which holds only if the flush runs before the new scan.
TEST_F(OutboxFlushTest, ReportsOfAnOutageArriveOnceInOrderBeforeTheNextCommands) {
  set(200, true);  // the connection breaks while the scan's reports are sent
  cycle("c1");
  // Only the log was tried. Its send broke, so it stayed, and the updates were stored behind it:
  // one post, two files.
  EXPECT_EQ(waiting(), 2u);
  set(200, false);
  cycle("c2");
  EXPECT_THAT(acceptedReports(), ElementsAre("logs c1", "updates c1", "logs c2", "updates c2"));
  EXPECT_EQ(waiting(), 0u);

  // The kept reports went after the check-in and before the scan it ordered.
  std::vector<std::string> order;
  // Other log lines are filtered out, so the comparison depends on the relative order of requests
  // and scans alone. The inventory report shows up in the first cycle only.
  for (const std::string& event : timeline.events()) {
    if (event == "GET commands" || event.starts_with("POST") || event == "log: Scanning for updates...") {
      order.push_back(event);
    }
  }
  // The first cycle's updates were kept behind its log, not sent while the log waited.
  EXPECT_THAT(order, ElementsAre("POST system-info", "GET commands", "log: Scanning for updates...", "POST logs",
                                 "GET commands", "POST logs", "POST updates", "log: Scanning for updates...",
                                 "POST logs", "POST updates"));
  cycle("c3");
  EXPECT_EQ(acceptedReports().size(), 6u);  // nothing sent twice
}

// A 400 is a final answer: the report leaves the outbox, unlike after a 503 or a broken
// connection. The second cycle therefore delivers nothing from c1.
TEST_F(OutboxFlushTest, ARefusedReportIsNotKept) {
  set(400, false);
  cycle("c1");
  EXPECT_EQ(waiting(), 0u);
  // The directory is looked at as well, because countWaiting passes over files such as those
  // renamed to .bad.
  EXPECT_TRUE(!files::exists(outboxDir()) || std::filesystem::is_empty(outboxDir()));  // nothing left behind
  set(200, false);
  cycle("c2");
  EXPECT_THAT(acceptedReports(), ElementsAre("logs c2", "updates c2"));
}

// Each report is on disk while its send is under way, so a kill then cannot lose it.
TEST_F(OutboxFlushTest, EveryReportIsKeptFromBeforeItsSendUntilTheServerAnswers) {
  struct Case {
    const char* name;
    int status;
    // With 200 or 400 the log leaves before the updates are stored, so both posts see 1. Had the
    // log stayed, the second would see 2.
    std::vector<std::size_t> waitingAtPost;  // the log, then its updates unless they wait behind it
    std::size_t waitingAfter;
  };
  const Case cases[] = {
      {"accepted", 200, {1, 1}, 0},
      {"refused", 400, {1, 1}, 0},
      {"not taken: the updates wait behind the log, unsent", 503, {1}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(outboxDir());
    set(c.status, false);
    {
      // The lock ends with this block because the handlers need the same mutex to answer during
      // the cycle.
      std::lock_guard lock(mutex);
      waitingAtPost.clear();
    }
    cycle(std::string("c-") + c.name);
    std::lock_guard lock(mutex);
    EXPECT_EQ(waitingAtPost, c.waitingAtPost);
    EXPECT_EQ(waiting(), c.waitingAfter);
  }
}

// Ten failed cycles leave two reports each, 20 in all, and one later cycle delivers them before
// its own two. Going past nine also shows that c10 sorts after c9 and not after c1.
TEST_F(OutboxFlushTest, TenCyclesOf503KeepTheOrder) {
  set(503, false);
  std::vector<std::string> expected;
  for (int i = 1; i <= 10; ++i) {
    const std::string id = "c" + std::to_string(i);
    cycle(id);
    expected.push_back("logs " + id);
    expected.push_back("updates " + id);
  }
  EXPECT_EQ(waiting(), 20u);
  set(200, false);
  cycle("c11");
  expected.push_back("logs c11");
  expected.push_back("updates c11");
  EXPECT_THAT(acceptedReports(), ElementsAreArray(expected));
  EXPECT_EQ(waiting(), 0u);
}

// Three cycles under 503 make six reports. A limit of three drops the first three; a limit of one
// byte fits no report, yet the newest is still kept.
TEST_F(OutboxFlushTest, TheConfiguredBoundsDropTheOldest) {
  struct Case {
    const char* comment;
    std::optional<std::int64_t> maxReports, maxBytes;
    std::size_t kept;  // of six reports, three cycles of a log and its updates
  };
  const Case cases[] = {
      {"no setting: the outbox's own bounds", std::nullopt, std::nullopt, 6},
      {"three reports at most", 3, std::nullopt, 3},
      {"fewer bytes than one report: the newest alone", std::nullopt, 1, 1},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(outboxDir());
    cfg.OutboxMaxReports = c.maxReports;
    cfg.OutboxMaxBytes = c.maxBytes;
    // Built anew for each row, after the bounds are set in cfg.
    CheckInLoop bounded{cfg, env, std::make_shared<http::Transport>(), terminal, stateDir()};
    set(503, false);
    for (const char* id : {"c1", "c2", "c3"}) {
      server.enqueue("GET", agentPath("commands"), CannedReply(200, scanReply(id)));
      bounded.runCycle();
    }
    EXPECT_EQ(waiting(), c.kept) << c.comment;
  }
  // Searched once over the lines of all rows. The text comes from the row with three reports and
  // also names the byte limit that applies without a setting, 64 MiB.
  EXPECT_THAT(timeline.logLines(),
              ::testing::Contains(HasSubstr("Warning: outbox full (3 reports, 67108864 bytes at most)")));
}

TEST_F(OutboxFlushTest, OneCycleDeliversAtMostItsShareAndSetsAsideWhatItCannotRead) {
  cache::Outbox outbox(outboxDir());
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(outbox.keep(client::ReportKind::logs, R"({"command_id":"k"})"));
  // Overwrites the second of the forty reports with incomplete JSON, so the number of files stays
  // 40.
  ASSERT_TRUE(files::writeFile(outboxDir() + "/00000000000000000002-logs.json", "{", 0600));
  client::Client apiClient(server.url(), "access-old");
  flushOutbox(env, apiClient, cfg.AgentID, outbox);
  // The unreadable report does not use up a place in the share: a full kFlushReports still get
  // through.
  EXPECT_EQ(acceptedReports().size(), kFlushReports);
  // Of 40 files, one was renamed and kFlushReports were delivered; the rest wait for a later
  // cycle.
  EXPECT_EQ(waiting(), 40u - 1 - kFlushReports);
  EXPECT_TRUE(files::exists(outboxDir() + "/00000000000000000002-logs.json.bad"));
  EXPECT_THAT(timeline.logLines(), ::testing::Contains(HasSubstr("set aside")));
}

}  // namespace
}  // namespace ostvane::agent
