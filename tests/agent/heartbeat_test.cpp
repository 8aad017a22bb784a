// The heartbeat commands against a fake management server on 127.0.0.1, with the clock and the
// metrics under the test's control.

#include "agent/heartbeat.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent_fixture.hpp"
#include "platform/files.hpp"
#include "support/any_values.hpp"
#include "support/json_value.hpp"
#include "support/temp_dir.hpp"

namespace ostvane::agent {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;
using testing::agentPath;
using testing::CannedReply;
using testing::FakeEnvironment;
using testing::kAgentID;
using testing::kRenewPath;
// Runs the enable and disable heartbeat handlers against a scripted HTTP server and compares what
// they leave behind: the configuration in memory and on disk, the request bodies, and the order of
// events. Configuration, client and outbox live as long as one test, so a second command in the
// same test starts from the state the first one left. Requests pile up on the server while the
// timeline can be cleared, which is why repeated runs look at the last request but at a fresh log.
constexpr const char* kMetrics =
    R"("memory_percent":25,"memory_used_gb":4,"memory_total_gb":16,"disk_used_gb":10.5,"disk_total_gb":50,)"
    R"("disk_percent":21,"uptime":"up 3 days","version":"0.1.16")";

// An empty JSON object gives a map without keys; tests of a command that carries no parameters
// pass std::nullopt instead.
json::AnyMap params(const char* text) { return ostvane::testing::anyMap(text); }

class HeartbeatTest : public testing::AgentTest {
 protected:
  // The handler run as dispatch runs it, in the given environment.
  Status run(CommandHandler handler, Environment& host, const std::string& commandID, json::AnyMap commandParams) {
    // The context is rebuilt for each call but has to refer to the fixture's cfg, since the tests
    // read the handler's changes back from that member.
    CommandContext context{host, apiClient, cfg, scanners, terminal, outbox};
    return handler(context, client::Command{.ID = commandID, .Params = std::move(commandParams)});
  }

  // The server belongs to the base class and is therefore running before its URL is read here.
  client::Client apiClient{server.url(), "access-old", std::make_shared<http::Transport>()};
  Scanners scanners;
  cache::Outbox outbox{dir.file("outbox")};
};

TEST_F(HeartbeatTest, EnableRecordsReportsAndChecksInAtOnce) {
  // The check-in answer carries a pending command on purpose: the exact event list at the end
  // shows that the handler does not act on it.
  server.reply("GET", agentPath("commands"),
               CannedReply(200, R"({"commands":[{"id":"c9","type":"scan_updates"}]})"));

  ASSERT_TRUE(run(handleEnableHeartbeat, env, "cmd-1", params(R"({"duration_minutes":30})")));

  EXPECT_TRUE(cfg.RapidPollingEnabled);
  // The clock stands at 20:26:40, so 30 minutes end at 20:56:40.
  EXPECT_EQ(cfg.RapidPollingUntil.formatRFC3339(), "2026-05-28T20:56:40Z");
  // Read back from the saved configuration, because a change in memory alone would be lost on a
  // restart.
  EXPECT_EQ(saved()["rapid_polling_enabled"], true);
  EXPECT_EQ(saved()["rapid_polling_until"], "2026-05-28T20:56:40Z");

  auto logs = server.requests(agentPath("logs"));
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].path, std::string("/api/v1/agents/") + kAgentID + "/logs");
  EXPECT_EQ(logs[0].body, R"({"command_id":"cmd-1","action":"enable_heartbeat","result":"success",)"
                          R"("stdout":"Heartbeat enabled for 30 minutes","stderr":"","exit_code":0,"duration_seconds":0})");
  // The check-in is a GET that nevertheless carries a JSON body, with the metrics first and the
  // new polling state under metadata.
  auto checkIns = server.requests(agentPath("commands"));
  ASSERT_EQ(checkIns.size(), 1u);
  EXPECT_EQ(checkIns[0].method, "GET");
  EXPECT_EQ(checkIns[0].header("Authorization"), "Bearer access-old");
  EXPECT_EQ(checkIns[0].body, std::string("{") + kMetrics +
                                  R"(,"metadata":{"rapid_polling_enabled":true,"rapid_polling_until":"2026-05-28T20:56:40Z"}})");

  // ElementsAre allows no extra and no reordered event. The report is posted before the metrics
  // are read, and the check-in follows, so the server hears of the result before it sees the new
  // state.
  EXPECT_THAT(timeline.events(),
              ElementsAre("log: [Heartbeat] Enabling rapid polling for 30 minutes (expires: 2026-05-28T20:56:40Z)",
                          "POST logs", "log: [Heartbeat] Sending immediate check-in to update status", "metrics",
                          "GET commands", "log: [Heartbeat] Immediate check-in sent successfully",
                          "log: [Heartbeat] Rapid polling enabled successfully"));
}

