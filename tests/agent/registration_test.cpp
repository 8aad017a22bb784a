// Registration against a fake management server on 127.0.0.1, with the inventory and the clock
// under the test's control and the save going to a file in a temporary directory.

#include "agent/registration.hpp"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent_fixture.hpp"
#include "client/os_detect.hpp"
#include "platform/env.hpp"
#include "platform/files.hpp"
#include "support/any_values.hpp"
#include "support/json_value.hpp"
#include "support/temp_dir.hpp"

namespace ostvane::agent {
namespace {

using ostvane::testing::JsonValue;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::CannedReply;
using testing::FakeEnvironment;
using testing::kAgentID;
using testing::kRegisterPath;
using testing::LogCapture;
using testing::logInto;
using testing::Timeline;

// Runs registerAgent and compares four results: the request sent, the config in memory, the file
// saved and the lines logged. Successful cases answer with this reply, whose fractional interval
// also exercises the truncation to whole seconds. Failing cases check that the error comes back
// and that no part of a new identity is taken over. The last two tests call the helpers for the
// check-in interval and the metadata directly, without a server.
const std::string kGoodReply = std::string(R"({"agent_id":")") + kAgentID +
                               R"(","token":"access-tok-1","refresh_token":"refresh-tok-1","config":{"check_in_interval":120.9}})";

// Puts the default config in place of the one AgentTest prepares, which already holds an agent ID
// and tokens. Without this, a test could find an identity that registration did not set.
class RegistrationTest : public testing::AgentTest {
 protected:
  RegistrationTest() { cfg = config::getDefaultConfig(); }  // no identity yet
};

