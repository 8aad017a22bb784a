/*
 * Runs the scan-updates handler against stub package programs and a fake management server, then
 * checks the requests, the log lines and the returned status. A test first adds the programs it
 * wants present and changes any server reply, because the scan uses them as it runs; a scanner
 * whose program is not there is listed as not available. The command log is posted first, and an
 * updates report follows only if something was found. The outbox keeps a report that the server
 * could not take and holds back the ones after it.
 */
#include "agent/handle_scan_updates.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/files.hpp"
#include "platform/log.hpp"
#include "support/fake_http_server.hpp"
#include "support/json_value.hpp"
#include "support/kept_output.hpp"
#include "support/log_capture.hpp"
#include "support/stub_programs.hpp"
#include "support/temp_dir.hpp"

namespace ostvane::agent {
namespace {

using ostvane::testing::JsonValue;
using testing::FakeHttpServer;
using testing::StubPrograms;

// The ID goes both into the expected paths and, parsed, into the configuration. A request meets
// the replies set up for it only if the client builds its path from the configured ID.
constexpr const char* kAgentID = "5f0c8a4e-2b1d-4c3e-9a7f-112233445566";
const std::string kLogsPath = std::string("/api/v1/agents/") + kAgentID + "/logs";
const std::string kUpdatesPath = std::string("/api/v1/agents/") + kAgentID + "/updates";

std::string fixture(const char* name) {
  return files::readFile(std::string(OSTVANE_FIXTURES) + "/agent/" + name).value();
}

testing::CannedReply canned(int status, std::string body) {
  testing::CannedReply reply;
  reply.status = status;
  reply.body = std::move(body);
  return reply;
}

// The management server, the agent's configuration and client, and stub package programs.
// The scan takes only the time from its environment: a clock that stands still.
class StoppedClock final : public Environment {
 public:
  // The quarter second shows how the report writes fractions: 250'000'000 nanoseconds become .25,
  // without trailing zeros.
  Time clock = Time::fromUnix(1'780'000'000, 250'000'000);  // 2026-05-28T20:26:40.25Z
  // Every reading is the same, so a scan takes 0 seconds however slow the machine is, and the
  // log's duration_seconds can be compared exactly.
  Time now() override { return clock; }
  void sleepSeconds(std::int64_t) override {}
  std::int64_t randomWaitSeconds() override { return 0; }
  Result<system::LightweightMetrics> lightweightMetrics() override { return fail("not measured"); }
  Result<system::SystemInfo> systemInfo() override { return fail("not gathered"); }
};

class HandleScanUpdatesTest : public ::testing::Test {
 protected:
  HandleScanUpdatesTest() : client(server.url(), "access-token") {
    cfg.AgentID = Uuid::parse(kAgentID).value();
    server.reply("POST", kLogsPath, canned(200, "{}"));
    server.reply("POST", kUpdatesPath, canned(200, "{}"));
  }

  // Without an argument the Docker scanner is null and the log calls it not available. The APT and
  // DNF scanners depend on the stubs instead.
  Status scan(std::unique_ptr<scanner::DockerScanner> docker = nullptr) {
    Scanners scanners{.docker = std::move(docker)};
    // The context is built anew for each scan from the fixture's members. The scanners live in
    // this function, so they last until the handler has returned.
    CommandContext context{env, client, cfg, scanners, terminal, outbox};
    return handleScanUpdates(context, client::Command{.ID = "cmd-42"});
  }

  // The bodies the server received, parsed, in order.
  std::vector<std::pair<std::string, JsonValue>> posts() const {
    std::vector<std::pair<std::string, JsonValue>> out;
    for (const auto& r : server.requests()) out.emplace_back(r.path, JsonValue::parse(r.body));
    return out;
  }

