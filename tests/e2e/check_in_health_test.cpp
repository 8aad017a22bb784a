// The built agent's check-in record as -status shows it: a loop that checks in, then meets a
// dead server, then a live one again, each run in a private mount namespace with instant
// sleeps, the record carried from one run to the next.

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/faults_fixture.hpp"
#include "support/json_value.hpp"

namespace ostvane::testing::faults {
namespace {

using ostvane::testing::JsonValue;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string kStatePath = "/var/lib/quorvel/checkin_state.json";

class CheckInHealth : public ::testing::Test {
 protected:
  ManagementServer server;

  CheckInHealth() { server.reply("GET", kCommandsPath, CannedReply(200, R"({"commands":[]})")); }

  // The loop for a while against serverURL, starting from the record given (none when empty);
  // the record it leaves.
  std::string loop(const std::string& serverURL, const std::string& record) {
    NamespaceRun run = loopRun(registeredConfig(serverURL), 1500ms);
    if (!record.empty()) run.files.push_back({kStatePath, record, 0600});
    run.readBack.push_back(kStatePath);
    auto result = runInNamespace(run);
    if (!result) {
      ADD_FAILURE() << result.error().message();
      return "";
    }
    const ReadBackEntry* state = result->file(kStatePath);
    EXPECT_NE(state, nullptr) << result->err.substr(0, 2000);
    return state ? state->content : "";
  }

  NamespaceResult status(const std::string& record, std::vector<std::string> flags = {}) {
    NamespaceRun run;
    run.argv = {kAgent, "-status"};
    run.argv.insert(run.argv.end(), flags.begin(), flags.end());
    run.removed = {"/etc/quorvel", "/var/lib/quorvel"};
    run.files = {{kConfigPath, registeredConfig(server.url()), 0600}};
    if (!record.empty()) run.files.push_back({kStatePath, record, 0600});
    auto result = runInNamespace(run);
    EXPECT_TRUE(result) << result.error().message();
    return result ? *result : NamespaceResult{};
  }
};

TEST_F(CheckInHealth, OnlineThenFailingWithTheErrorThenOnlineAgain) {
  const std::string never = status("").out;
  EXPECT_THAT(never, HasSubstr("\x1b[1mStatus:\x1b[0m \x1b[37monline\x1b[0m\n"));  // no record: as before
  EXPECT_THAT(never, HasSubstr("\x1b[1mLast Check-in:\x1b[0m \x1b[33mNever\x1b[0m\n"));

  const std::string checkedIn = loop(server.url(), "");
  const NamespaceResult online = status(checkedIn);
  EXPECT_EQ(online.exit.status, 0) << online.err;
  EXPECT_THAT(online.out, HasSubstr("\x1b[1mStatus:\x1b[0m \x1b[37monline\x1b[0m\n"));
  EXPECT_THAT(online.out, HasSubstr(" seconds ago\n"));
  EXPECT_THAT(online.out, Not(HasSubstr("Last Error")));

  const std::string dead = loop("http://127.0.0.1:1", checkedIn);
  EXPECT_THAT(dead, Not(HasSubstr(kSecretMark)));
  const NamespaceResult failing = status(dead);
  EXPECT_THAT(failing.out, HasSubstr("\x1b[1mStatus:\x1b[0m \x1b[37mfailing\x1b[0m\n"));
  EXPECT_THAT(failing.out, HasSubstr(" seconds ago\n\x1b[1mLast Error:\x1b[0m "));  // the success is kept
  EXPECT_THAT(failing.out, HasSubstr("http://127.0.0.1:1/api/v1/agents/"));
  EXPECT_THAT(failing.out, HasSubstr("Couldn't connect to server\n"));

  // For a monitor: one JSON object, and exit status 1 unless online.
  const NamespaceResult failingJSON = status(dead, {"-export", "json"});
  EXPECT_EQ(failingJSON.exit.status, 1) << failingJSON.err;
  EXPECT_EQ(failingJSON.err, "");
  const auto failed = JsonValue::parse(failingJSON.out);
  EXPECT_EQ(failed["agent_id"], kAgentID);
  EXPECT_EQ(failed["server"], server.url());
  EXPECT_EQ(failed["status"], "failing");
  EXPECT_TRUE(failed["last_check_in"].kind() == JsonValue::Kind::string) << failingJSON.out;
  EXPECT_THAT(failed["last_error"].string(), HasSubstr("Couldn't connect to server"));
  EXPECT_TRUE(failed["last_scan"].isNull());
  EXPECT_EQ(failed["update_count"], 0);
  EXPECT_THAT(failed["reboot_required"].string(), ::testing::AnyOf("true", "false", "unknown"));
  EXPECT_TRUE(failed["reboot_required_reasons"].kind() == JsonValue::Kind::array) << failingJSON.out;
  EXPECT_EQ(failed["reports_waiting"], 0);
  const NamespaceResult onlineJSON = status(checkedIn, {"-export=json"});
  EXPECT_EQ(onlineJSON.exit.status, 0) << onlineJSON.err;
  EXPECT_EQ(JsonValue::parse(onlineJSON.out)["status"], "online");
  EXPECT_TRUE(JsonValue::parse(onlineJSON.out)["last_error"].isNull());
  const NamespaceResult csv = status(checkedIn, {"-export=csv"});
  EXPECT_EQ(csv.exit.status, 1);
  EXPECT_THAT(csv.err, HasSubstr("Status command failed:unsupported export format: csv (supported: json)"));

  const NamespaceResult back = status(loop(server.url(), dead));
  EXPECT_THAT(back.out, HasSubstr("\x1b[1mStatus:\x1b[0m \x1b[37monline\x1b[0m\n"));
  EXPECT_THAT(back.out, Not(HasSubstr("Last Error")));
}

// A hundred cycles and more of rapid polling within seconds: one rename of the record, the
// first; the configuration's own saves are not counted.
TEST_F(CheckInHealth, RapidPollingRewritesTheRecordNoMoreThanOnceAMinute) {
  NamespaceRun run = loopRun(registeredConfig(server.url(), "  \"rapid_polling_enabled\": true,\n"
                                                            "  \"rapid_polling_until\": \"2999-01-01T00:00:00Z\",\n"),
                             40s);
  // The agent ends by SIGKILL under the tracer, so that the tracer ends with it; the seccomp
  // filter stops the processes only at the renames, so that they keep their speed.
  run.argv = {"/usr/bin/strace", "-f", "--seccomp-bpf", "-qq", "-e", "trace=rename,renameat,renameat2", "-o",
              "/var/lib/quorvel-trace", "/usr/bin/timeout", "-s", "KILL", "20", kAgent};
  run.readBack = {"/var/lib/quorvel-trace", kStatePath};
  auto result = runInNamespace(run);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_GE(occurrences(result->err, "Checking in with server..."), 100u) << result->err.substr(0, 2000);
  const ReadBackEntry* trace = result->file("/var/lib/quorvel-trace");
  ASSERT_NE(trace, nullptr);
  EXPECT_EQ(occurrences(trace->content, "checkin_state.json\""), 1u) << trace->content.substr(0, 3000);
  ASSERT_NE(result->file(kStatePath), nullptr);
}

}  // namespace
}  // namespace ostvane::testing::faults
