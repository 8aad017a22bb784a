// The hourly host inventory report against a fake management server on 127.0.0.1.

#include "agent/system_info_report.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent_fixture.hpp"

namespace ostvane::agent {
namespace {

using testing::agentPath;
using testing::CannedReply;
using testing::kAgentID;

// Calls reportSystemInfo with a prepared inventory and compares what reaches the server, mostly as
// exact text. The fixture supplies the inventory, clock and config, while the client here carries
// the access token that ends up in the Authorization header. The tests vary one side at a time:
// first what the inventory holds, then how the server answers, then an inventory that cannot be
// collected.
class SystemInfoReportTest : public testing::AgentTest {
 protected:
  client::Client apiClient{server.url(), "access-old", std::make_shared<http::Transport>()};
};

// The metadata is a merge: the inventory's own entries, then keys drawn from its other fields.
// Where both have a key the inventory's entry wins, so hostname stays "from-inventory". The keys
// come out in alphabetical order.
TEST_F(SystemInfoReportTest, SendsTheInventoryWithItsMetadataLast) {
  // Changes only the metadata of the fixture's inventory. The arrow needs an inventory to be
  // present, so it could not follow an assigned Error.
  env.inventory->Metadata = {{"collected_at", "2026-05-28T20:00:00Z"}, {"hostname", "from-inventory"}, {"rack", "b7"}};

  ASSERT_TRUE(reportSystemInfo(env, apiClient, cfg));
  auto requests = server.requests(agentPath("system-info"));
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, std::string("/api/v1/agents/") + kAgentID + "/system-info");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer access-old");
  // Figures such as cpu_cores are sent as numbers here, while the registration request sends them
  // as strings in its metadata.
  EXPECT_EQ(requests[0].body,
            R"({"timestamp":"2026-05-28T20:26:40Z","cpu_model":"Example CPU @ 3.00GHz","cpu_cores":8,"cpu_threads":8,)"
            R"("memory_total":17179869184,"disk_total":53687091200,"disk_used":10737418240,"ip_address":"192.0.2.10",)"
            R"("processes":123,"uptime":"up 3 days","metadata":{"collected_at":"2026-05-28T20:00:00Z",)"
            R"("disk_filesystem":"/dev/sda1","disk_mount":"/","hostname":"from-inventory",)"
            R"x("os_architecture":"amd64","os_type":"linux","os_version":"Debian GNU/Linux 12 (bookworm)","rack":"b7",)x"
            R"("reboot_required":"unknown","reboot_required_reasons":"","services_needing_restart":""}})");
}

// Figures that are empty or zero are left out at the top level, but hostname and the os keys stay
// in the metadata as empty strings. Without a disk entry the two disk keys are missing as well.
TEST_F(SystemInfoReportTest, ASparseInventoryLeavesOutEmptyFigures) {
  system::SystemInfo sparse;
  sparse.Metadata = {{"collected_at", "2026-05-28T20:00:00Z"}};
  env.inventory = sparse;

  ASSERT_TRUE(reportSystemInfo(env, apiClient, cfg));
  EXPECT_EQ(server.requests(agentPath("system-info")).at(0).body,
            R"({"timestamp":"2026-05-28T20:26:40Z","metadata":{"collected_at":"2026-05-28T20:00:00Z",)"
            R"("hostname":"","os_architecture":"","os_type":"","os_version":"",)"
            R"("reboot_required":"unknown","reboot_required_reasons":"","services_needing_restart":""}})");
}

// The server gets all three keys in each state, so an old value can be replaced by an empty one.
// An unknown service list (nullopt) and a known empty one look the same when sent.
TEST_F(SystemInfoReportTest, TheRebootKeysAreAlwaysWritten) {
  using system::RebootRequired;
  struct Case {
    system::RebootStatus reboot;
    const char* keys;  // the three keys as sent
  };
  // The second row passes a reason together with the state "no": the state decides, and "stale"
  // must not be sent.
  const Case cases[] = {
      // Reasons in the order found, services as needrestart listed them.
      {{RebootRequired::yes, {"libc6", "kernel 6.1.0-9-amd64 → 6.1.0-10-amd64"}, std::vector<std::string>{"cron.service", "ssh.service"}},
       R"("reboot_required":"true","reboot_required_reasons":"libc6, kernel 6.1.0-9-amd64 → 6.1.0-10-amd64",)"
       R"("services_needing_restart":"cron.service, ssh.service")"},
      // After the reboot the reasons clear; a known empty list is empty too.
      {{RebootRequired::no, {"stale"}, std::vector<std::string>{}},
       R"("reboot_required":"false","reboot_required_reasons":"","services_needing_restart":"")"},
      {{RebootRequired::unknown, {}, std::nullopt},
       R"("reboot_required":"unknown","reboot_required_reasons":"","services_needing_restart":"")"},
  };
  for (const Case& c : cases) {
    system::SystemInfo inventory;
    inventory.Metadata = {{"collected_at", "2026-05-28T20:00:00Z"}};
    inventory.Reboot = c.reboot;
    env.inventory = inventory;
    ASSERT_TRUE(reportSystemInfo(env, apiClient, cfg));
    // Requests pile up over the rows, so the last one belongs to this row.
    EXPECT_THAT(server.requests(agentPath("system-info")).back().body, ::testing::HasSubstr(c.keys));
  }
}

// A 404 counts as success, so a server without this endpoint causes no error. A 201 is a failure
// although it is in the 2xx range: success is not decided by the range.
TEST_F(SystemInfoReportTest, ServerAnswers) {
  struct Case {
    CannedReply reply;
    const char* error;  // empty: success
  };
  // The prefix stands twice in the expected messages. They are compared as a whole, so changing
  // either occurrence shows up here.
  const Case cases[] = {
      {CannedReply(200, ""), ""},
      {CannedReply(404, "no such endpoint"), ""},
      {CannedReply(500, "oops"), "failed to report system info: failed to report system info: 500 Internal Server Error - oops"},
      {CannedReply(201, "created"), "failed to report system info: failed to report system info: 201 Created - created"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply.status);
    server.reply("POST", agentPath("system-info"), c.reply);
    Status status = reportSystemInfo(env, apiClient, cfg);
    if (*c.error == '\0') {
      EXPECT_TRUE(status) << status.error().message();
    } else {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().message(), c.error);
    }
  }
}

// Unlike registration, this report has no reduced form to fall back on: without an inventory it
// returns the error. The request list is checked without a path, so no other endpoint may be
// called either.
TEST_F(SystemInfoReportTest, InventoryFailureSendsNothing) {
  env.inventory = Error("cat: exit status 1");
  Status status = reportSystemInfo(env, apiClient, cfg);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "failed to get system info: cat: exit status 1");
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace ostvane::agent
