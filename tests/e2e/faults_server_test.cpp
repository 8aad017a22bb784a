// The check-in loop of the built binary against a management server that fails in every way a
// network and a server can: each scenario checks that the agent logs the failure with its line,
// keeps checking in, leaves its configuration as it was and leaks no secret.

#include <csignal>

#include <atomic>
#include <memory>

#include <fmt/format.h>

#include "e2e/faults_fixture.hpp"

namespace ostvane::testing::faults {
namespace {

using namespace std::chrono_literals;

// The first reply misbehaves, every later one is an empty command list.
FaultServer::Behaviour once(FaultServer::Behaviour fault) {
  auto used = std::make_shared<std::atomic<bool>>(false);
  return [fault, used](int fd, const FaultRequest& request) {
    if (!used->exchange(true)) return fault(fd, request);
    return FaultServer::reply(200, R"({"commands":[]})")(fd, request);
  };
}

std::string commandsURL(const FaultServer& server) {
  return server.url() + "/api/v1/agents/" + kAgentID + "/commands";
}

struct ServerFault {
  const char* name;
  FaultServer::Behaviour commands;
  bool repeated;             // every check-in fails, not only the first
  std::string expectedLine;  // "%s" stands for the commands URL
};

class ServerFaults : public ::testing::TestWithParam<int> {};

std::vector<ServerFault> serverFaults() {
  const std::string tooLarge = R"(Check-in unsuccessful: Get "%s": reply body exceeds 33554432 bytes)";
  std::string many = R"({"commands":[)";
  for (int i = 0; i < 10000; ++i) {
    many += (i ? "," : "") + fmt::format(R"({{"id":"c{}","type":"collect_specs","params":{{}}}})", i);
  }
  many += "]}";
  return {
      {"500", FaultServer::reply(500, "boom"), true,
       "Check-in unsuccessful: failed to get commands: 500 Internal Server Error - boom"},
      {"503", FaultServer::reply(503, "maintenance"), true,
       "Check-in unsuccessful: failed to get commands: 503 Service Unavailable - maintenance"},
      {"not JSON", FaultServer::reply(200, "<html>gateway</html>"), true, "Check-in unsuccessful: "},
      {"wrong types", FaultServer::reply(200, R"({"commands":{"id":7}})"), true, "Check-in unsuccessful: "},
      {"command of wrong types", FaultServer::reply(200, R"({"commands":[{"id":1,"type":["scan"]}]})"), true,
       "Check-in unsuccessful: "},
      {"half a reply", once(FaultServer::halfReply(R"({"commands":[{"id":)", 4096)), false,
       R"(Check-in unsuccessful: Get "%s": )"},
      {"1 GiB reply", once(FaultServer::streamBody(std::size_t{1} << 30)), false, tooLarge},
      {"10,000 commands", once(FaultServer::reply(200, many)), false,
       "Check-in successful - received 10000 command(s)"},
  };
}

TEST_P(ServerFaults, AreLoggedAndTheLoopGoesOn) {
  const ServerFault fault = serverFaults()[static_cast<std::size_t>(GetParam())];
  SCOPED_TRACE(fault.name);
  FaultServer server;
  server.on("commands", fault.commands);
  const std::string config = registeredConfig(server.url());
  auto result = runInNamespace(loopRun(config, 4s));
  ASSERT_TRUE(result) << result.error().message();

  std::string line = fault.expectedLine;
  if (auto at = line.find("%s"); at != std::string::npos) line.replace(at, 2, commandsURL(server));
  expectLogged(result->err, line);
  EXPECT_GE(occurrences(result->err, "Checking in with server..."), 3u) << result->err.substr(0, 4000);
  if (fault.repeated) {
    EXPECT_GE(occurrences(result->err, line), 2u);
  } else {
    expectLogged(result->err, "Check-in successful - no new commands");
  }
  EXPECT_EQ(result->exit.signal, SIGKILL) << "the agent ended by itself:\n" << result->err.substr(0, 4000);
  expectConfigIntact(*result);
  EXPECT_EQ(result->file(kConfigPath)->content, config);
  expectNoSecretLeaked(*result, server.requests());
}

INSTANTIATE_TEST_SUITE_P(Management, ServerFaults, ::testing::Range(0, static_cast<int>(serverFaults().size())));

TEST(ServerFaultsTest, ConnectionRefusedIsLoggedEveryCycle) {
  std::string url;
  {
    FaultServer closed;  // a port that was free a moment ago and is closed now
    url = closed.url();
  }
  auto result = runInNamespace(loopRun(registeredConfig(url), 3s));
  ASSERT_TRUE(result) << result.error().message();
  const std::string line = fmt::format(R"(Check-in unsuccessful: Get "{}/api/v1/agents/{}/commands": )", url, kAgentID);
  EXPECT_GE(occurrences(result->err, line), 3u) << result->err.substr(0, 4000);
  EXPECT_EQ(result->exit.signal, SIGKILL);
  expectConfigIntact(*result);
  expectNoSecretLeaked(*result, {});
}

// The access token is refused on every check-in and so is the refresh token: each cycle tries
// a renewal once, logs why it failed, keeps both tokens and goes on.
TEST(ServerFaultsTest, RefusedTokenAndRefusedRenewalLoop) {
  FaultServer server;
  server.on("commands", FaultServer::reply(401, R"({"error":"token expired"})"));
  server.on("renew", FaultServer::reply(401, R"({"error":"refresh token revoked"})"));
  const std::string config = registeredConfig(server.url());
  auto result = runInNamespace(loopRun(config, 3s));
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_GE(occurrences(result->err, "Check-in unsuccessful and token renewal failed: "), 3u)
      << result->err.substr(0, 4000);
  expectLogged(result->err, "❌ Refresh token renewal failed: ");
  // One renewal per refused check-in; the kill at the end may fall between the last check-in
  // and its renewal.
  const std::size_t renewals = server.count("renew");
  const std::size_t checkIns = server.count("commands");
  EXPECT_GE(renewals, 3u);
  EXPECT_TRUE(renewals == checkIns || renewals + 1 == checkIns) << renewals << " renewals, " << checkIns << " check-ins";
  EXPECT_EQ(result->file(kConfigPath)->content, config);
  expectConfigIntact(*result);
  expectNoSecretLeaked(*result, server.requests());
}

// A server that takes the request and never answers: the 30-second limit ends the check-in,
// the failure is logged, and the next cycle goes on.
TEST(ServerFaultsTest, SilentServerHitsTheTimeLimit) {
  FaultServer server;
  server.on("commands", once(FaultServer::silence()));
  auto result = runInNamespace(loopRun(registeredConfig(server.url()), 36s));
  ASSERT_TRUE(result) << result.error().message();
  const std::string line = fmt::format(R"(Check-in unsuccessful: Get "{}": )", commandsURL(server));
  expectLogged(result->err, line);
  expectLogged(result->err, "Check-in successful - no new commands");
  expectConfigIntact(*result);
  expectNoSecretLeaked(*result, server.requests());
}

}  // namespace
}  // namespace ostvane::testing::faults
