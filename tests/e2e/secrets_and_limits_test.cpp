// Two promises of the HTTP layer as the agent uses it: a reply body past 32 MiB fails the request
// with an error naming the method, the URL and the limit (the 1 GiB reply is streamed, never held
// whole), for the management server and the container engine alike; and a redirect to another
// host or port never carries the Authorization header.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "client/client.hpp"
#include "platform/http.hpp"
#include "platform/uuid.hpp"
#include "scanner/docker_engine.hpp"
#include "support/fake_http_server.hpp"

namespace ostvane::testing {
namespace {

constexpr std::size_t kGiB = std::size_t{1} << 30;
constexpr const char* kAgentID = "6f1c2d3e-4a5b-4c6d-8e7f-0123456789ab";
const std::string kCommandsPath = std::string("/api/v1/agents/") + kAgentID + "/commands";

TEST(BoundedReplies, ManagementServerReplyOfOneGiB) {
  FakeHttpServer server;
  server.reply("GET", kCommandsPath, CannedReply::streamed(kGiB));
  client::Client apiClient(server.url(), "SECRET-access");
  auto commands = apiClient.GetCommands(*Uuid::parse(kAgentID), nullptr);
  ASSERT_FALSE(commands);
  EXPECT_EQ(commands.error().message(),
            fmt::format(R"(Get "{}/api/v1/agents/{}/commands": reply body exceeds 33554432 bytes)", server.url(),
                        kAgentID));
  // The same client goes on with the next request.
  server.reply("GET", kCommandsPath, CannedReply(200, R"({"commands":[]})"));
  EXPECT_TRUE(apiClient.GetCommands(*Uuid::parse(kAgentID), nullptr));
}

TEST(BoundedReplies, EngineReplyOfOneGiB) {
  FakeHttpServer engine;
  engine.reply("GET", "/v1.41/containers/json", CannedReply::streamed(kGiB));
  const std::string address = engine.url().substr(std::string("http://").size());
  auto client = scanner::EngineClient::create({.host = "tcp://" + address, .apiVersion = "1.41", .certPath = ""});
  ASSERT_TRUE(client) << client.error().message();
  auto containers = (*client)->ContainerList();
  ASSERT_FALSE(containers);
  EXPECT_EQ(containers.error().message(),
            fmt::format(R"(Get "{}/v1.41/containers/json?all=1": reply body exceeds 33554432 bytes)", engine.url()));
}

TEST(BoundedReplies, JustUnderTheLimitIsRead) {
  FakeHttpServer server;
  const std::size_t limit = std::size_t{32} << 20;
  server.reply("GET", "/big", CannedReply::streamed(limit));
  http::Transport transport;
  auto response = transport.send({.method = "GET", .url = server.url() + "/big", .headers = {}, .body = std::nullopt});
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(response->body.size(), limit);
}

// A reply that moves the request elsewhere: the Authorization header goes along only to the
// same scheme, host and port.
TEST(RedirectsTest, AuthorizationStaysWithItsOrigin) {
  FakeHttpServer target;
  struct Case {
    const char* name;
    std::string location;
    bool carries;
  };
  FakeHttpServer origin;
  const std::string port = target.url().substr(target.url().rfind(':') + 1);
  const std::vector<Case> cases = {
      {"another port", target.url() + "/landing", false},
      {"another host name", "http://localhost:" + port + "/landing", false},
      {"the same origin", origin.url() + "/landing", true},
  };
  for (FakeHttpServer* server : {&origin, &target}) server->reply("GET", "/landing", CannedReply(200, "{}"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    origin.reply("GET", "/start", CannedReply(302).header("Location", c.location));
    http::Transport transport;
    auto response = transport.send({.method = "GET",
                                    .url = origin.url() + "/start",
                                    .headers = {{"Authorization", "Bearer SECRET-access"}},
                                    .body = std::nullopt});
    ASSERT_TRUE(response) << response.error().message();
    EXPECT_EQ(response->status, 200);
    const FakeHttpServer& landed = c.carries ? origin : target;
    const std::vector<RecordedRequest> landings = landed.requests("/landing");
    ASSERT_FALSE(landings.empty());
    EXPECT_EQ(landings.back().header("Authorization").has_value(), c.carries);
  }
}

}  // namespace
}  // namespace ostvane::testing
