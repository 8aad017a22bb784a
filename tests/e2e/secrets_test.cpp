// What the built agent keeps to itself: a password in the server URL is shown as "***" in the
// registration banner, the loop's start banner and -status (the saved configuration keeps the
// URL as given), and the registration token never reaches the programs it runs.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "e2e/faults_fixture.hpp"
#include "support/stub_programs.hpp"
#include "support/temp_dir.hpp"

namespace ostvane::testing::faults {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kCachePath = "/var/lib/quorvel/last_scan.json";
// Passed to the agent in its environment; a child that got it would record it.
constexpr const char* kTokenInEnvironment = "OSTVANE_REGISTRATION_TOKEN=SECRET-enrol-env";

// The server's URL with a user and the password (a secret, as the fixture marks them) before
// the host, and the form every line must show instead.
std::string withPassword(const std::string& url, const std::string& password = "SECRET-password") {
  const std::size_t host = url.find("://") + 3;
  return url.substr(0, host) + "user:" + password + "@" + url.substr(host);
}
std::string redacted(const std::string& url) { return withPassword(url, "***"); }

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A stub that adds its environment to a file (one copy a call, so that a kill of the agent
// during a later call leaves the earlier copies whole) and then does what the real program does.
void recordEnvironment(StubPrograms& stubs, const std::string& name, const std::string& file,
                       const std::string& then) {
  stubs.addScript(name, "/usr/bin/env >> '" + file + "'\n" + then);
}

// What a child recorded: the variables the agent was given, without the registration token.
void expectTokenWithheld(const std::string& environment) {
  EXPECT_THAT(environment, Not(HasSubstr(kSecretMark))) << environment;
  EXPECT_THAT(environment, Not(HasSubstr("OSTVANE_REGISTRATION_TOKEN=")));
  EXPECT_THAT(environment, HasSubstr("\nDEBIAN_FRONTEND=noninteractive\n"));
  EXPECT_THAT(environment, HasSubstr("\nhttp_proxy=http://proxy.invalid:3128\n"));
  EXPECT_THAT(environment, HasSubstr("PATH="));
}

TEST(ServerURLPassword, RegistrationShowsItRedacted) {
  ManagementServer server;
  server.reply("POST", kRegisterPath, CannedReply(200, std::string(R"({"agent_id":")") + kAgentID +
                                                           R"(","token":"SECRET-access","refresh_token":"SECRET-refresh"})"));
  std::string closedURL;
  {
    FakeHttpServer closed;  // a port that was free a moment ago and is closed now
    closedURL = closed.url();
  }
  NamespaceRun run;
  run.removed = {"/etc/quorvel", "/var/lib/quorvel"};
  run.readBack = {kConfigPath};

  run.argv = {kAgent, "-register", "-server", withPassword(server.url()), "-token", "SECRET-enrol"};
  auto registered = runInNamespace(run);
  ASSERT_TRUE(registered) << registered.error().message();
  EXPECT_EQ(registered->exit.status, 0) << registered->err;
  EXPECT_THAT(registered->out, HasSubstr("\n🌐 Server: " + redacted(server.url()) + "\n"));
  expectNoSecretLeaked(*registered, server.requests());
  // The configuration is what the operator gave.
  ASSERT_NE(registered->file(kConfigPath), nullptr);
  EXPECT_THAT(registered->file(kConfigPath)->content,
              HasSubstr("\"server_url\": \"" + withPassword(server.url()) + "\""));

  run.argv = {kAgent, "-register", "-server", withPassword(closedURL), "-token", "SECRET-enrol"};
  auto refused = runInNamespace(run);
  ASSERT_TRUE(refused) << refused.error().message();
  EXPECT_EQ(refused->exit.status, 1);
  EXPECT_THAT(refused->err, HasSubstr("Registration failed:Post \"" + redacted(closedURL) + "/api/v1/agents/register\": "));
  expectNoSecretLeaked(*refused, {});
}

// The loop's banner, and the inventory it gathers at start: a real df behind a stub that
// records the environment it was started with.
TEST(ServerURLPassword, LoopBannerShowsItRedactedAndInventoryLacksTheToken) {
  ManagementServer server;
  StubPrograms stubs;
  const std::string recorded = stubs.binDir() + "/../df.env";
  recordEnvironment(stubs, "df", recorded, "exec /bin/df \"$@\"");
  NamespaceRun run = loopRun(registeredConfig(withPassword(server.url())), 3s);
  run.env.insert(run.env.end(),
                 {kTokenInEnvironment, "DEBIAN_FRONTEND=noninteractive", "http_proxy=http://proxy.invalid:3128",
                  "no_proxy=127.0.0.1"});
  auto result = runInNamespace(run);
  ASSERT_TRUE(result) << result.error().message();
  expectLogged(result->err, "🌐 SERVER: " + redacted(server.url()) + "\n");
  expectLogged(result->err, "Check-in successful");
  expectNoSecretLeaked(*result, server.requests());
  EXPECT_EQ(result->file(kConfigPath)->content, registeredConfig(withPassword(server.url())));
  ASSERT_FALSE(stubs.calls("df").empty()) << "no inventory gathered";
  expectTokenWithheld("\n" + readFile(recorded));
}

// A local scan stores the configured URL, redacted, with the agent's identity; -status shows it
// redacted.
// The scan's package tools start without the token.
TEST(ServerURLPassword, StatusShowsItRedactedAndScanToolsLackTheToken) {
  StubPrograms stubs(StubPrograms::Path::only);
  const std::string recorded = stubs.binDir() + "/../apt.env";
  stubs.add("apt-get", "");
  recordEnvironment(stubs, "apt", recorded,
                    "echo 'libssl3/stable 3.0.2 amd64 [upgradable from: 3.0.1]'");
  const std::string url = withPassword("http://127.0.0.1:1");
  NamespaceRun run;
  run.env = {"PATH=" + stubs.binDir(), "DOCKER_HOST=unix:///nonexistent/docker.sock", kTokenInEnvironment,
             "DEBIAN_FRONTEND=noninteractive", "http_proxy=http://proxy.invalid:3128"};
  run.removed = {"/etc/quorvel", "/var/lib/quorvel"};
  run.files = {{kConfigPath, registeredConfig(url), 0600}};
  run.readBack = {kCachePath};

  run.argv = {kAgent, "-scan"};
  auto scan = runInNamespace(run);
  ASSERT_TRUE(scan) << scan.error().message();
  EXPECT_EQ(scan->exit.status, 0) << scan->err;
  expectNoSecretLeaked(*scan, {});
  expectTokenWithheld("\n" + readFile(recorded));
  const ReadBackEntry* cache = scan->file(kCachePath);
  ASSERT_NE(cache, nullptr);
  // The cache holds the URL only to show it: the password never reaches that file.
  EXPECT_THAT(cache->content, Not(HasSubstr(kSecretMark)));
  EXPECT_THAT(cache->content, HasSubstr("\"server_url\": \"" + redacted("http://127.0.0.1:1") + "\""));

  run.argv = {kAgent, "-status"};
  run.files.push_back({kCachePath, cache->content, 0600});
  auto status = runInNamespace(run);
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(status->exit.status, 0) << status->err;
  EXPECT_THAT(status->out, HasSubstr("\x1b[1mServer:\x1b[0m " + redacted("http://127.0.0.1:1") + "\n"));
  expectNoSecretLeaked(*status, {});
}

}  // namespace
}  // namespace ostvane::testing::faults