  // With no other programs on the PATH, the result does not depend on the package managers of the
  // machine running the tests.
  StubPrograms stubs{StubPrograms::Path::only};
  // Declared before the client, whose constructor needs this server's address: members are
  // initialised in the order of their declaration.
  FakeHttpServer server;
  ostvane::testing::KeptOutput terminal;  // the image scanner's warnings
  client::Client client;
  config::Config cfg;
  StoppedClock env;
  ostvane::testing::LogCapture logs;
  // Has to come before the outbox, which keeps its files in this directory, and is therefore also
  // destroyed after it.
  testing::TempDir scratch;
  cache::Outbox outbox{scratch.file("outbox")};
};

TEST_F(HandleScanUpdatesTest, OnlyAptWithThreeUpdates) {
  stubs.add("apt-get", "");
  stubs.add("apt", fixture("apt_three_updates.txt"));
  ASSERT_TRUE(scan());

  auto sent = posts();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].first, kLogsPath);
  // The log is compared as a whole, so a field too many or too few fails as well. Its stdout has
  // one line for each scanner in a fixed order, found or not available, then the total, with no
  // newline at the end.
  EXPECT_EQ(sent[0].second, JsonValue::parse(R"({
    "command_id": "cmd-42", "action": "scan_updates", "result": "success",
    "stdout": "Scan Results:\nFound 3 APT updates\nDNF scanner not available\nDocker scanner not available\nWindows Update scanner not available\nWinget scanner not available\nTotal Updates Found: 3",
    "stderr": "", "exit_code": 0, "duration_seconds": 0})"));
  EXPECT_EQ(sent[1].first, kUpdatesPath);
  EXPECT_EQ(sent[1].second["command_id"], "cmd-42");
  // Stops the test before the indexes below could reach past a shorter list.
  ASSERT_EQ(sent[1].second["updates"].size(), 3u);
  EXPECT_EQ(sent[1].second["updates"][0]["package_name"], "libssl3");
  EXPECT_EQ(sent[1].second["updates"][2]["package_name"], "vim");
  EXPECT_EQ(sent[1].second["timestamp"], "2026-05-28T20:26:40.25Z");  // the environment clock's reading
  EXPECT_EQ(logs.lines(), (std::vector<std::string>{"Scanning for updates...", "  - Scanning APT packages...",
                                                    "    Found 3 APT updates", "✓ Reported 3 updates to server"}));
}

TEST_F(HandleScanUpdatesTest, OneScannerFailsOthersFindUpdates) {
  stubs.add("apt-get", "");
  stubs.add("apt", "", 100);
  // dnf check-update exits with 100 when there are updates, so this status is a success here,
  // while the same 100 from apt above is a failure.
  stubs.answer("dnf", "check-update", "bash.x86_64 5.2.15-5.fc39 updates\nzsh.x86_64 5.9-6.fc39 fedora\n", 100);
  // Repositories without updateinfo: no advisory names an update.
  stubs.answer("dnf", "--version", "4.14.0\n");
  stubs.answer("dnf", "-q updateinfo list --updates", "");
  stubs.answer("dnf", "-q updateinfo list --updates --with-cve", "");
  // One answer serves whichever package rpm is asked about.
  stubs.add("rpm", "5.2.15");
  ASSERT_TRUE(scan());

  auto sent = posts();
  ASSERT_EQ(sent.size(), 2u);
  // One failed scanner does not fail the command as long as another finds updates. The failure is
  // still told in the log's stdout and stderr.
  EXPECT_EQ(sent[0].second["result"], "success");
  EXPECT_EQ(sent[0].second["exit_code"], 0);
  // The failed APT scanner has no line among the results; its message comes under Scan Errors,
  // between the results and the total.
  EXPECT_EQ(sent[0].second["stdout"],
            "Scan Results:\nFound 2 DNF updates\nDocker scanner not available\nWindows Update scanner not available\n"
            "Winget scanner not available\nScan Errors:\nAPT scan failed: failed to run apt list: exit status 100\n"
            "Total Updates Found: 2");
  EXPECT_EQ(sent[0].second["stderr"], "APT scan failed: failed to run apt list: exit status 100");
  // Both entries come from DNF, as the APT scan added nothing.
  ASSERT_EQ(sent[1].second["updates"].size(), 2u);
  EXPECT_EQ(sent[1].second["updates"][0]["package_type"], "dnf");
  EXPECT_EQ(logs.lines(),
            (std::vector<std::string>{"Scanning for updates...", "  - Scanning APT packages...",
                                      "    APT scan failed: failed to run apt list: exit status 100",
                                      "  - Scanning DNF packages...", "    Found 2 DNF updates",
                                      "✓ Reported 2 updates to server"}));
}

TEST_F(HandleScanUpdatesTest, AllFailing) {
  // No apt-get is stubbed, and the APT scan still gets as far as apt list, whose status 1 ends up
  // in the error.
  stubs.add("apt", "", 1);
  stubs.add("dnf", "", 1);
  auto status = scan();
  ASSERT_FALSE(status);
  // The returned error joins the scanners' messages with a semicolon and a space, while the log's
  // stderr and stdout put each on its own line.
  EXPECT_EQ(status.error().message(),
            "all scanners failed: APT scan failed: failed to run apt list: exit status 1; "
            "DNF scan failed: failed to run dnf check-update: exit status 1");
  auto sent = posts();
  // With nothing found the updates report is left out, and the log is the only request.
  ASSERT_EQ(sent.size(), 1u) << "no updates report";
  EXPECT_EQ(sent[0].second["result"], "failure");
  EXPECT_EQ(sent[0].second["exit_code"], 1);
  EXPECT_EQ(sent[0].second["stderr"],
            "APT scan failed: failed to run apt list: exit status 1\n"
            "DNF scan failed: failed to run dnf check-update: exit status 1");
  // There is no total line when no update was found.
  EXPECT_EQ(sent[0].second["stdout"],
            "Scan Results:\nDocker scanner not available\nWindows Update scanner not available\n"
            "Winget scanner not available\nScan Errors:\n"
            "APT scan failed: failed to run apt list: exit status 1\n"
            "DNF scan failed: failed to run dnf check-update: exit status 1");
  EXPECT_EQ(logs.lines().back(), "✓ No updates found");
}

TEST_F(HandleScanUpdatesTest, NoneAvailable) {
  // No scanner at all is a success with nothing found, unlike the test above, where scanners were
  // present and failed.
  ASSERT_TRUE(scan());
  auto sent = posts();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].second["result"], "success");
  EXPECT_EQ(sent[0].second["stdout"],
            "Scan Results:\nAPT scanner not available\nDNF scanner not available\nDocker scanner not available\n"
            "Windows Update scanner not available\nWinget scanner not available");
  EXPECT_EQ(sent[0].second["stderr"], "");
  EXPECT_EQ(logs.lines(), (std::vector<std::string>{"Scanning for updates...", "✓ No updates found"}));
}

