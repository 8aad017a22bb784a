#include <gtest/gtest.h>

#include "platform/files.hpp"
#include "scanner/docker_engine.hpp"
#include "support/fake_http_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ca.hpp"

namespace ostvane::scanner {
namespace {

// A DOCKER_CERT_PATH directory: ca.pem from one CA, the client pair from another.
std::string certPath(const testing::TempDir& dir, const testing::TestCA& trusted, const testing::TestCA& client) {
  dir.write("certs/ca.pem", files::readFile(trusted.caFile()).value());
  dir.write("certs/cert.pem", files::readFile(client.serverCertFile()).value());
  dir.write("certs/key.pem", files::readFile(client.serverKeyFile()).value());
  return dir.file("certs");
}

// TLS to the engine is verified against the CA of the certificate directory, whether or not
// DOCKER_TLS_VERIFY asks for it: a peer with another CA's certificate is refused.
TEST(EngineClientTLSTest, VerifiesAgainstTheGivenCA) {
  testing::TestCA engineCA;
  testing::TestCA otherCA;
  testing::FakeHttpServer engine(engineCA);
  testing::CannedReply pong;
  pong.body = "OK";
  pong.headers.emplace_back("Api-Version", "1.44");
  engine.reply("GET", "/_ping", pong);
  const std::string host = "tcp://127.0.0.1:" + std::to_string(engine.port());

  testing::TempDir good;
  auto client = EngineClient::create({.host = host, .apiVersion = "", .certPath = certPath(good, engineCA, otherCA)});
  ASSERT_TRUE(client) << client.error().message();
  auto ping = (*client)->Ping();
  ASSERT_TRUE(ping) << ping.error().message();
  EXPECT_EQ((*client)->apiVersion(), "1.44");

  testing::TempDir wrong;
  auto untrusting = EngineClient::create({.host = host, .apiVersion = "", .certPath = certPath(wrong, otherCA, otherCA)});
  ASSERT_TRUE(untrusting);
  EXPECT_FALSE((*untrusting)->Ping());
  EXPECT_EQ(engine.requests().size(), 1u);
}

}  // namespace
}  // namespace ostvane::scanner
