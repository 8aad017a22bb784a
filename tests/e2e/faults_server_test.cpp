// The check-in loop of the built binary against a management server that fails in every way a
// network and a server can: each scenario checks that the agent logs the failure with its line,
// keeps checking in, leaves its configuration as it was and leaks no secret.

#include <csignal>

#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "e2e/faults_fixture.hpp"
#include "support/memory_limit.hpp"

namespace ostvane::testing::faults {
namespace {

using namespace std::chrono_literals;

// The first reply misbehaves, every later one is an empty command list.
std::vector<CannedReply> once(CannedReply fault) { return {std::move(fault), CannedReply(200, R"({"commands":[]})")}; }

std::string commandsURL(const FakeHttpServer& server) { return server.url() + kCommandsPath; }

struct ServerFault {
  const char* name;
  std::vector<CannedReply> commands;  // the replies to the check-ins, the last one for the rest
  bool repeated;             // every check-in fails, not only the first
  std::string expectedLine;  // "%s" stands for the commands URL
};

class ServerFaults : public ::testing::TestWithParam<int> {};

std::vector<ServerFault> serverFaults() {
  const std::string tooLarge = R"(Check-in unsuccessful: Get "%s": reply body exceeds 33554432 bytes)";
  const auto many = [](int count) {
    std::string reply = R"({"commands":[)";
    for (int i = 0; i < count; ++i) {
      reply += (i ? "," : "") + fmt::format(R"({{"id":"c{}","type":"collect_specs","params":{{}}}})", i);
    }
    return reply + "]}";
  };
  return {
      {"500", {CannedReply(500, "boom")}, true,
       "Check-in unsuccessful: failed to get commands: 500 Internal Server Error - boom"},
      {"503", {CannedReply(503, "maintenance")}, true,
       "Check-in unsuccessful: failed to get commands: 503 Service Unavailable - maintenance"},
      {"not JSON", {CannedReply(200, "<html>gateway</html>")}, true, "Check-in unsuccessful: "},
      {"wrong types", {CannedReply(200, R"({"commands":{"id":7}})")}, true, "Check-in unsuccessful: "},
      {"command of wrong types", {CannedReply(200, R"({"commands":[{"id":1,"type":["scan"]}]})")}, true,
       "Check-in unsuccessful: "},
      {"half a reply", once(CannedReply(200, R"({"commands":[{"id":)").cutShort(4096)), false,
       R"(Check-in unsuccessful: Get "%s": )"},
      {"1 GiB reply", once(CannedReply::streamed(std::size_t{1} << 30)), false, tooLarge},
      {"1,000 commands", once(CannedReply(200, many(1000))), false,
       "Check-in successful - received 1000 command(s)"},
      {"1,001 commands", once(CannedReply(200, many(1001))), false,
       "Check-in unsuccessful: too many commands in one reply: 1001, the limit is 1000"},
      {"10,000 commands", once(CannedReply(200, many(10000))), false,
       "Check-in unsuccessful: too many commands in one reply: 10000, the limit is 1000"},
  };
}

TEST_P(ServerFaults, AreLoggedAndTheLoopGoesOn) {
  const ServerFault fault = serverFaults()[static_cast<std::size_t>(GetParam())];
  SCOPED_TRACE(fault.name);
  ManagementServer server;
  server.script("GET", kCommandsPath, fault.commands);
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

// Replies as large as the transport takes, built of the values that cost the most memory per
// byte: the agent runs under a 1 GiB address-space limit, refuses each reply with its error
// and checks in again.
std::string filled(std::string head, std::string_view element, std::string_view tail) {
  const std::size_t size = (std::size_t{32} << 20) - 1024;
  head.reserve(size);
  while (head.size() + element.size() + 1 + tail.size() < size) (head += element) += ',';
  return (head += element) += tail;
}

TEST(ServerFaultsTest, LargestRepliesFitInAGibibyte) {
  if (!kAddressSpaceLimitWorks) GTEST_SKIP() << "the address sanitizer reserves terabytes of address space";
  struct Reply {
    const char* name;
    std::string body;
    std::string expectedLine;
  };
  const std::string tooMany = "Check-in unsuccessful: JSON document has more than 1000000 values";
  const std::vector<Reply> replies = {
      {"empty commands", filled(R"({"commands":[)", "{}", "]}"), tooMany},
      {"empty objects in the parameters",
       filled(R"({"commands":[{"id":"c1","type":"collect_specs","params":{"a":[)", "{}", "]}}]}"), tooMany},
      {"empty strings in the parameters",
       filled(R"({"commands":[{"id":"c1","type":"collect_specs","params":{"a":[)", R"("")", "]}}]}"), tooMany},
  };
  for (const Reply& reply : replies) {
    SCOPED_TRACE(reply.name);
    ManagementServer server;
    server.script("GET", kCommandsPath, once(CannedReply(200, reply.body)));
    NamespaceRun run = loopRun(registeredConfig(server.url()), 4s);
    run.argv = {"/usr/bin/prlimit", "--as=" + std::to_string(std::size_t{1} << 30), "--", kAgent};
    auto result = runInNamespace(run);
    ASSERT_TRUE(result) << result.error().message();
    expectLogged(result->err, reply.expectedLine);
    expectLogged(result->err, "Check-in successful - no new commands");
    EXPECT_EQ(result->exit.signal, SIGKILL) << "the agent ended by itself:\n" << result->err.substr(0, 4000);
    expectConfigIntact(*result);
  }
}

// Parameters nested at the limit, just past it, as deep as a stack of megabytes overflowed
// on, and far past it, read by an agent whose stack is 256 KiB (twice that under the address
// sanitizer): the first is taken, the others are refused with the depth error, and the agent
// goes on.
TEST(ServerFaultsTest, DeepParametersUnderASmallStack) {
  const std::size_t stack = std::size_t{kAddressSanitizer ? 512 : 256} * 1024;
  struct Nesting {
    std::size_t levels;  // of the parameter value; the reply adds four around it
    std::string expectedLine;
  };
  const std::string tooDeep = "Check-in unsuccessful: JSON nested deeper than 256 levels";
  const std::vector<Nesting> nestings = {
      {252, "Check-in successful - received 1 command(s)"},
      {253, tooDeep},
      {9995, tooDeep},
      {100000, tooDeep},
  };
  for (const Nesting& nesting : nestings) {
    SCOPED_TRACE(nesting.levels);
    const std::string reply = R"({"commands":[{"id":"deep","type":"collect_specs","params":{"a":)" +
                              std::string(nesting.levels, '[') + std::string(nesting.levels, ']') + "}}]}";
    ManagementServer server;
    server.script("GET", kCommandsPath, once(CannedReply(200, reply)));
    NamespaceRun run = loopRun(registeredConfig(server.url()), 4s);
    run.argv = {"/usr/bin/prlimit", "--stack=" + std::to_string(stack), "--", kAgent};
    auto result = runInNamespace(run);
    ASSERT_TRUE(result) << result.error().message();
    expectLogged(result->err, nesting.expectedLine);
    expectLogged(result->err, "Check-in successful - no new commands");
    EXPECT_EQ(result->exit.signal, SIGKILL) << "the agent ended by itself:\n" << result->err.substr(0, 4000);
    expectConfigIntact(*result);
  }
}

TEST(ServerFaultsTest, ConnectionRefusedIsLoggedEveryCycle) {
  std::string url;
  {
    FakeHttpServer closed;  // a port that was free a moment ago and is closed now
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
  ManagementServer server;
  server.reply("GET", kCommandsPath, CannedReply(401, R"({"error":"token expired"})"));
  server.reply("POST", kRenewPath, CannedReply(401, R"({"error":"refresh token revoked"})"));
  const std::string config = registeredConfig(server.url());
  auto result = runInNamespace(loopRun(config, 3s));
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_GE(occurrences(result->err, "Check-in unsuccessful and token renewal failed: "), 3u)
      << result->err.substr(0, 4000);
  expectLogged(result->err, "❌ Refresh token renewal failed: ");
  // One renewal per refused check-in; the kill at the end may fall between the last check-in
  // and its renewal.
  const std::size_t renewals = server.requests(kRenewPath).size();
  const std::size_t checkIns = server.requests(kCommandsPath).size();
  EXPECT_GE(renewals, 3u);
  EXPECT_TRUE(renewals == checkIns || renewals + 1 == checkIns) << renewals << " renewals, " << checkIns << " check-ins";
  EXPECT_EQ(result->file(kConfigPath)->content, config);
  expectConfigIntact(*result);
  expectNoSecretLeaked(*result, server.requests());
}

// A server that takes the request and never answers: the 30-second limit ends the check-in,
// the failure is logged, and the next cycle goes on.
TEST(ServerFaultsTest, SilentServerHitsTheTimeLimit) {
  ManagementServer server;
  server.script("GET", kCommandsPath, once(CannedReply::silence()));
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
