// The check-in loop against a fake management server on 127.0.0.1, with its clock, sleeps,
// random waits and inventory injected, so that many cycles run in milliseconds.

#include "agent/loop.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/registration.hpp"
#include "agent_fixture.hpp"
#include "platform/files.hpp"
#include "platform/output.hpp"
#include "support/json_value.hpp"
#include "support/temp_dir.hpp"

namespace ostvane::agent {
namespace {

using ostvane::testing::JsonValue;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using testing::agentPath;
using testing::CannedReply;
using testing::FakeEnvironment;
using testing::FakeHttpServer;
using testing::kAgentID;
using testing::kRegisterPath;
using testing::kRenewPath;
using testing::LogCapture;
using testing::logInto;
using testing::serveAgents;
using testing::Timeline;
// The whole check-in body for a cycle without rapid polling, compared byte for byte, so key order
// and number formatting count too. The rapid polling test cuts off its closing brace to append the
// metadata object.
constexpr const char* kMetrics =
    R"({"memory_percent":25,"memory_used_gb":4,"memory_total_gb":16,"disk_used_gb":10.5,"disk_total_gb":50,)"
    R"("disk_percent":21,"uptime":"up 3 days","version":"0.1.16"})";

// Counts lines equal to the whole text, not lines containing it, so a message with an extra prefix
// or suffix is not counted.
std::size_t count(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

class LoopTest : public testing::AgentTest {
 protected:
  // The loop works on the fixture's own cfg, which is why tests can read token and rapid polling
  // changes from cfg afterwards. Settings a test needs should be in cfg and env before the cycle
  // that uses them.
  CheckInLoop makeLoop() { return CheckInLoop(cfg, env, std::make_shared<http::Transport>(), terminal, stateDir()); }
  void runCycles(CheckInLoop& loop, int cycles) {
    for (int i = 0; i < cycles; ++i) loop.runCycle();
  }
  // Rebuilds the sleeps from the timeline: "sleep 300" gives 300, the prefix being 6 characters
  // long. A cycle sleeps twice, first the random wait and then the polling interval, so even
  // indexes hold waits and odd ones hold intervals.
  std::vector<std::int64_t> sleeps() const {
    std::vector<std::int64_t> found;
    for (const std::string& event : timeline.events()) {
      if (event.starts_with("sleep ")) found.push_back(std::stoll(event.substr(6)));
    }
    return found;
  }
};

TEST_F(LoopTest, BannerLines) {
  logStartBanner(cfg);
  const std::string rule(66, '=');
  EXPECT_THAT(timeline.logLines(),
              ElementsAre("🚩 Ostvane Agent v0.1.16 starting...", rule, std::string("📋 AGENT ID: ") + kAgentID,
                          "🌐 SERVER: " + server.url(), "⏱️  CHECK-IN INTERVAL: 300s", rule,
                          "💡 Tip: Use this Agent ID to identify this agent in the web UI", ""));
}

TEST_F(LoopTest, FirstCycleWaitsReportsTheInventoryThenChecksIn) {
  // Replaces the wait of 7 s that tests see when they queue none, so the 13 in the first event
  // shows that the wait really comes from the environment.
  env.randomWaits = {13};
  CheckInLoop loop = makeLoop();
  loop.runCycle();

  // The full event list fixes the order across log, inventory, metrics and requests: the inventory
  // report comes before the check-in, and metrics are gathered only after the check-in is
  // announced. An extra event fails the test as well.
  EXPECT_THAT(timeline.events(),
              ElementsAre("sleep 13", "log: Updating detailed system information...", "inventory", "POST system-info",
                          "log: ✓ System information updated", "log: Checking in with server... (Agent v0.1.16)",
                          "metrics", "GET commands", "log: Check-in successful - no new commands", "sleep 300"));
  auto checkIn = server.requests(agentPath("commands")).at(0);
  EXPECT_EQ(checkIn.path, std::string("/api/v1/agents/") + kAgentID + "/commands");
  EXPECT_EQ(checkIn.header("Authorization"), "Bearer access-old");
  EXPECT_EQ(checkIn.header("Content-Type"), "application/json");
  EXPECT_EQ(checkIn.body, kMetrics);
}

// 300 s plus 0-29 s between check-ins, and the inventory again once an hour has passed.
TEST_F(LoopTest, IntervalJitterAndHourlyInventory) {
  // Waits run 0 to 29 and start over, so 300 cycles use each value ten times and both ends of the
  // range are covered.
  for (int i = 0; i < 300; ++i) env.randomWaits.push_back(i % 30);
  CheckInLoop loop = makeLoop();
  std::vector<Time> checkIns, reports;
  for (int i = 0; i < 300; ++i) {
    const std::size_t reportsBefore = server.requests(agentPath("system-info")).size();
    loop.runCycle();
    // The clock is read at the end of the cycle, 300 s after the actual check-in. That shift is
    // the same in each cycle, so the differences between entries still equal the gaps between
    // check-ins: 300 s plus the later cycle's wait.
    checkIns.push_back(env.clock);  // nothing but the sleeps moves the clock
    // A report is noticed by the growth of the server's request count during this one cycle.
    if (server.requests(agentPath("system-info")).size() > reportsBefore) reports.push_back(env.clock);
  }
  std::vector<std::int64_t> slept = sleeps();
  ASSERT_EQ(slept.size(), 600u);
  for (std::size_t i = 0; i < slept.size(); i += 2) {
    EXPECT_EQ(slept[i], static_cast<std::int64_t>((i / 2) % 30));
    EXPECT_EQ(slept[i + 1], 300);
  }
  for (std::size_t i = 1; i < checkIns.size(); ++i) {
    const Duration gap = checkIns[i].sub(checkIns[i - 1]);
    EXPECT_GE(gap, 300 * kSecond);
    EXPECT_LE(gap, 329 * kSecond);
  }
  ASSERT_GT(reports.size(), 5u);
  for (std::size_t i = 1; i < reports.size(); ++i) {
    const Duration gap = reports[i].sub(reports[i - 1]);
    EXPECT_GE(gap, kHour);
    // The hour can run out just after a cycle has looked, and the next look is at most 329 s later
    // (300 s of interval and 29 s of wait). A report is therefore late by less than 330 s.
    EXPECT_LT(gap, kHour + 330 * kSecond);
  }
}

TEST_F(LoopTest, CommandsRunInReplyOrderAndAFailureDoesNotStopTheRest) {
  // The first reply mixes commands that succeed, fail, are not implemented and are unknown. The
  // empty second one matters because a heartbeat command makes a check-in of its own, which must
  // not be handed the same five commands again.
  server.script("GET", agentPath("commands"), {CannedReply(200, R"({"commands":[)"
                                                                  R"({"id":"c1","type":"disable_heartbeat"},)"
                                                                  R"({"id":"c2","type":"install_updates","params":{}},)"
                                                                  R"({"id":"c3","type":"collect_specs"},)"
                                                                  R"({"id":"c4","type":"Scan_Updates"},)"
                                                                  R"({"id":"c5","type":"disable_heartbeat"}]})"),
                                               CannedReply(200, R"({"commands":[]})")});
  CheckInLoop loop = makeLoop();
  loop.runCycle();

  std::vector<std::string> lines = timeline.logLines();
  // Turns a line into its index so that order can be checked with plain comparisons. It finds the
  // first exact match, and the ids in the messages keep the two disable_heartbeat commands apart.
  auto at = [&](const std::string& line) {
    auto found = std::find(lines.begin(), lines.end(), line);
    EXPECT_NE(found, lines.end()) << line;
    return found - lines.begin();
  };
  const auto received = at("Check-in successful - received 5 command(s)");
  const auto first = at("Processing command: disable_heartbeat (c1)");
  const auto second = at("Processing command: install_updates (c2)");
  const auto third = at("Processing command: collect_specs (c3)");
  const auto fourth = at("Processing command: Scan_Updates (c4)");
  const auto fifth = at("Processing command: disable_heartbeat (c5)");
  EXPECT_LT(received, first);
  EXPECT_LT(first, second);
  EXPECT_LT(second, third);
  EXPECT_LT(third, fourth);
  EXPECT_LT(fourth, fifth);
  // Searches only between the second and third commands, so the error must belong to
  // install_updates. When nothing matches, find_if returns the end of that range, which is the
  // position of the third command.
  auto failure = std::find_if(lines.begin() + second, lines.begin() + third,
                              [](const std::string& line) { return line.starts_with("Error installing updates: "); });
  EXPECT_NE(failure, lines.begin() + third);
  EXPECT_EQ(lines[static_cast<std::size_t>(third) + 1], "Spec collection not yet implemented");
  // Command types are matched with regard to case: "Scan_Updates" is reported as unknown, and the
  // fifth command still runs after it.
  EXPECT_EQ(lines[static_cast<std::size_t>(fourth) + 1], "Unknown command type: Scan_Updates");
  EXPECT_EQ(lines.back(), "[Heartbeat] Rapid polling disabled successfully");

  // Only the two heartbeat commands reported anything.
  auto logs = server.requests(agentPath("logs"));
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_THAT(logs[0].body, HasSubstr(R"("command_id":"c1")"));
  EXPECT_THAT(logs[1].body, HasSubstr(R"("command_id":"c5")"));
}

// With nothing to renew with, a 401 ends the check-in without any request to the renewal path. The
// loop keeps going all the same: each of the three cycles logs both messages and then sleeps the
// normal interval.
TEST_F(LoopTest, ExpiredTokenWithoutRefreshTokenFailsEveryCycle) {
  cfg.RefreshToken.clear();
  server.reply("GET", agentPath("commands"), CannedReply(401, "expired"));
  CheckInLoop loop = makeLoop();
  runCycles(loop, 3);

  auto lines = timeline.logLines();
  EXPECT_EQ(count(lines, "Check-in unsuccessful and token renewal failed: refresh token missing - please re-register agent"),
            3u);
  EXPECT_EQ(count(lines, "❌ No refresh token available - re-registration required"), 3u);
  EXPECT_THAT(sleeps(), ElementsAre(7, 300, 7, 300, 7, 300));
  EXPECT_TRUE(server.requests(kRenewPath).empty());
}

TEST_F(LoopTest, RenewedClientServesTheRetryTheHandlersAndLaterCycles) {
  // The replies are used in order: the 401 triggers the renewal, the second answers the retry, and
  // the empty third goes to the check-in made by the heartbeat command itself.
  server.script("GET", agentPath("commands"),
                {CannedReply(401, "expired"), CannedReply(200, R"({"commands":[{"id":"c1","type":"disable_heartbeat"}]})"),
                 CannedReply(200, R"({"commands":[]})")});
  server.reply("POST", kRenewPath, CannedReply(200, R"({"token":"access-new"})"));
  CheckInLoop loop = makeLoop();
  runCycles(loop, 3);

  auto checkIns = server.requests(agentPath("commands"));
  ASSERT_EQ(checkIns.size(), 5u);  // refused, retried, the heartbeat's own, two later cycles
  EXPECT_EQ(checkIns[0].header("Authorization"), "Bearer access-old");
  for (std::size_t i = 1; i < checkIns.size(); ++i) EXPECT_EQ(checkIns[i].header("Authorization"), "Bearer access-new");
  EXPECT_EQ(checkIns[1].body, checkIns[0].body);  // the same metrics are sent again
  EXPECT_EQ(server.requests(agentPath("logs")).at(0).header("Authorization"), "Bearer access-new");
  // The inventory is reported before the check-in that discovers the expiry, so this one request
  // still carries the old token.
  EXPECT_EQ(server.requests(agentPath("system-info")).at(0).header("Authorization"), "Bearer access-old");
  // The renewed token has to reach three places: the client used for later requests, the
  // configuration in memory, and the saved file, from which a restarted agent could read it.
  EXPECT_EQ(loop.apiClient().GetToken(), "access-new");
  EXPECT_EQ(cfg.Token, "access-new");
  EXPECT_EQ(JsonValue::parse(*files::readFile(env.savePath()))["token"], "access-new");
  // One transport for the whole life of the loop: its connection is reused across the renewal.
  EXPECT_EQ(server.connectionCount(), 1);

  auto lines = timeline.logLines();
  auto retry = std::find(lines.begin(), lines.end(), "🔄 Retrying check-in with renewed token...");
  ASSERT_NE(retry, lines.end());
  // Checks the neighbouring lines as well: the renewal is logged directly before the retry, and
  // the retry's outcome directly after it, with no other message in between.
  EXPECT_THAT(*(retry - 1), StartsWith("✅ Access token renewed successfully"));
  EXPECT_EQ(*(retry + 1), "Check-in successful - received 1 command(s)");
}

TEST_F(LoopTest, CheckInFailuresAreLoggedAndTheCycleSleeps) {
  // One row per way a check-in can fail. The commands and renew lists are the scripted replies for
  // the two paths, line is the exact log message, and renewals is the number of renewal requests
  // expected.
  struct Case {
    const char* name;
    std::vector<CannedReply> commands;
    std::vector<CannedReply> renew;
    const char* line;
    std::size_t renewals;
  };
  const Case cases[] = {
      {"renewal refused",
       {CannedReply(401, "expired")},
       {CannedReply(401, "refresh expired")},
       "Check-in unsuccessful and token renewal failed: refresh token renewal failed: token renewal failed: "
       "401 Unauthorized - refresh expired - please re-register agent",
       1},
      {"retry refused",
       {CannedReply(401, "expired"), CannedReply(401, "still")},
       {CannedReply(200, R"({"token":"access-new"})")},
       "Check-in unsuccessful even after token renewal: failed to get commands: 401 Unauthorized - still",
       1},
      {"forbidden", {CannedReply(403, "no")}, {}, "Check-in unsuccessful: failed to get commands: 403 Forbidden - no", 0},
      {"unreadable reply",
       {CannedReply(200, "<html>")},
       {},
       "Check-in unsuccessful: invalid character '<' looking for beginning of value",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own server so that replies and request counts from the previous case
    // cannot leak in. The token is reset too, because the "retry refused" case leaves access-new
    // in cfg.
    FakeHttpServer fresh;
    serveAgents(fresh, timeline);
    cfg.ServerURL = fresh.url();
    cfg.Token = "access-old";
    timeline.clear();
    fresh.script("GET", agentPath("commands"), c.commands);
    fresh.script("POST", kRenewPath, c.renew);
    CheckInLoop loop = makeLoop();
    loop.runCycle();

    auto lines = timeline.logLines();
    EXPECT_THAT(lines, Contains(c.line));
    EXPECT_THAT(lines, Not(Contains(StartsWith("Check-in successful"))));
    EXPECT_EQ(fresh.requests(kRenewPath).size(), c.renewals);
    // A failed check-in uses the same 300 s interval as a successful one; there is no faster
    // retry.
    EXPECT_EQ(sleeps().back(), 300);
  }
}

TEST_F(LoopTest, RapidPollingMetadataAndShortSleeps) {
  cfg.RapidPollingEnabled = true;
  // The end lies 7 min 37 s ahead. The random wait takes 7 s of that, leaving 7 min 30 s at the
  // check-in, which is sent as 7: the minutes are cut down, not rounded to 8.
  cfg.RapidPollingUntil = env.clock.add(7 * kMinute + 30 * kSecond + 7 * kSecond);  // 7.5 min left at check-in
  CheckInLoop loop = makeLoop();
  loop.runCycle();

  // Drops the last brace of kMetrics and appends the metadata, whose text ends in two braces, one
  // for itself and one for the outer object.
  EXPECT_EQ(server.requests(agentPath("commands")).at(0).body,
            std::string(kMetrics).substr(0, std::string(kMetrics).size() - 1) +
                R"(,"metadata":{"rapid_polling_duration_minutes":7,"rapid_polling_enabled":true,)"
                R"("rapid_polling_until":"2026-05-28T20:34:17Z"}})");
  EXPECT_EQ(sleeps().back(), 5);
  // Rapid polling was still in force, so nothing in the configuration changed and no file was
  // written.
  EXPECT_FALSE(files::exists(env.savePath()));
}

TEST_F(LoopTest, HeartbeatCommandSpeedsUpPollingUntilItsEnd) {
  server.script("GET", agentPath("commands"),
                {CannedReply(200, R"({"commands":[{"id":"h1","type":"enable_heartbeat","params":{"duration_minutes":30}}]})"),
                 CannedReply(200, R"({"commands":[]})")});
  CheckInLoop loop = makeLoop();
  const Time start = env.clock;
  std::vector<std::pair<Duration, std::int64_t>> afterStart;  // (time since start at check-in, sleep)
  for (int i = 0; i < 200; ++i) loop.runCycle();
  auto slept = sleeps();
  Time t = start;
  // Replays the clock from the recorded sleeps. A rapid cycle lasts 7 + 5 = 12 s, so check-in
  // number k, from 0, falls at 7 + 12k seconds. The period ends at 7 + 1800, which is exactly
  // check-in 150: cycles 0 to 149 sleep 5 s and later ones 300 s.
  for (std::size_t i = 0; i + 1 < slept.size(); i += 2) {
    t = t.add(slept[i] * kSecond);  // the random wait, then the check-in
    const bool inForce = i > 0 && t.before(start.add(7 * kSecond + 30 * kMinute));
    // The first cycle already sleeps 5 s, because its check-in delivers the command and the
    // interval is computed after the command has run.
    EXPECT_EQ(slept[i + 1], inForce || i == 0 ? 5 : 300) << "cycle " << i / 2;
    t = t.add(slept[i + 1] * kSecond);
  }
  EXPECT_FALSE(cfg.RapidPollingEnabled);
  EXPECT_TRUE(cfg.RapidPollingUntil.isZero());
}

TEST_F(LoopTest, ExpiredRapidPollingIsSwitchedOffInMemoryAtCheckIn) {
  cfg.RapidPollingEnabled = true;
  cfg.RapidPollingUntil = env.clock.add(3 * kSecond);  // past once the random wait of 7 s is over
  CheckInLoop loop = makeLoop();
  loop.runCycle();

  // The check-in itself notices the expiry, so its body has no metadata at all rather than
  // metadata saying that rapid polling is off.
  EXPECT_EQ(server.requests(agentPath("commands")).at(0).body, kMetrics);
  EXPECT_FALSE(cfg.RapidPollingEnabled);
  EXPECT_TRUE(cfg.RapidPollingUntil.isZero());
  EXPECT_EQ(sleeps().back(), 300);
  // This path clears the setting in memory only. With the flag already off, the interval
  // computation that follows finds nothing to expire and does not save either.
  EXPECT_FALSE(files::exists(env.savePath()));
}

// Without metrics the check-in is a bare GET, and an expired period is then switched off (and
// saved) by the interval computation.
TEST_F(LoopTest, NoMetricsCheckInAndExpirySavedByTheIntervalComputation) {
  env.metrics = Error("no metrics");
  cfg.RapidPollingEnabled = true;
  cfg.RapidPollingUntil = env.clock.add(3 * kSecond);
  CheckInLoop loop = makeLoop();
  loop.runCycle();

  auto checkIn = server.requests(agentPath("commands")).at(0);
  EXPECT_EQ(checkIn.method, "GET");
  EXPECT_EQ(checkIn.body, "");
  EXPECT_EQ(checkIn.header("Content-Type"), std::nullopt);
  EXPECT_EQ(checkIn.header("Content-Length"), std::nullopt);
  EXPECT_EQ(sleeps().back(), 300);
  EXPECT_FALSE(cfg.RapidPollingEnabled);
  EXPECT_EQ(JsonValue::parse(*files::readFile(env.savePath()))["rapid_polling_enabled"], false);
}

// 100 cycles of rapid polling, 12 s apart: the record is rewritten once a minute and at each
// turn between success and failure, never once a cycle.
TEST_F(LoopTest, TheCheckInRecordIsWrittenOnceAMinuteAndOnEveryTurn) {
  cfg.RapidPollingEnabled = true;
  cfg.RapidPollingUntil = env.clock.add(24 * kHour);
  const std::string record = stateDir() + "/checkin_state.json";
  // Detects a write by a change of inode, which shows up when a new file takes the old one's
  // place; rewriting the same file in place would go unnoticed. A missing file counts as 0, so
  // creating the record is seen as a write.
  const auto inode = [&] {
    struct stat info {};
    return ::stat(record.c_str(), &info) == 0 ? info.st_ino : 0;
  };
  CheckInLoop loop = makeLoop();
  const Time start = env.clock;
  int writes = 0;
  std::vector<int> turnsWritten;
  for (int cycle = 0; cycle < 100; ++cycle) {
    // The reply is changed before the cycle runs, so cycle 40 is the first failure and cycle 70
    // the first success again. Both must be written at once, however recent the last write was.
    if (cycle == 40) server.reply("GET", agentPath("commands"), CannedReply(500, "down"));
    if (cycle == 70) server.reply("GET", agentPath("commands"), CannedReply(200, R"({"commands":[]})"));
    const auto before = inode();
    loop.runCycle();
    if (inode() != before) {
      ++writes;
      if (cycle == 0 || cycle == 40 || cycle == 70) turnsWritten.push_back(cycle);
    }
  }
  const std::int64_t minutes = env.clock.sub(start) / kMinute;
  EXPECT_EQ(minutes, 20);
  EXPECT_THAT(turnsWritten, ElementsAre(0, 40, 70));
  // 100 cycles of 12 s make 20 minutes, so the limit is 23 writes. For example, writing at each
  // turn and then every 60 s, which is every fifth cycle, gives 8 writes in cycles 0-39, 6 in
  // 40-69 and 6 in 70-99, 20 in all.
  EXPECT_LE(writes, minutes + 3);
  EXPECT_GE(writes, 3 + 10);  // a minute apart at least every fifth cycle within each run of outcomes

  const std::string text = *files::readFile(record);
  const auto state = JsonValue::parse(text);
  // The last 30 cycles succeeded, yet the error text is still there: a later success does not
  // erase last_error.
  EXPECT_NE(state["last_error"].string().find("500"), std::string::npos) << text;
  EXPECT_EQ(text.find("access-old"), std::string::npos);
  EXPECT_EQ(text.find("refresh-long"), std::string::npos);
}

TEST_F(LoopTest, FailingInventoryReportIsRetriedEveryCycleThenHourly) {
  // Only a successful report starts the hour. The three failures are each followed by another
  // attempt in the next cycle, and the fourth report succeeds. Check-ins go on throughout, hence
  // six of them.
  server.script("POST", agentPath("system-info"),
                {CannedReply(500, "down"), CannedReply(500, "down"), CannedReply(500, "down"), CannedReply(200, "")});
  CheckInLoop loop = makeLoop();
  runCycles(loop, 6);

  auto lines = timeline.logLines();
  EXPECT_EQ(count(lines, "Failed to report system info: failed to report system info: failed to report system info: "
                         "500 Internal Server Error - down"),
            3u);
  EXPECT_EQ(count(lines, "✓ System information updated"), 1u);
  EXPECT_EQ(server.requests(agentPath("system-info")).size(), 4u);  // cycles 1-4, then not again within the hour
  EXPECT_EQ(server.requests(agentPath("commands")).size(), 6u);
}

TEST(GetCurrentPollingInterval, RapidPollingStates) {
  struct Case {
    const char* name;
    bool enabled;
    Duration untilFromNow;
    std::int64_t seconds;
    bool stillEnabled;
    bool saved;
  };
  const Case cases[] = {
      {"in force", true, 90 * kSecond, 5, true, false},
      {"ended", true, -kSecond, 120, false, true},
      {"ends this very instant", true, 0, 120, true, false},
      {"off", false, 90 * kSecond, 120, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Timeline timeline;
    ostvane::testing::TempDir dir;
    FakeEnvironment env(dir.file("quorvel/config.json"), timeline);
    config::Config cfg = config::getDefaultConfig();
    cfg.CheckInInterval = 120;
    cfg.RapidPollingEnabled = c.enabled;
    cfg.RapidPollingUntil = env.clock.add(c.untilFromNow);
    EXPECT_EQ(getCurrentPollingInterval(cfg, env), c.seconds);
    EXPECT_EQ(cfg.RapidPollingEnabled, c.stillEnabled);
    // The temporary directory starts without this file, so its existence shows whether the call
    // saved the configuration.
    EXPECT_EQ(files::exists(env.savePath()), c.saved);
    if (c.saved) {
      EXPECT_TRUE(cfg.RapidPollingUntil.isZero());
    }
  }
}

TEST(GetCurrentPollingInterval, UnsavedExpiryIsLogged) {
  Timeline timeline;
  LogCapture capture{logInto(timeline)};
  ostvane::testing::TempDir dir;
  // "blocker" is a regular file, so no config.json can be created beneath it. This makes saving
  // fail even for root, which denied permissions would not.
  FakeEnvironment env(dir.write("blocker", "x") + "/config.json", timeline);
  config::Config cfg = config::getDefaultConfig();
  cfg.RapidPollingEnabled = true;
  cfg.RapidPollingUntil = env.clock.add(-kMinute);
  // A failed save costs only a warning: the normal interval is still returned and rapid polling is
  // still switched off in memory.
  EXPECT_EQ(getCurrentPollingInterval(cfg, env), cfg.CheckInInterval);
  EXPECT_FALSE(cfg.RapidPollingEnabled);
  auto lines = timeline.logLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], StartsWith("Warning: Failed to cleanup expired rapid polling mode: failed to write config: "));
}

TEST(HostEnvironment, RandomWaitsCoverZeroToTwentyNine) {
  HostEnvironment env;
  std::set<std::int64_t> seen;
  // With 30 evenly likely values, the chance that 3000 independent draws miss any of them is far
  // below one in a billion, so requiring all 30 does not make the test flaky.
  for (int i = 0; i < 3000; ++i) {
    const std::int64_t wait = env.randomWaitSeconds();
    ASSERT_GE(wait, 0);
    ASSERT_LE(wait, 29);
    seen.insert(wait);
  }
  EXPECT_EQ(seen.size(), 30u);
  EXPECT_EQ(env.savePath(), "/etc/quorvel/config.json");
}

// Standard output and standard error (where the log goes by default) collected into files.
class StreamCapture {
 public:
  // Flushes before redirecting, so that text already buffered goes to the real output and not into
  // the capture file. Copies of both descriptors are kept so that restore() can put them back.
  explicit StreamCapture(const ostvane::testing::TempDir& dir)
      : outPath_(dir.file("stdout")), errPath_(dir.file("stderr")) {
    std::fflush(stdout);
    savedOut_ = ::dup(1);
    savedErr_ = ::dup(2);
    redirect(1, outPath_);
    redirect(2, errPath_);
  }
  ~StreamCapture() { restore(); }
  // The object owns the two saved descriptors; a copy would restore and close them a second time.
  StreamCapture(const StreamCapture&) = delete;
  StreamCapture& operator=(const StreamCapture&) = delete;
  // May be called early and again by the destructor: the first call sets the saved descriptors to
  // -1, and later calls return at once. Output still buffered is flushed first, while descriptor 1
  // points to the file, or it would be missing from out().
  void restore() {
    if (savedOut_ < 0) return;
    std::fflush(stdout);
    ::dup2(savedOut_, 1);
    ::dup2(savedErr_, 2);
    ::close(savedOut_);
    ::close(savedErr_);
    savedOut_ = savedErr_ = -1;
  }
  std::string out() const { return files::readFile(outPath_).value(); }
  std::string err() const { return files::readFile(errPath_).value(); }

 private:
  static void redirect(int fd, const std::string& path) {
    // The close-on-exec flag applies only to this temporary descriptor. dup2 does not carry it
    // over, so 1 and 2 stay open in child processes and their output is captured as well.
    int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(file, fd);
    ::close(file);
  }
  std::string outPath_, errPath_;
  int savedOut_ = -1, savedErr_ = -1;
};

// Every credential here contains "SECRET", so one substring search covers the enrolment, access
// and refresh tokens. The scripted replies lead through registration, a renewal that works, one
// that is refused, and good, failing and unknown commands, to exercise many different messages.
TEST(Secrecy, NoTokenReachesTheStreamsOrTheLog) {
  Timeline timeline;
  FakeHttpServer server;
  serveAgents(server, timeline);
  ostvane::testing::TempDir dir;
  FakeEnvironment env(dir.file("quorvel/config.json"), timeline);
  server.reply("POST", kRegisterPath, CannedReply(200, std::string(R"({"agent_id":")") + kAgentID +
                                                          R"(","token":"SECRET-access-1","refresh_token":"SECRET-refresh-1"})"));
  server.reply("POST", kRenewPath, CannedReply(200, R"({"token":"SECRET-access-2"})"));
  server.script("GET", agentPath("commands"),
                {CannedReply(401, "expired"),
                 CannedReply(200, R"({"commands":[{"id":"h1","type":"enable_heartbeat","params":{"duration_minutes":3}},)"
                                  R"({"id":"x","type":"install_updates"},{"id":"y","type":"nope"}]})"),
                 CannedReply(200, R"({"commands":[{"id":"h2","type":"disable_heartbeat"}]})"),
                 CannedReply(401, "expired again"), CannedReply(200, R"({"commands":[]})")});
  server.script("POST", kRenewPath, {CannedReply(200, R"({"token":"SECRET-access-2"})"), CannedReply(401, "no")});

  std::string err, out;
  {
    StreamCapture streams(dir);
    config::Config cfg = config::getDefaultConfig();
    cfg.RegistrationToken = "SECRET-enrol";
    Status registered = registerAgent(env, cfg, server.url());
    logStartBanner(cfg);
    CheckInLoop loop(cfg, env, std::make_shared<http::Transport>(), standardOutput(), dir.file("var/lib/quorvel"));
    for (int i = 0; i < 50; ++i) loop.runCycle();
    // The streams are restored before the assertion so that a failure message reaches the real
    // output, and before reading so that the files are complete.
    streams.restore();
    ASSERT_TRUE(registered) << registered.error().message();
    out = streams.out();
    err = streams.err();
  }
  // These three lines prove that the renewal, its refusal and the heartbeat really ran and were
  // captured. Without them, the search for secrets would also pass on empty output.
  EXPECT_THAT(err, HasSubstr("Access token renewed successfully"));
  EXPECT_THAT(err, HasSubstr("Check-in unsuccessful and token renewal failed"));
  EXPECT_THAT(err, HasSubstr("[Heartbeat] Rapid polling enabled successfully"));
  EXPECT_THAT(out + err, Not(HasSubstr("SECRET")));
  for (const std::string& event : timeline.events()) EXPECT_THAT(event, Not(HasSubstr("SECRET")));
  // The enrolment token was really sent in the request, so its absence from the output is not due
  // to its never having been used.
  EXPECT_EQ(server.requests(kRegisterPath).at(0).header("Authorization"), "Bearer SECRET-enrol");
}

}  // namespace
}  // namespace ostvane::agent
