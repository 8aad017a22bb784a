// The built binary on the configuration's proxy and TLS settings: the management server is
// named agent-server.test, which only the test's proxy can reach, so every request that
// succeeds went through it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "e2e/faults_fixture.hpp"
#include "support/connect_proxy.hpp"
#include "support/test_ca.hpp"

namespace ostvane::testing {
namespace {

using faults::kAgent;
using faults::kAgentID;
using faults::kCommandsPath;
using faults::kConfigPath;
using faults::kRegisterPath;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string kRegistered = std::string(R"({"agent_id":")") + kAgentID +
                                R"(","token":"SECRET-access","refresh_token":"SECRET-refresh"})";

NamespaceRun enrolment(std::vector<std::string> flags, std::string config) {
  NamespaceRun run;
  run.argv = {kAgent, "-register", "-token", "SECRET-enrol", "-config", "/etc/elsewhere/agent.json"};
  run.argv.insert(run.argv.end(), flags.begin(), flags.end());
  run.removed = {"/etc/quorvel", "/etc/elsewhere", "/var/lib/quorvel"};
  run.files = {{"/etc/elsewhere/agent.json", std::move(config), 0600}};
  run.readBack = {kConfigPath};
  return run;
}

// Registration and check-ins through the configured proxy with its credentials, the server
// trusted through tls.ca_file alone; the password in no output.
TEST(ConnectionSettings, RegistrationAndCheckInsGoThroughTheProxy) {
  TestCA ca;
  FakeHttpServer server(ca);
  server.otherwise([](const RecordedRequest&) { return CannedReply(200, "{}"); });
  server.reply("POST", kRegisterPath, CannedReply(200, kRegistered));
  ConnectProxy proxy;
  proxy.route(kProxiedHost);
  proxy.requireAuthorization("Basic YWdlbnQ6U0VDUkVULXByb3h5");  // agent:SECRET-proxy
  const std::string serverURL = std::string("https://") + kProxiedHost + ":" + std::to_string(server.port());
  const std::string settings = R"({"proxy":{"enabled":true,"https":")" + proxy.url() +
                               R"(","username":"agent","password":"SECRET-proxy"},"tls":{"ca_file":")" +
                               ca.caFile() + R"("}})";

  auto registered = runInNamespace(enrolment({"-server", serverURL}, settings));
  ASSERT_TRUE(registered) << registered.error().message();
  ASSERT_EQ(registered->exit.status, 0) << registered->err;
  ASSERT_EQ(server.requests(kRegisterPath).size(), 1u);
  const ReadBackEntry* saved = registered->file(kConfigPath);
  ASSERT_NE(saved, nullptr);

  auto looped = runInNamespace(faults::loopRun(saved->content, std::chrono::seconds(4)));
  ASSERT_TRUE(looped) << looped.error().message();
  EXPECT_FALSE(server.requests(kCommandsPath).empty()) << looped->err;
  ASSERT_FALSE(proxy.requests().empty());
  for (const RecordedRequest& head : proxy.requests()) {
    EXPECT_EQ(head.method, "CONNECT");
    EXPECT_EQ(head.header("Proxy-Authorization"), "Basic YWdlbnQ6U0VDUkVULXByb3h5");
  }
  faults::expectNoSecretLeaked(*registered, server.requests());
  faults::expectNoSecretLeaked(*looped, server.requests());
}

// -proxy-https sends the registration through the proxy; -proxy-no naming the server's host
// asks it directly, where its name does not resolve.
TEST(ConnectionSettings, ProxyFlagsAndTheirExceptions) {
  TestCA ca;
  FakeHttpServer server(ca);
  server.otherwise([](const RecordedRequest&) { return CannedReply(200, "{}"); });
  server.reply("POST", kRegisterPath, CannedReply(200, kRegistered));
  ConnectProxy proxy;
  proxy.route(kProxiedHost);
  const std::string serverURL = std::string("https://") + kProxiedHost + ":" + std::to_string(server.port());
  const std::string settings = R"({"tls":{"ca_file":")" + ca.caFile() + R"("}})";

  auto through = runInNamespace(enrolment({"-server", serverURL, "-proxy-https", proxy.url()}, settings));
  ASSERT_TRUE(through) << through.error().message();
  EXPECT_EQ(through->exit.status, 0) << through->err;
  EXPECT_EQ(proxy.requests().size(), 1u);

  auto bypassed = runInNamespace(
      enrolment({"-server", serverURL, "-proxy-https", proxy.url(), "-proxy-no", kProxiedHost}, settings));
  ASSERT_TRUE(bypassed) << bypassed.error().message();
  EXPECT_EQ(bypassed->exit.status, 1);
  EXPECT_THAT(bypassed->err, HasSubstr("Registration failed:Post \"" + serverURL + "/api/v1/agents/register\": "));
  EXPECT_THAT(bypassed->err, HasSubstr("resolve"));
  EXPECT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(server.requests(kRegisterPath).size(), 1u);
}

// -insecure-tls: a server no CA vouches for is reached, and the start names the risk.
TEST(ConnectionSettings, InsecureTlsReachesAnUntrustedServerWithAWarning) {
  TestCA unknown;
  FakeHttpServer server(unknown);
  server.reply("POST", kRegisterPath, CannedReply(200, kRegistered));
  const std::string serverURL = "https://127.0.0.1:" + std::to_string(server.port());
  auto refused = runInNamespace(enrolment({"-server", serverURL}, "{}"));
  ASSERT_TRUE(refused) << refused.error().message();
  EXPECT_EQ(refused->exit.status, 1);
  auto insecure = runInNamespace(enrolment({"-server", serverURL, "-insecure-tls"}, "{}"));
  ASSERT_TRUE(insecure) << insecure.error().message();
  EXPECT_EQ(insecure->exit.status, 0) << insecure->err;
  EXPECT_THAT(insecure->err, HasSubstr(" ⚠️  Warning: tls.insecure_skip_verify is on - the management server's "
                                       "certificate is not verified\n"));
  EXPECT_THAT(refused->err, Not(HasSubstr("insecure_skip_verify")));
}

// A default configuration sends the registration exactly as before: these headers, in this
// order, and nothing else.
TEST(ConnectionSettings, DefaultConfigurationSendsTheSameBytes) {
  faults::ManagementServer server;
  server.reply("POST", kRegisterPath, CannedReply(200, kRegistered));
  auto registered = runInNamespace(enrolment({"-server", server.url()}, "{}"));
  ASSERT_TRUE(registered) << registered.error().message();
  ASSERT_EQ(registered->exit.status, 0) << registered->err;
  ASSERT_EQ(server.requests(kRegisterPath).size(), 1u);
  const RecordedRequest request = server.requests(kRegisterPath)[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, kRegisterPath);
  using Headers = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(request.headers, (Headers{{"Host", "127.0.0.1:" + std::to_string(server.port())},
                                      {"Content-Type", "application/json"},
                                      {"Authorization", "Bearer SECRET-enrol"},
                                      {"Content-Length", std::to_string(request.body.size())}}));
  EXPECT_THAT(request.body, HasSubstr(R"({"hostname":")"));
}

}  // namespace
}  // namespace ostvane::testing