// The container scanner runs and finds nothing, yet the scan fails: only APT had something to
// say, and it failed.
TEST_F(HandleScanUpdatesTest, FailureDespiteAnEmptyDockerScan) {
  testing::TempDir dir;
  // A second fake server stands in for the Docker Engine on a Unix socket, apart from the
  // management server, so its requests do not show up in posts.
  FakeHttpServer engine(FakeHttpServer::UnixSocket{dir.file("engine.sock")});
  // The ping is answered with the API version the engine speaks, and anything else with an empty
  // list, so the engine is reachable but has nothing to scan.
  engine.otherwise([](const testing::RecordedRequest& r) {
    if (r.target == "/_ping") return testing::CannedReply(200, "OK").header("Api-Version", "1.45");
    return testing::CannedReply(200, "[]");
  });
  auto engineClient = scanner::EngineClient::create({.host = "unix://" + engine.socketPath(), .apiVersion = "", .certPath = ""});
  ASSERT_TRUE(engineClient);
  // Takes the client out of the result, which must not be used again afterwards; the check above
  // makes sure there is one.
  auto docker = std::make_unique<scanner::DockerScanner>(std::move(*engineClient), scanner::NewRegistryClient(), terminal);
  stubs.add("docker", "");
  stubs.add("apt", "", 2);
  auto status = scan(std::move(docker));
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "all scanners failed: APT scan failed: failed to run apt list: exit status 2");
  auto sent = posts();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].second["stdout"],
            "Scan Results:\nDNF scanner not available\nFound 0 Docker image updates\n"
            "Windows Update scanner not available\nWinget scanner not available\nScan Errors:\n"
            "APT scan failed: failed to run apt list: exit status 2");
  // Index 3 follows the opening line and two lines for APT, its start and its failure. The absent
  // DNF scanner logs nothing.
  EXPECT_EQ(logs.lines()[3], "  - Scanning Docker images...");
  EXPECT_EQ(logs.lines()[4], "    Found 0 Docker image updates");
}

