// The transport on the configuration's settings: its own proxy with credentials, a CA file of
// its own, a client certificate, verification off; every redirect hop on the same settings.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/http.hpp"
#include "support/connect_proxy.hpp"
#include "support/fake_http_server.hpp"
#include "support/scoped_env.hpp"
#include "support/test_ca.hpp"

namespace ostvane::http {
namespace {

using ostvane::testing::CannedReply;
using ostvane::testing::ConnectProxy;
using ostvane::testing::FakeHttpServer;
using ostvane::testing::kProxiedHost;
using ostvane::testing::ScopedEnv;
using ostvane::testing::TestCA;
using ::testing::HasSubstr;
using ::testing::Not;

// "agent:s3cret" as the Basic scheme sends it.
constexpr const char* kProxyCredentials = "Basic YWdlbnQ6czNjcmV0";

Result<Response> get(Transport& transport, const std::string& url) {
  return transport.send(Request{.method = "GET", .url = url, .headers = {}, .body = std::nullopt});
}

std::string proxiedURL(const FakeHttpServer& server, const std::string& path) {
  return std::string("https://") + kProxiedHost + ":" + std::to_string(server.port()) + path;
}

// Nothing of the machine's own proxies or trust store reaches these tests.
class HttpSettingsTest : public ::testing::Test {
 protected:
  ostvane::testing::WithoutMachineNetworkSettings clean_;

  TestCA ca_;
  ConnectProxy proxy_;
  FakeHttpServer server_{ca_};

  void SetUp() override {
    proxy_.route(kProxiedHost);
    server_.reply("GET", "/x", CannedReply(200, "through"));
  }

  TransportOptions throughProxy() const {
    TransportOptions options;
    options.caFile = ca_.caFile();
    options.proxy = ProxySettings{.http = "", .https = proxy_.url(), .noProxy = "", .username = "agent",
                                  .password = "s3cret"};
    return options;
  }
};

// The name resolves nowhere: only a tunnel through the proxy reaches the server.
TEST_F(HttpSettingsTest, HttpsGoesThroughTheConfiguredProxyWithItsCredentials) {
  proxy_.requireAuthorization(kProxyCredentials);
  Transport transport(throughProxy());
  auto response = get(transport, proxiedURL(server_, "/x"));
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(response->body, "through");
  ASSERT_EQ(proxy_.requests().size(), 1u);
  EXPECT_EQ(proxy_.requests()[0].method, "CONNECT");
  EXPECT_EQ(proxy_.requests()[0].target, std::string(kProxiedHost) + ":" + std::to_string(server_.port()));
  EXPECT_EQ(proxy_.requests()[0].header("Proxy-Authorization"), kProxyCredentials);
  // The credentials are the proxy's alone.
  EXPECT_EQ(server_.requests()[0].header("Proxy-Authorization"), std::nullopt);
}

TEST_F(HttpSettingsTest, RefusedProxyCredentialsFailWithoutShowingThem) {
  proxy_.requireAuthorization("Basic c29tZW9uZTplbHNl");
  Transport transport(throughProxy());
  auto response = get(transport, proxiedURL(server_, "/x"));
  ASSERT_FALSE(response);
  EXPECT_THAT(response.error().message(), HasSubstr("407"));
  EXPECT_THAT(response.error().message(), Not(HasSubstr("s3cret")));
}

// The configured proxy replaces the environment's, and its no_proxy list and loopback go direct.
TEST_F(HttpSettingsTest, ConfiguredProxyReplacesTheEnvironmentAndKeepsItsExceptions) {
  ScopedEnv other("HTTPS_PROXY", "http://127.0.0.1:1");
  {
    Transport transport(throughProxy());
    ASSERT_TRUE(get(transport, proxiedURL(server_, "/x")));
  }
  {
    TransportOptions bypass = throughProxy();
    bypass.proxy->noProxy = std::string("example.com,") + kProxiedHost;
    Transport transport(bypass);
    auto response = get(transport, proxiedURL(server_, "/x"));
    ASSERT_FALSE(response);  // asked directly, the name does not resolve
    EXPECT_THAT(response.error().message(), HasSubstr("resolve"));
  }
  {
    Transport transport(throughProxy());
    auto response = get(transport, "https://127.0.0.1:" + std::to_string(server_.port()) + "/x");
    ASSERT_TRUE(response) << response.error().message();
  }
  EXPECT_EQ(proxy_.requests().size(), 1u);
}

// A redirect to another origin is a new hop: the proxy, the CA file and the credentials hold there.
TEST_F(HttpSettingsTest, EveryRedirectHopUsesTheSameSettings) {
  FakeHttpServer second(ca_);
  second.reply("GET", "/y", CannedReply(200, "second"));
  proxy_.requireAuthorization(kProxyCredentials);
  server_.reply("GET", "/moved",
                CannedReply(302).header("Location", proxiedURL(second, "/y")));
  Transport transport(throughProxy());
  auto response = get(transport, proxiedURL(server_, "/moved"));
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(response->body, "second");
  ASSERT_EQ(proxy_.requests().size(), 2u);
  EXPECT_EQ(proxy_.requests()[1].target, std::string(kProxiedHost) + ":" + std::to_string(second.port()));
  EXPECT_EQ(proxy_.requests()[1].header("Proxy-Authorization"), kProxyCredentials);
}

// The CA file is the whole trust for the peer: the test CA is trusted nowhere else.
TEST_F(HttpSettingsTest, CaFileClientCertificateAndVerificationOff) {
  const std::string url = "https://127.0.0.1:" + std::to_string(server_.port()) + "/x";
  {
    Transport systemStore;
    EXPECT_FALSE(get(systemStore, url));
  }
  {
    TransportOptions trusted;
    trusted.caFile = ca_.caFile();
    Transport transport(trusted);
    auto response = get(transport, url);
    EXPECT_TRUE(response) << response.error().message();
  }
  {
    TransportOptions unverified;
    unverified.verification = PeerVerification::off;
    Transport transport(unverified);
    auto response = get(transport, url);
    EXPECT_TRUE(response) << response.error().message();
  }

  FakeHttpServer strict(ca_, FakeHttpServer::ClientCertificate::required);
  strict.reply("GET", "/x", CannedReply(200, "known"));
  const std::string strictURL = "https://127.0.0.1:" + std::to_string(strict.port()) + "/x";
  TransportOptions anonymous;
  anonymous.caFile = ca_.caFile();
  {
    Transport transport(anonymous);
    EXPECT_FALSE(get(transport, strictURL));
  }
  TransportOptions identified = anonymous;
  identified.certFile = ca_.clientCertFile();
  identified.keyFile = ca_.clientKeyFile();
  Transport transport(identified);
  auto response = get(transport, strictURL);
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(response->body, "known");
}

}  // namespace
}  // namespace ostvane::http