// The duration: missing or text is 10, a fraction is dropped, nothing bounds it, and values past
// the 64-bit range saturate with the end time kept writable.
TEST_F(HeartbeatTest, DurationRules) {
  struct Case {
    const char* params;
    const char* minutes;
    const char* until;
  };
  // Expected values count from 20:26:40. Fractions are cut toward zero, so 2.9 gives 2 and -2.9
  // gives -2, not -3. A billion minutes is 6e19 nanoseconds, more than 64 bits hold, yet the year
  // 3927 must come out exactly; the end time therefore cannot pass through a nanosecond count. For
  // 1e300 the minutes stop at the largest 64-bit integer and the date at the end of year 9999.
  const Case cases[] = {
      {R"({})", "10", "2026-05-28T20:36:40Z"},
      {R"({"duration_minutes":"30"})", "10", "2026-05-28T20:36:40Z"},
      {R"({"duration_minutes":null})", "10", "2026-05-28T20:36:40Z"},
      {R"({"duration_minutes":2.9})", "2", "2026-05-28T20:28:40Z"},
      {R"({"duration_minutes":-2.9})", "-2", "2026-05-28T20:24:40Z"},
      {R"({"duration_minutes":0})", "0", "2026-05-28T20:26:40Z"},
      {R"({"duration_minutes":-15})", "-15", "2026-05-28T20:11:40Z"},
      {R"({"duration_minutes":1000000000})", "1000000000", "3927-09-25T07:06:40Z"},
      {R"({"duration_minutes":1e300})", "9223372036854775807", "9999-12-31T23:59:59Z"},
      {R"({"duration_minutes":-1e300})", "-9223372036854775808", "0001-01-01T00:00:00Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    // Without this, front() below would return the first case's line in every later round.
    timeline.clear();
    ASSERT_TRUE(run(handleEnableHeartbeat, env, "cmd", params(c.params)));
    EXPECT_EQ(cfg.RapidPollingUntil.formatRFC3339(), c.until);
    EXPECT_EQ(timeline.logLines().front(), std::string("[Heartbeat] Enabling rapid polling for ") + c.minutes +
                                               " minutes (expires: " + c.until + ")");
    // The server keeps the requests of earlier cases, so only the last body belongs to this one.
    EXPECT_EQ(ostvane::testing::JsonValue::parse(server.requests(agentPath("logs")).back().body)["stdout"],
              std::string("Heartbeat enabled for ") + c.minutes + " minutes");
  }
  // Params absent altogether.
  ASSERT_TRUE(run(handleEnableHeartbeat, env, "cmd", std::nullopt));
  // The last table case left the end time in year 1, so this value can only come from the run just
  // made.
  EXPECT_EQ(cfg.RapidPollingUntil.formatRFC3339(), "2026-05-28T20:36:40Z");
}

TEST_F(HeartbeatTest, FailuresAreLoggedAndTheCommandStillSucceeds) {
  // A plain file where the configuration's directory should be makes the save fail whatever rights
  // the test runs with.
  std::string blocker = dir.write("blocker", "x");
  FakeEnvironment blocked(blocker + "/config.json", timeline);
  blocked.metrics = Error("df: exit status 1");
  server.reply("POST", agentPath("logs"), CannedReply(500, "down"));

  // Saving, reporting and reading metrics all fail in this run, and none of them may change the
  // command's status or stop the steps after it.
  ASSERT_TRUE(run(handleEnableHeartbeat, blocked, "cmd-1", params(R"({"duration_minutes":5})")));
  auto lines = timeline.logLines();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_THAT(lines[1], StartsWith("[Heartbeat] Warning: Failed to save config: failed to write config: "));
  EXPECT_EQ(lines[2], "[Heartbeat] Failed to report heartbeat enable: failed to report log: 500 Internal Server Error - down");
  EXPECT_EQ(lines[3], "[Heartbeat] Sending immediate check-in to update status");
  EXPECT_EQ(lines[4], "[Heartbeat] Failed to get system metrics for immediate check-in: df: exit status 1");
  EXPECT_EQ(lines[5], "[Heartbeat] Rapid polling enabled successfully");
  // Without metrics there is no body to send, so the check-in is dropped rather than sent without
  // them.
  EXPECT_TRUE(server.requests(agentPath("commands")).empty());
  // The state holds in memory although it could not be saved.
  EXPECT_TRUE(cfg.RapidPollingEnabled);

  // Once the kept report is gone (delivered), the next one is sent at once rather than behind it.
  for (const std::string& name : outbox.waiting()) ASSERT_TRUE(outbox.remove(name));
  timeline.clear();
  // The 500 for reports is still in force, so this run meets a failing report and a refused
  // check-in together.
  server.reply("GET", agentPath("commands"), CannedReply(401, "expired"));
  // This run uses the ordinary environment, whose configuration can be written; hence no save
  // warning appears in the list below.
  ASSERT_TRUE(run(handleDisableHeartbeat, env, "cmd-2", std::nullopt));
  EXPECT_THAT(timeline.logLines(),
              ElementsAre("[Heartbeat] Disabling rapid polling",
                          "[Heartbeat] Failed to report heartbeat disable: failed to report log: 500 Internal Server Error - down",
                          "[Heartbeat] Sending immediate check-in to update status",
                          "[Heartbeat] Failed to send immediate check-in: failed to get commands: 401 Unauthorized - expired",
                          "[Heartbeat] Rapid polling disabled successfully"));
  // No renewal is tried from here.
  EXPECT_TRUE(server.requests(kRenewPath).empty());
}

TEST_F(HeartbeatTest, DisableSwitchesOffEvenWhenAlreadyOff) {
  // The second round starts from the off state and must still save, report and check in like the
  // first.
  for (bool wasOn : {true, false}) {
    SCOPED_TRACE(wasOn);
    timeline.clear();
    cfg.RapidPollingEnabled = wasOn;
    // Flag and end time are set as a pair, so each round starts from a consistent state: ten
    // minutes left, or off with the zero time.
    cfg.RapidPollingUntil = wasOn ? env.clock.add(10 * kMinute) : Time();

    ASSERT_TRUE(run(handleDisableHeartbeat, env, "cmd-3", std::nullopt));
    EXPECT_FALSE(cfg.RapidPollingEnabled);
    EXPECT_TRUE(cfg.RapidPollingUntil.isZero());
    EXPECT_EQ(saved()["rapid_polling_enabled"], false);
    EXPECT_EQ(saved()["rapid_polling_until"], "0001-01-01T00:00:00Z");
    EXPECT_EQ(server.requests(agentPath("logs")).back().body,
              R"({"command_id":"cmd-3","action":"disable_heartbeat","result":"success","stdout":"Heartbeat disabled",)"
              R"("stderr":"","exit_code":0,"duration_seconds":0})");
    // The zero time is written in two ways: the configuration file holds it as year 1, while the
    // check-in sends an empty string.
    EXPECT_EQ(server.requests(agentPath("commands")).back().body,
              std::string("{") + kMetrics + R"(,"metadata":{"rapid_polling_enabled":false,"rapid_polling_until":""}})");
    EXPECT_THAT(timeline.logLines(),
                ElementsAre("[Heartbeat] Disabling rapid polling", "[Heartbeat] Sending immediate check-in to update status",
                            "[Heartbeat] Immediate check-in sent successfully",
                            "[Heartbeat] Rapid polling disabled successfully"));
  }
}

}  // namespace
}  // namespace ostvane::agent