// An engine that does not answer counts as not available, like an absent scanner.
TEST_F(HandleScanUpdatesTest, UnreachableEngineIsNotAvailable) {
  testing::TempDir dir;
  // Nothing listens at this path. Creating the client succeeds all the same, so the missing engine
  // is noticed only when it is asked.
  auto engineClient = scanner::EngineClient::create({.host = "unix://" + dir.file("none.sock"), .apiVersion = "", .certPath = ""});
  ASSERT_TRUE(engineClient);
  auto docker = std::make_unique<scanner::DockerScanner>(std::move(*engineClient), scanner::NewRegistryClient(), terminal);
  // The docker program is present, so it is the silent engine that makes the scanner not
  // available.
  stubs.add("docker", "");
  ASSERT_TRUE(scan(std::move(docker)));
  EXPECT_EQ(posts()[0].second["stdout"],
            "Scan Results:\nAPT scanner not available\nDNF scanner not available\nDocker scanner not available\n"
            "Windows Update scanner not available\nWinget scanner not available");
}

TEST_F(HandleScanUpdatesTest, UpdatesReportFailsAfterTheLogWentOut) {
  stubs.add("apt", fixture("apt_three_updates.txt"));
  // Only the updates path fails; the log is still accepted.
  server.reply("POST", kUpdatesPath, canned(500, "oops"));
  auto status = scan();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(),
            "failed to report updates: failed to report updates: 500 Internal Server Error - oops");
  // The error keeps the one beneath it as its cause, not just its text in the message.
  ASSERT_NE(status.error().cause(), nullptr);
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, kLogsPath);
  // The log had gone out before the updates failed, so it still says success, and the failure
  // shows only in the returned error.
  EXPECT_EQ(JsonValue::parse(requests[0].body)["result"], "success");
  // The last line is the scan's own count: the line about updates reported to the server is
  // missing, because they did not arrive.
  EXPECT_EQ(logs.lines().back(), "    Found 3 APT updates");
}

// The updates go after the log they belong to: while the log waits, they wait behind it, unsent.
TEST_F(HandleScanUpdatesTest, LogReportFailsAndTheUpdatesWaitBehindIt) {
  stubs.add("apt", fixture("apt_three_updates.txt"));
  server.reply("POST", kLogsPath, canned(503, "busy"));
  auto status = scan();
  ASSERT_FALSE(status);
  // The returned error speaks of the updates alone. The log's failure is not returned but written
  // to the agent's log, as checked below.
  EXPECT_EQ(status.error().message(),
            "failed to report updates: kept in the outbox behind 1 older report(s) until a later check-in");
  // The only request is the log's. The updates were put in the outbox without being tried.
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].path, kLogsPath);
  EXPECT_EQ(logs.lines()[3], "Failed to report scan log: failed to report log: 503 Service Unavailable - busy");
  // The zero-padded numbers make the order of the names the order of sending; without the padding,
  // 10 would sort before 2. The log holds 1 and the updates 2, so the log will go first.
  EXPECT_THAT(outbox.waiting(), ::testing::ElementsAre("00000000000000000001-logs.json", "00000000000000000002-updates.json"));
}

}  // namespace
}  // namespace ostvane::agent
