// Token renewal after a refused check-in, against a fake management server on 127.0.0.1.

#include "agent/token_renewal.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent_fixture.hpp"
#include "platform/files.hpp"
#include "support/json_value.hpp"
#include "support/temp_dir.hpp"

namespace ostvane::agent {
namespace {

using ::testing::ElementsAre;
using testing::CannedReply;
using testing::kAgentID;
using testing::kRenewPath;

// Exercises the three results of renewTokenIfNeeded: a success without a client when the error is
// not about an expired token, a success with a new client after renewal, and an error when the
// agent must register again. The text of the error passed in decides whether renewal starts. The
// new token then goes into cfg, to the file at the given path and into the returned client. This
// error is the usual trigger, used by the tests that expect a renewal attempt.
const Error kExpired("failed to get commands: 401 Unauthorized - token expired");

// The client gets a transport of its own, held by shared pointer, so a test can check that the
// renewed client uses the same one.
class TokenRenewalTest : public testing::AgentTest {
 protected:
  const std::string& savePath = env.savePath();
  client::Client apiClient{server.url(), "access-old", std::make_shared<http::Transport>()};
};

TEST_F(TokenRenewalTest, OtherFailuresPassThrough) {
  // One error is a refusal with another status, the other never reached a server. Neither says
  // that the token expired, so renewal could not help.
  for (const char* text : {"failed to get commands: 403 Forbidden - no",
                           R"(Get "http://127.0.0.1:1/api/v1/agents/x/commands": connection refused)"}) {
    auto renewed = renewTokenIfNeeded(apiClient, cfg, Error(text), savePath);
    ASSERT_TRUE(renewed) << text;
    // The outer result is a success and the optional inside it is empty: the caller keeps its
    // client and deals with the original error itself.
    EXPECT_FALSE(renewed->has_value()) << text;
  }
  // The timeline records requests as well as log lines, so this rules out both.
  EXPECT_TRUE(timeline.events().empty());
  EXPECT_FALSE(files::exists(savePath));
}

TEST_F(TokenRenewalTest, RenewsWithTheRefreshTokenOnTheSameTransport) {
  server.reply("POST", kRenewPath, CannedReply(200, R"({"token":"access-new"})"));

  auto renewed = renewTokenIfNeeded(apiClient, cfg, kExpired, savePath);
  ASSERT_TRUE(renewed) << renewed.error().message();
  ASSERT_TRUE(renewed->has_value());
  // The first star opens the result, the second the optional; both were asserted above.
  const client::Client& fresh = **renewed;
  EXPECT_EQ(fresh.GetToken(), "access-new");
  EXPECT_EQ(fresh.baseURL(), server.url());
  EXPECT_EQ(fresh.transport(), apiClient.transport());
  // The old client is left as it was, so the caller must go on with the returned one to use the
  // new token.
  EXPECT_EQ(apiClient.GetToken(), "access-old");

  auto requests = server.requests(kRenewPath);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/api/v1/agents/renew");
  EXPECT_EQ(requests[0].body, std::string(R"({"agent_id":")") + kAgentID + R"(","refresh_token":"refresh-long"})");
  // The refresh token in the body is the credential; the expired access token is not sent along.
  EXPECT_EQ(requests[0].header("Authorization"), std::nullopt);

  EXPECT_EQ(cfg.Token, "access-new");
  // The reply brings an access token only, so the refresh token must survive for the next renewal.
  EXPECT_EQ(cfg.RefreshToken, "refresh-long");
  auto saved = files::readFile(savePath);
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_EQ(ostvane::testing::JsonValue::parse(*saved)["token"], "access-new");
  EXPECT_THAT(timeline.logLines(),
              ElementsAre("🔄 Access token expired - attempting renewal with refresh token...",
                          std::string("✅ Access token renewed successfully - agent ID maintained: ") + kAgentID));
}

// The text is what counts: a refusal with another status whose body says 401 Unauthorized also renews.
TEST_F(TokenRenewalTest, TheWholeErrorTextIsSearched) {
  server.reply("POST", kRenewPath, CannedReply(200, R"({"token":"access-new"})"));
  auto renewed = renewTokenIfNeeded(apiClient, cfg, Error("failed to get commands: 500 Internal Server Error - 401 Unauthorized"),
                                    savePath);
  ASSERT_TRUE(renewed);
  EXPECT_TRUE(renewed->has_value());
}

// Without a refresh token there is nothing to send, so the call fails before any request and its
// error tells the operator what to do.
TEST_F(TokenRenewalTest, WithoutARefreshTokenAsksForReRegistration) {
  cfg.RefreshToken.clear();
  auto renewed = renewTokenIfNeeded(apiClient, cfg, kExpired, savePath);
  ASSERT_FALSE(renewed);
  EXPECT_EQ(renewed.error().message(), "refresh token missing - please re-register agent");
  EXPECT_THAT(timeline.logLines(), ElementsAre("🔄 Access token expired - attempting renewal with refresh token...",
                                               "❌ No refresh token available - re-registration required"));
  EXPECT_TRUE(server.requests().empty());
}

// A refused renewal and a renewal answered without a token take the same path: the old token
// stays, nothing is saved.
TEST_F(TokenRenewalTest, FailedRenewalKeepsTheOldToken) {
  struct Case {
    CannedReply reply;
    const char* cause;
  };
  // The last two rows are answered with 200. The status alone is not enough: a reply without a
  // usable token must not replace the one in cfg.
  const Case cases[] = {
      {CannedReply(401, "refresh expired"), "token renewal failed: 401 Unauthorized - refresh expired"},
      {CannedReply(200, R"({})"), "server returned an empty access token"},
      {CannedReply(200, R"({"token":""})"), "server returned an empty access token"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cause);
    // The lines are compared as a complete list, so those of the previous row have to go first.
    timeline.clear();
    server.reply("POST", kRenewPath, c.reply);
    auto renewed = renewTokenIfNeeded(apiClient, cfg, kExpired, savePath);
    ASSERT_FALSE(renewed);
    EXPECT_EQ(renewed.error().message(),
              std::string("refresh token renewal failed: ") + c.cause + " - please re-register agent");
    // The cause is kept as an error of its own besides being part of the message. Asserted,
    // because the next line dereferences the pointer.
    ASSERT_NE(renewed.error().cause(), nullptr);
    EXPECT_EQ(renewed.error().cause()->message(), c.cause);
    EXPECT_EQ(cfg.Token, "access-old");
    EXPECT_FALSE(files::exists(savePath));
    EXPECT_THAT(timeline.logLines(),
                ElementsAre("🔄 Access token expired - attempting renewal with refresh token...",
                            std::string("❌ Refresh token renewal failed: ") + c.cause,
                            "💡 Refresh token may be expired (>90 days) - re-registration required"));
  }
}

// The path leads through a regular file, so saving must fail. That costs only a warning: the token
// is valid for the running process, and giving up here would throw away a renewal the server has
// granted.
TEST_F(TokenRenewalTest, AnUnsavedTokenIsStillUsed) {
  std::string blocker = dir.write("blocker", "x");
  server.reply("POST", kRenewPath, CannedReply(200, R"({"token":"access-new"})"));
  auto renewed = renewTokenIfNeeded(apiClient, cfg, kExpired, blocker + "/quorvel/config.json");
  ASSERT_TRUE(renewed);
  ASSERT_TRUE(renewed->has_value());
  EXPECT_EQ(cfg.Token, "access-new");
  auto lines = timeline.logLines();
  // Asserted before the lines are read by index; a shorter list would be read past its end.
  ASSERT_EQ(lines.size(), 3u);
  // The warning comes before the success line, so the save is tried before the renewal is
  // reported.
  EXPECT_THAT(lines[1], ::testing::StartsWith("⚠️  Warning: Failed to save renewed access token: failed to write config: "));
  EXPECT_THAT(lines[2], ::testing::StartsWith("✅ Access token renewed successfully"));
}

}  // namespace
}  // namespace ostvane::agent