TEST_F(RegistrationTest, SendsTheInventoryAndSavesTheIdentity) {
  // Fixes installation_time: 1780000000 seconds after the epoch is 2026-05-28T20:26:40Z.
  env.clock = Time::fromUnix(1'780'000'000, 0);
  server.reply("POST", kRegisterPath, CannedReply(200, kGoodReply));

  Status status = registerAgent(env, cfg, server.url());
  ASSERT_TRUE(status) << status.error().message();

  auto requests = server.requests(kRegisterPath);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/api/v1/agents/register");
  // No registration token is configured here, so the header must be absent altogether, not sent
  // with an empty value.
  EXPECT_EQ(requests[0].header("Authorization"), std::nullopt);
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  // The body is compared as text, which pins the field order and the form of the values: metadata
  // figures are strings, so 8 cores are sent as "8". The first piece needs the x delimiter because
  // its text holds a parenthesis followed by a quote.
  EXPECT_EQ(requests[0].body,
            R"x({"hostname":"web-01","os_type":"linux","os_version":"Debian GNU/Linux 12 (bookworm)",)x"
            R"("os_architecture":"amd64","agent_version":"0.1.16","metadata":{"cpu_cores":"8",)"
            R"("cpu_model":"Example CPU @ 3.00GHz","disk_mount":"/","disk_total":"53687091200",)"
            R"("disk_used":"10737418240","installation_time":"2026-05-28T20:26:40Z",)"
            R"("memory_total":"17179869184","processes":"123","uptime":"up 3 days"}})");

  EXPECT_EQ(cfg.ServerURL, server.url());
  EXPECT_EQ(cfg.AgentID.str(), kAgentID);
  EXPECT_EQ(cfg.Token, "access-tok-1");
  EXPECT_EQ(cfg.RefreshToken, "refresh-tok-1");
  // The reply's 120.9 is cut to 120, not rounded to 121.
  EXPECT_EQ(cfg.CheckInInterval, 120);

  // The file is read back separately, since the config in memory could be right while the saved
  // one is not.
  JsonValue file = saved();
  EXPECT_EQ(file["agent_id"], kAgentID);
  EXPECT_EQ(file["token"], "access-tok-1");
  EXPECT_EQ(file["refresh_token"], "refresh-tok-1");
  EXPECT_EQ(file["check_in_interval"], 120);
  EXPECT_EQ(file["server_url"], server.url());
  struct stat st {};
  ASSERT_EQ(::stat(files::dirName(env.savePath()).c_str(), &st), 0);
  // The mask 07777 takes in the setuid, setgid and sticky bits too, so the directory must have
  // exactly 0755.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  // A full inventory and an interval inside the limits give no reason for a warning.
  EXPECT_TRUE(timeline.logLines().empty());
}

// The token serves for this one request. It must reach the server in the header, stay out of the
// log, and be gone from the config that is saved afterwards.
TEST_F(RegistrationTest, PresentsTheRegistrationTokenAsBearerCredential) {
  cfg.RegistrationToken = "enrol-secret-42";
  server.reply("POST", kRegisterPath, CannedReply(200, kGoodReply));

  ASSERT_TRUE(registerAgent(env, cfg, server.url()));
  auto requests = server.requests(kRegisterPath);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer enrol-secret-42");
  for (const std::string& line : timeline.logLines()) EXPECT_THAT(line, ::testing::Not(HasSubstr("enrol-secret")));
  // Spent once the identity is issued: the saved file no longer holds it.
  EXPECT_FALSE(saved().contains("registration_token")) << saved().text();
  EXPECT_EQ(saved()["token"], "access-tok-1");
}

// A failed inventory does not stop registration: it logs one warning and sends what can be found
// without it. The metadata then holds the installation time alone.
TEST_F(RegistrationTest, FallsBackOnAMinimalInventory) {
  env.inventory = Error("hostname: exit status 1");
  server.reply("POST", kRegisterPath, CannedReply(200, kGoodReply));

  ASSERT_TRUE(registerAgent(env, cfg, server.url()));
  EXPECT_THAT(timeline.logLines(), ElementsAre("Warning: Failed to get detailed system info: hostname: exit status 1"));

  auto requests = server.requests(kRegisterPath);
  ASSERT_EQ(requests.size(), 1u);
  JsonValue body = JsonValue::parse(requests[0].body);
  // The fallback describes the machine the test runs on, so the expected values are looked up
  // there too and not written as constants.
  client::DetectedSystem detected = client::DetectSystem();
  auto hostname = env::hostname();
  // If the host name cannot be read, registration still goes ahead and sends an empty one.
  EXPECT_EQ(body["hostname"], hostname ? *hostname : "");
  EXPECT_EQ(body["os_type"], detected.OSType);
  EXPECT_EQ(body["os_version"], detected.OSVersion);
  EXPECT_EQ(body["os_architecture"], detected.OSArchitecture);
  EXPECT_EQ(body["agent_version"], "0.1.16");
  // No clock is set in this test; the fixture's own clock already stands at this time.
  EXPECT_EQ(body["metadata"], JsonValue::parse(R"({"installation_time":"2026-05-28T20:26:40Z"})"));
}

// Every failure returns an error and leaves the existing identity on disk untouched.
TEST_F(RegistrationTest, FailuresSaveNothing) {
  struct Case {
    const char* name;
    CannedReply reply;
    const char* error;
  };
  // An ID that is missing, null or nil gives one and the same error, while text that is no UUID
  // fails in the parser: "x" has length 1. The last row has a valid ID but no usable token.
  const Case cases[] = {
      {"refused", CannedReply(500, "boom"), "registration failed: 500 Internal Server Error - boom"},
      {"agent id not a UUID", CannedReply(200, R"({"agent_id":"x","token":"t"})"), "invalid UUID length: 1"},
      {"agent id missing", CannedReply(200, R"({"token":"t","refresh_token":"r"})"), "server reply holds no agent ID"},
      {"agent id null", CannedReply(200, R"({"agent_id":null,"token":"t"})"), "server reply holds no agent ID"},
      {"nil agent id", CannedReply(200, R"({"agent_id":"00000000-0000-0000-0000-000000000000","token":"t"})"),
       "server reply holds no agent ID"},
      {"token empty", CannedReply(200, std::string(R"({"agent_id":")") + kAgentID + R"(","token":""})"),
       "server reply holds no access token"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(files::makeDirs(files::dirName(env.savePath()), 0755));
    // Written again for each row, so an overwrite is caught in the row that caused it.
    ASSERT_TRUE(files::writeFile(env.savePath(), "previous identity", 0600));
    server.reply("POST", kRegisterPath, c.reply);
    config::Config before = config::getDefaultConfig();
    // Each row registers into its own copy, so nothing set by one row can reach the next.
    config::Config target = before;

    Status status = registerAgent(env, target, server.url());
    ASSERT_FALSE(status);
    EXPECT_THAT(status.error().message(), HasSubstr(c.error));
    EXPECT_EQ(*files::readFile(env.savePath()), "previous identity");
    // This matters most in the row with the empty token: the agent ID there is valid, yet it must
    // not be stored, so the reply has to be checked as a whole before the config is changed.
    EXPECT_TRUE(target.AgentID.isNil());
    EXPECT_EQ(target.Token, before.Token);
  }
}

// No reply is prepared, as the call has to fail without a server to ask. The absent file shows
// that it stopped before saving.
TEST_F(RegistrationTest, WithoutAServerURLFails) {
  Status status = registerAgent(env, cfg, "");
  ASSERT_FALSE(status);
  EXPECT_FALSE(files::exists(env.savePath()));
}

// The server accepts the agent, but the identity cannot be stored, and that is reported as a
// failure of the registration.
TEST_F(RegistrationTest, UnwritableConfigurationFails) {
  ostvane::testing::TempDir other;
  // A regular file stands where the path needs a directory. Creating anything beneath it fails
  // even for root, which missing write permission would not ensure.
  std::string blocker = other.write("etc", "a file where a directory should be");
  FakeEnvironment blocked(blocker + "/quorvel/config.json", timeline);
  server.reply("POST", kRegisterPath, CannedReply(200, kGoodReply));

  Status status = registerAgent(blocked, cfg, server.url());
  ASSERT_FALSE(status);
  EXPECT_THAT(status.error().message(), ::testing::StartsWith("failed to write config: "));
}

// An agent that already has an identity may register again; the ID and both tokens are replaced
// together, so the saved file never mixes old and new.
TEST_F(RegistrationTest, ReplacesAnExistingIdentity) {
  cfg.AgentID = *Uuid::parse("11111111-2222-4333-8444-555555555555");
  cfg.Token = "old-access";
  cfg.RefreshToken = "old-refresh";
  server.reply("POST", kRegisterPath, CannedReply(200, kGoodReply));

  ASSERT_TRUE(registerAgent(env, cfg, server.url()));
  EXPECT_EQ(saved()["agent_id"], kAgentID);
  EXPECT_EQ(saved()["token"], "access-tok-1");
  EXPECT_EQ(saved()["refresh_token"], "refresh-tok-1");
}

// The limits are tested on the number as received, before the fraction is cut. 3600.5 would become
// 3600 and pass unnoticed the other way round, but here it logs a line. Clamping first also keeps
// 1e300 from being converted to an integer that cannot hold it. Values that are not numbers give
// 300 without a line.
TEST(ServerCheckInInterval, ClampsAndTruncatesNumbersAndDefaultsTheRest) {
  struct Case {
    const char* config;  // the reply's "config" value, or empty for none
    std::int64_t seconds;
    const char* logLine;  // empty: no line
  };
  const Case cases[] = {
      {"", 300, ""},
      {R"({})", 300, ""},
      {R"({"check_in_interval":null})", 300, ""},
      {R"({"check_in_interval":"60"})", 300, ""},
      {R"({"check_in_interval":true})", 300, ""},
      {R"({"check_in_interval":120.9})", 120, ""},
      {R"({"check_in_interval":30})", 30, ""},
      {R"({"check_in_interval":3600})", 3600, ""},
      {R"({"check_in_interval":29.9})", 30, "⚠️  Server check-in interval 29.9 s is outside 30-3600 s - using 30s"},
      {R"({"check_in_interval":-5})", 30, "⚠️  Server check-in interval -5 s is outside 30-3600 s - using 30s"},
      {R"({"check_in_interval":3600.5})", 3600,
       "⚠️  Server check-in interval 3600.5 s is outside 30-3600 s - using 3600s"},
      {R"({"check_in_interval":1e300})", 3600,
       "⚠️  Server check-in interval 1e+300 s is outside 30-3600 s - using 3600s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    // A new timeline and capture for each row, so the check sees only the line logged by this
    // call.
    Timeline timeline;
    LogCapture capture{logInto(timeline)};
    json::AnyMap config;
    // Without text the map stays empty, which stands for a reply that has no config at all.
    if (*c.config != '\0') config = ostvane::testing::anyMap(c.config);
    EXPECT_EQ(serverCheckInInterval(config), c.seconds);
    if (*c.logLine == '\0') {
      EXPECT_TRUE(timeline.logLines().empty());
    } else {
      EXPECT_THAT(timeline.logLines(), ElementsAre(c.logLine));
    }
  }
}

TEST(EnrolmentMetadata, LeavesOutWhatTheInventoryLacks) {
  // The offset of 3600 seconds moves 20:26:40Z to 21:26:40+01:00: the time is written in the zone
  // it carries, not turned into UTC.
  const Time now = Time::fromUnix(1'780'000'000, 0, 3600);
  system::SystemInfo empty;
  EXPECT_EQ(enrolmentMetadata(empty, now),
            (std::map<std::string, std::string>{{"installation_time", "2026-05-28T21:26:40+01:00"}}));

  system::SystemInfo zeroDisk;
  // A disk that is listed is reported even when its sizes are zero. The presence of an entry
  // decides, not its figures, so "0" here differs from the missing keys above.
  zeroDisk.DiskInfo = {{"/data", 0, 0, 0, 0, "tmpfs"}};
  EXPECT_EQ(enrolmentMetadata(zeroDisk, now),
            (std::map<std::string, std::string>{{"disk_mount", "/data"},
                                                {"disk_total", "0"},
                                                {"disk_used", "0"},
                                                {"installation_time", "2026-05-28T21:26:40+01:00"}}));
}

}  // namespace
}  // namespace ostvane::agent
