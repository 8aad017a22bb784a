#include "config/connections.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace ostvane::config {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// A default configuration leaves every connection as it was: no warning, the environment's
// proxies, verification on, 30 s, children untouched.
TEST(ConnectionSettings, DefaultsChangeNothing) {
  const Connections c = connectionSettings(getDefaultConfig());
  EXPECT_TRUE(c.warnings.empty());
  EXPECT_EQ(c.server.timeout, std::chrono::milliseconds(30'000));
  EXPECT_FALSE(c.server.proxy);
  EXPECT_FALSE(c.registry.proxy);
  EXPECT_EQ(c.server.verification, http::PeerVerification::on);
  EXPECT_TRUE(c.server.caFile.empty() && c.server.certFile.empty() && c.server.keyFile.empty());
  EXPECT_FALSE(c.children);
}

TEST(ConnectionSettings, ProxyReachesServerRegistryAndChildren) {
  Config cfg = getDefaultConfig();
  cfg.Proxy = {.Enabled = true, .HTTP = "proxy.corp:3128", .HTTPS = "http://proxy.corp:3129", .NoProxy = "corp",
               .Username = "agent", .Password = "p@ss:w/rd"};
  const Connections c = connectionSettings(cfg);
  EXPECT_TRUE(c.warnings.empty());
  const http::ProxySettings expected{.http = "proxy.corp:3128", .https = "http://proxy.corp:3129", .noProxy = "corp",
                                     .username = "agent", .password = "p@ss:w/rd"};
  EXPECT_EQ(c.server.proxy, expected);
  EXPECT_EQ(c.registry.proxy, expected);
  // The registry gets the proxy and nothing else.
  EXPECT_EQ(c.registry.verification, http::PeerVerification::on);
  ASSERT_TRUE(c.children);
  EXPECT_EQ(c.children->http, "http://agent:p%40ss%3aw%2frd@proxy.corp:3128/");
  EXPECT_EQ(c.children->https, "http://agent:p%40ss%3aw%2frd@proxy.corp:3129/");
  EXPECT_EQ(c.children->noProxy, "corp,localhost,127.0.0.0/8,::1");
}

// Not applied, one line each, the password in none of them; validation still accepts the file.
TEST(ConnectionSettings, UnusableSettingsWarnAndAreLeftOut) {
  ostvane::testing::TempDir dir;
  Config cfg = getDefaultConfig();
  cfg.Proxy = {.Enabled = true, .HTTP = "ftp://agent:hunter2@proxy", .HTTPS = "http://agent:hunter2@proxy/path",
               .NoProxy = "", .Username = "", .Password = ""};
  cfg.TLS = {.InsecureSkipVerify = true, .CertFile = dir.file("missing.pem"), .KeyFile = dir.write("key.pem", "k"),
             .CAFile = dir.path()};
  ASSERT_TRUE(validateConfig(cfg));
  const Connections c = connectionSettings(cfg);
  EXPECT_THAT(c.warnings,
              ElementsAre("⚠️  Warning: proxy.http not used: unsupported proxy scheme \"ftp\"",
                          "⚠️  Warning: proxy.https not used: a path, query or fragment after the host",
                          "⚠️  Warning: tls.cert_file not applied: open " + dir.file("missing.pem") +
                              ": no such file or directory",
                          "⚠️  Warning: tls.insecure_skip_verify is on - the management server's certificate is "
                          "not verified"));
  for (const std::string& line : c.warnings) EXPECT_THAT(line, Not(HasSubstr("hunter2")));
  EXPECT_EQ(c.server.proxy->http, "");
  EXPECT_EQ(c.server.proxy->https, "");
  EXPECT_EQ(c.children->http, "");
  EXPECT_EQ(c.server.certFile, "");
  EXPECT_EQ(c.server.keyFile, dir.file("key.pem"));
  EXPECT_EQ(c.server.caFile, dir.path());  // a directory opens; the handshake then says why it fails
  EXPECT_EQ(c.server.verification, http::PeerVerification::off);
  EXPECT_EQ(c.registry.verification, http::PeerVerification::on);
}

TEST(ConnectionSettings, TimeoutIsTheLimitOfEachRequest) {
  struct Case {
    Duration timeout;
    std::chrono::milliseconds limit;
  };
  for (const Case& c : {Case{5 * kSecond, std::chrono::milliseconds(5000)},
                        Case{1, std::chrono::milliseconds(1)},  // rounded up, never "no limit"
                        Case{1'500'000, std::chrono::milliseconds(2)},
                        Case{0, std::chrono::milliseconds(30'000)},
                        Case{INT64_MAX, std::chrono::milliseconds(365LL * 24 * 3600 * 1000)}}) {
    Config cfg = getDefaultConfig();
    cfg.Network.Timeout = c.timeout;
    EXPECT_EQ(connectionSettings(cfg).server.timeout, c.limit) << c.timeout;
  }
}

}  // namespace
}  // namespace ostvane::config
