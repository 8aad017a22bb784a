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
#include "support/fault_server.hpp"

namespace ostvane::testing {
namespace {

constexpr std::size_t kGiB = std::size_t{1} << 30;
constexpr const char* kAgentID = "6f1c2d3e-4a5b-4c6d-8e7f-0123456789ab";

TEST(BoundedReplies, ManagementServerReplyOfOneGiB) {
  FaultServer server;
  server.on("commands", FaultServer::streamBody(kGiB));
  client::Client apiClient(server.url(), "SECRET-access");
  auto commands = apiClient.GetCommands(*Uuid::parse(kAgentID), nullptr);
  ASSERT_FALSE(commands);
  EXPECT_EQ(commands.error().message(),
            fmt::format(R"(Get "{}/api/v1/agents/{}/commands": reply body exceeds 33554432 bytes)", server.url(),
                        kAgentID));
  // The same client goes on with the next request.
  server.on("commands", FaultServer::reply(200, R"({"commands":[]})"));
  EXPECT_TRUE(apiClient.GetCommands(*Uuid::parse(kAgentID), nullptr));
}

TEST(BoundedReplies, EngineReplyOfOneGiB) {
  FaultServer engine;
  engine.on("json", FaultServer::streamBody(kGiB));
  const std::string address = engine.url().substr(std::string("http://").size());
  auto client = scanner::EngineClient::create({.host = "tcp://" + address, .apiVersion = "1.41", .certPath = ""});
  ASSERT_TRUE(client) << client.error().message();
  auto containers = (*client)->ContainerList();
  ASSERT_FALSE(containers);
  EXPECT_EQ(containers.error().message(),
            fmt::format(R"(Get "{}/v1.41/containers/json?all=1": reply body exceeds 33554432 bytes)", engine.url()));
}

TEST(BoundedReplies, JustUnderTheLimitIsRead) {
  FaultServer server;
  const std::size_t limit = std::size_t{32} << 20;
  server.on("big", FaultServer::streamBody(limit));
  http::Transport transport;
  auto response = transport.send({.method = "GET", .url = server.url() + "/big", .headers = {}, .body = std::nullopt});
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(response->body.size(), limit);
}

// A reply that moves the request elsewhere: the Authorization header goes along only to the
// same scheme, host and port.
TEST(RedirectsTest, AuthorizationStaysWithItsOrigin) {
  FaultServer target;
  struct Case {
    const char* name;
    std::string location;
    bool carries;
  };
  FaultServer origin;
  const std::string port = target.url().substr(target.url().rfind(':') + 1);
  const std::vector<Case> cases = {
      {"another port", target.url() + "/landing", false},
      {"another host name", "http://localhost:" + port + "/landing", false},
      {"the same origin", origin.url() + "/landing", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string location = c.location;
    origin.on("start", [location](int fd, const FaultRequest&) {
      const std::string text = "HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\n\r\n";
      return FaultServer::writeAll(fd, text.data(), text.size());
    });
    http::Transport transport;
    auto response = transport.send({.method = "GET",
                                    .url = origin.url() + "/start",
                                    .headers = {{"Authorization", "Bearer SECRET-access"}},
                                    .body = std::nullopt});
    ASSERT_TRUE(response) << response.error().message();
    EXPECT_EQ(response->status, 200);
    FaultServer& landed = c.carries ? origin : target;
    std::vector<FaultRequest> landings;
    for (const FaultRequest& r : landed.requests()) {
      if (r.endpoint == "landing") landings.push_back(r);
    }
    ASSERT_FALSE(landings.empty());
    EXPECT_EQ(landings.back().headers.count("authorization"), c.carries ? 1u : 0u);
  }
}

}  // namespace
}  // namespace ostvane::testing
