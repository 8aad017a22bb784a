// The Docker scanner against private registries on loopback: what each registry is asked, how
// often, with which credentials, and what the operator sees when it refuses or limits.
#include <gtest/gtest.h>

#include <fmt/printf.h>

#include <mutex>

#include "engine_state.hpp"
#include "platform/json.hpp"
#include "registry_support.hpp"
#include "scanner/docker.hpp"
#include "support/any_values.hpp"
#include "support/kept_output.hpp"
#include "support/log_capture.hpp"
#include "support/scoped_env.hpp"
#include "support/stub_programs.hpp"
#include "support/test_ca.hpp"
#include "support/temp_dir.hpp"

namespace ostvane::scanner {
namespace {

const std::string kOldConfig = "sha256:" + std::string(64, '1');
const std::string kNewConfig = "sha256:" + std::string(64, '2');
const std::string kOldDigest = "sha256:" + std::string(64, 'a');
const std::string kNewDigest = "sha256:" + std::string(64, 'b');
const std::string kManifest = R"({"schemaVersion":2,"config":{"digest":")" + kNewConfig + R"("}})";
constexpr const char* kPassword = "s3cret";
constexpr const char* kBasic = "YWxpY2U6czNjcmV0";  // alice:s3cret

// A registry that answers only with the authorization its challenge asks for: a token from its
// token service (which wants alice's password), or alice's Basic credentials. Every tag holds
// kManifest under kNewDigest.
struct PrivateRegistry {
  enum class Auth { bearer, basic };
  PrivateRegistry(const testing::TestCA& ca, Auth mode) : auth(mode), server(ca), tokens(ca) {
    server.otherwise([this](const RecordedRequest& r) { return answer(r); });
    tokens.otherwise([this](const RecordedRequest& r) {
      if (r.header("Authorization") != std::string("Basic ") + kBasic) return CannedReply(401, R"({"details":"no"})");
      return CannedReply(200, R"({"token":"T0k3n","expires_in":3600})");
    });
  }
  CannedReply answer(const RecordedRequest& r) const {
    const std::string wanted = auth == Auth::basic ? std::string("Basic ") + kBasic : "Bearer T0k3n";
    if (r.path == "/v2/" || r.header("Authorization") != wanted) {
      return CannedReply(401, R"({"errors":[{"code":"UNAUTHORIZED"}]})").header("WWW-Authenticate", challenge());
    }
    std::lock_guard lock(mu);
    if (!limitedReply.empty()) return limitedReply.front();
    CannedReply reply(200, kManifest);
    if (r.method == "GET" || headDigest) reply.header("Docker-Content-Digest", kNewDigest);
    return reply;
  }
  std::string challenge() const {
    if (auth == Auth::basic) return R"(Basic realm="private")";
    return R"(Bearer realm=")" + tokens.url() + R"(/token",service="private")";
  }
  std::string host() const { return server.url().substr(std::string_view("https://").size()); }
  // Requests with this method to the manifests (the challenge's GET /v2/ left out).
  int count(const std::string& method) const {
    int n = 0;
    for (const RecordedRequest& r : server.requests()) n += r.method == method && r.path != "/v2/";
    return n;
  }
  int tokenRequests() const { return static_cast<int>(tokens.requests().size()); }
  void limit(CannedReply reply) {
    std::lock_guard lock(mu);
    limitedReply = {std::move(reply)};
  }

  Auth auth;
  bool headDigest = true;
  mutable std::mutex mu;
  std::vector<CannedReply> limitedReply;  // when set, the answer to every authorized request
  testing::FakeHttpServer server;
  testing::FakeHttpServer tokens;
};

// The host: an engine with containers of the given references, each image built from
// kOldConfig and pulled as kOldDigest, and a scanner with a clock the test moves.
class ScanTest : public ::testing::Test {
 protected:
  void SetUp() override { config_.write("config.json", "{}"); }
  void containers(const std::vector<std::string>& references) {
    std::string list = "[";
    int n = 0;
    for (const std::string& reference : references) {
      if (n > 0) list += ",";
      const std::string id = std::string(16, static_cast<char>('a' + n++));
      list += container(id, "[\"/c" + std::to_string(n) + "\"]", reference, "running");
      const std::string name = reference.substr(0, reference.rfind(':'));
      engineState_.images[reference] = image(kOldConfig, "[" + quoted(name + "@" + kOldDigest) + "]");
    }
    engineState_.containers = list + "]";
  }
  void credentials(const std::string& configJson) { config_.write("config.json", configJson); }
  std::vector<client::UpdateReportItem> scan() {
    auto items = scanner_->Scan();
    EXPECT_TRUE(items) << items.error().message();
    return items ? *items : std::vector<client::UpdateReportItem>{};
  }

  testing::WithoutMachineNetworkSettings clean_;
  testing::TestCA ca_;
  testing::ScopedEnv trust_{"SSL_CERT_FILE", ca_.caFile()};
  testing::TempDir config_;
  testing::ScopedEnv dockerConfig_{"DOCKER_CONFIG", config_.path()};
  testing::KeptOutput terminal_;
  ManualClock time_;
  EngineState engineState_;
  testing::TempDir engineDir_;
  FakeHttpServer engine_{FakeHttpServer::UnixSocket{engineDir_.file("engine.sock")}};
  std::unique_ptr<DockerScanner> scanner_ = [this] {
    engine_.otherwise([this](const RecordedRequest& r) { return engineState_.answer(r); });
    auto client = EngineClient::create({.host = "unix://" + engine_.socketPath(), .apiVersion = "", .certPath = ""});
    return std::make_unique<DockerScanner>(std::move(*client),
                                           std::make_unique<RegistryClient>(RegistryHosts{}, time_.clock()), terminal_);
  }();
};

std::string everything(const std::vector<client::UpdateReportItem>& items) {
  std::string out;
  for (const auto& item : items) {
    out += item.PackageName + item.PackageDescription + item.CurrentVersion + item.AvailableVersion + item.RepositorySource;
    out += testing::compactJSON(item.Metadata);
  }
  return out;
}

TEST_F(ScanTest, OneTokenForThreeContainersAndReusedNextScan) {
  PrivateRegistry registry(ca_, PrivateRegistry::Auth::bearer);
  credentials(R"({"auths":{")" + registry.host() + R"(":{"auth":")" + kBasic + R"("}}})");
  const std::string reference = registry.host() + "/org/app:1.0";
  containers({reference, reference, reference});
  testing::LogCapture log;

  auto items = scan();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].PackageName, reference);
  EXPECT_EQ(items[0].Metadata->at("remote_digest").asString(), kNewDigest);
  EXPECT_EQ(registry.tokenRequests(), 1);
  EXPECT_EQ(registry.count("HEAD"), 1);
  EXPECT_EQ(registry.count("GET"), 1);
  EXPECT_EQ(registry.tokens.requests()[0].query, "service=private&scope=repository:org/app:pull");

  // Past the answers' five minutes, within the token's hour: asked again, with the same token.
  time_.advance(6 * kMinute);
  EXPECT_EQ(scan().size(), 1u);
  EXPECT_EQ(registry.tokenRequests(), 1);
  EXPECT_EQ(registry.count("HEAD"), 2);
  EXPECT_EQ(registry.count("GET"), 2);
  // Past the token's hour: one new token.
  time_.advance(kHour);
  EXPECT_EQ(scan().size(), 1u);
  EXPECT_EQ(registry.tokenRequests(), 2);

  const std::string seen = terminal_.take() + everything(items);
  std::string logged;
  for (const std::string& line : log.lines()) logged += line + "\n";
  EXPECT_EQ(seen.find("Warning"), std::string::npos) << seen;
  for (const std::string& text : {seen, logged}) {
    EXPECT_EQ(text.find(kPassword), std::string::npos) << text;
    EXPECT_EQ(text.find(kBasic), std::string::npos) << text;
  }
}

TEST_F(ScanTest, OneGetPerTagWhenTheHeadGivesNoDigest) {
  PrivateRegistry registry(ca_, PrivateRegistry::Auth::basic);
  registry.headDigest = false;
  // From a helper this time: the Basic registry gets alice's credentials on every request.
  testing::StubPrograms stubs;
  stubs.add("docker-credential-test", R"({"Username":"alice","Secret":"s3cret"})");
  credentials(R"({"credHelpers":{")" + registry.host() + R"(":"test"}})");
  containers({registry.host() + "/org/app:1.0"});

  auto items = scan();
  ASSERT_EQ(items.size(), 1u) << terminal_.take();
  EXPECT_EQ(items[0].AvailableVersion, std::string(12, 'b'));
  EXPECT_EQ(registry.count("HEAD"), 1);
  EXPECT_EQ(registry.count("GET"), 1);  // the fallback's manifest is the one read
  EXPECT_EQ(registry.tokenRequests(), 0);
  EXPECT_EQ(stubs.calls("docker-credential-test").size(), 1u);  // once a scan
}

// A refused password is named once per registry and not sent again in that scan, so that a
// wrong password on many images cannot lock the account; the next scan asks again.
TEST_F(ScanTest, WrongPasswordIsOneClearWarning) {
  PrivateRegistry bearer(ca_, PrivateRegistry::Auth::bearer);
  PrivateRegistry basic(ca_, PrivateRegistry::Auth::basic);
  const std::string wrong = "YWxpY2U6d3Jvbmc=";  // alice:wrong
  credentials(R"({"auths":{")" + bearer.host() + R"(":{"auth":")" + wrong + R"("},")" + basic.host() +
              R"(":{"auth":")" + wrong + R"("}}})");
  containers({bearer.host() + "/org/app:1.0", basic.host() + "/org/db:2.0", bearer.host() + "/org/web:1.0",
              basic.host() + "/org/cache:2.0", bearer.host() + "/org/api:1.0"});

  for (int round = 0; round < 2; ++round) {
    EXPECT_TRUE(scan().empty());
    const std::string out = terminal_.take();
    const std::string firsts = "Warning: Failed to check registry for " + bearer.host() +
                               "/org/app:1.0: failed to get auth token: auth request failed with status 401: the "
                               "credentials were refused\n"
                               "Warning: Failed to check registry for " + basic.host() +
                               "/org/db:2.0: failed to fetch manifest: unauthorized: authentication failed for " +
                               basic.host() + "/org/db:2.0\n";
    // Then one line per registry, in the order of their names.
    const std::string basicRest =
        "Warning: Registry " + basic.host() + " refused the credentials: 1 more images not checked in this scan\n";
    const std::string bearerRest =
        "Warning: Registry " + bearer.host() + " refused the credentials: 2 more images not checked in this scan\n";
    EXPECT_EQ(out, firsts + (basic.host() < bearer.host() ? basicRest + bearerRest : bearerRest + basicRest)) << round;
    EXPECT_EQ(out.find("wrong"), std::string::npos);
    EXPECT_EQ(bearer.tokenRequests(), round + 1);
    EXPECT_EQ(basic.count("HEAD") + basic.count("GET"), 2 * (round + 1)) << "the HEAD and its GET";
  }
}

// A challenge's scope names what that request asked for (a 401's the repository, a ping's at
// most the registry): each repository gets a token for its own scope, not for the one before.
TEST_F(ScanTest, EachRepositoryIsAskedATokenForItsOwnScope) {
  const struct {
    const char* name;
    const char* pingScope;  // none: the ping asks for nothing
  } cases[] = {
      {"a ping that asks for nothing", nullptr},
      {"a ping that names a scope of the registry", "registry:catalog:*"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeHttpServer tokens(ca_);
    tokens.otherwise([](const RecordedRequest& r) {
      // The token is the name in the scope: "scope=repository:org/app:pull" gives "org/app".
      const std::string scope = r.query.substr(r.query.find("scope=") + 6);
      const std::string name = scope.substr(scope.find(':') + 1, scope.rfind(':') - scope.find(':') - 1);
      return CannedReply(200, R"({"token":")" + name + R"(","expires_in":3600})");
    });
    const std::string challenge = R"(Bearer realm=")" + tokens.url() + R"(/token",service="private")";
    testing::FakeHttpServer registry(ca_);
    registry.reply("GET", "/v2/", c.pingScope == nullptr
                                      ? CannedReply(200, "{}")
                                      : CannedReply(401, "").header("WWW-Authenticate", challenge + ",scope=\"" +
                                                                                             c.pingScope + "\""));
    // Each manifest wants the token of its own repository.
    registry.otherwise([&challenge](const RecordedRequest& r) {
      const std::string repository = r.path.substr(4, r.path.find("/manifests/") - 4);
      if (r.header("Authorization") != "Bearer " + repository) {
        return CannedReply(401, "").header("WWW-Authenticate",
                                           challenge + R"(,scope="repository:)" + repository + R"(:pull")");
      }
      return CannedReply(200, kManifest).header("Docker-Content-Digest", kNewDigest);
    });
    const std::string host = registry.url().substr(std::string_view("https://").size());
    containers({host + "/org/app:1", host + "/org/db:1"});

    EXPECT_EQ(scan().size(), 2u) << terminal_.take();
    std::vector<std::string> asked;
    for (const RecordedRequest& r : tokens.requests()) asked.push_back(r.query);
    EXPECT_EQ(asked, (std::vector<std::string>{"service=private&scope=repository:org/app:pull",
                                               "service=private&scope=repository:org/db:pull"}));
    EXPECT_EQ(registry.requests("/v2/org/db/manifests/1").size(), 2u);  // the HEAD and the GET, each authorized
  }
}

TEST_F(ScanTest, RateLimitedRegistryIsLeftForTheScan) {
  PrivateRegistry limited(ca_, PrivateRegistry::Auth::bearer);
  PrivateRegistry other(ca_, PrivateRegistry::Auth::bearer);
  credentials(R"({"auths":{")" + limited.host() + R"(":{"auth":")" + kBasic + R"("},")" + other.host() +
              R"(":{"auth":")" + kBasic + R"("}}})");
  const std::string l = limited.host();
  containers({l + "/a:1", l + "/b:1", other.host() + "/c:1", l + "/d:1"});

  // A 429: the other images of that registry are not asked; one line names them.
  limited.limit(CannedReply(429, "slow down"));
  auto items = scan();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].PackageName, other.host() + "/c:1");
  EXPECT_EQ(terminal_.take(), "Warning: Registry " + l + " is limiting requests: 3 images not checked in this scan\n");
  EXPECT_EQ(limited.count("HEAD") + limited.count("GET"), 1);

  // Without a Retry-After the next scan asks again; with one, not before it passes.
  limited.limit(CannedReply(429).header("Retry-After", "120"));
  time_.advance(6 * kMinute);
  scan();
  EXPECT_EQ(limited.count("HEAD") + limited.count("GET"), 2);
  terminal_.take();
  time_.advance(6 * kMinute);  // answers past their life; Retry-After passed too
  limited.limit(CannedReply(429).header("Retry-After", "3600"));
  scan();
  EXPECT_EQ(limited.count("HEAD") + limited.count("GET"), 3);
  time_.advance(6 * kMinute);
  scan();
  EXPECT_EQ(limited.count("HEAD") + limited.count("GET"), 3);
  EXPECT_EQ(terminal_.take(), "Warning: Registry " + l + " is limiting requests: 3 images not checked in this scan\n"
                              "Warning: Registry " + l + " is limiting requests: 3 images not checked in this scan\n");

  // "RateLimit-Remaining: 0" on a HEAD that answers: nothing more is asked in the scan.
  time_.advance(kHour);
  limited.limit(CannedReply(200, kManifest)
                    .header("Docker-Content-Digest", kNewDigest)
                    .header("RateLimit-Remaining", "0;w=21600"));
  const int before = limited.count("HEAD") + limited.count("GET");
  EXPECT_EQ(scan().size(), 1u);
  EXPECT_EQ(limited.count("HEAD") + limited.count("GET"), before + 1);
  EXPECT_EQ(terminal_.take(), "Warning: Registry " + l + " is limiting requests: 3 images not checked in this scan\n");
}

TEST_F(ScanTest, BadCredentialSourcesAreOneWarningAndTheScanGoesOn) {
  PrivateRegistry registry(ca_, PrivateRegistry::Auth::bearer);
  PrivateRegistry open(ca_, PrivateRegistry::Auth::bearer);
  testing::StubPrograms stubs;
  stubs.add("docker-credential-junk", std::string("not json ") + kPassword);
  stubs.add("docker-credential-fails", kPassword, 1);
  const std::string r = registry.host();
  containers({r + "/a:1", r + "/b:1", open.host() + "/c:1"});
  const std::string refused = "Warning: Failed to check registry for " + r + "/%s:1: failed to get auth token: auth "
                              "request failed with status 401: {\"details\":\"no\"}\n";
  const std::string openEntry = R"("auths":{")" + open.host() + R"(":{"auth":")" + kBasic + R"("}})";
  struct Case {
    std::string config;
    std::string notice;
    bool otherChecked;  // the other registry's image, with its own entry
  };
  const Case cases[] = {
      {"{\"auths\":", "failed to read registry credentials: " + config_.file("config.json") + " is not a JSON object",
       false},
      {R"({"credHelpers":{")" + r + R"(":"junk"},)" + openEntry + "}",
       "credential helper docker-credential-junk printed no credentials", true},
      {R"({"credHelpers":{")" + r + R"(":"fails"},)" + openEntry + "}",
       "credential helper docker-credential-fails failed: exit status 1", true},
  };
  for (const Case& c : cases) {
    credentials(c.config);
    time_.advance(kHour + 6 * kMinute);
    auto items = scan();
    const std::string out = terminal_.take();
    const std::string notice = "Warning: No credentials used for " + r + ": " + c.notice + "\n";
    EXPECT_EQ(out.find(notice), 0u) << out;
    EXPECT_EQ(out.find(notice, 1), std::string::npos) << out;  // once, not per image
    EXPECT_NE(out.find(fmt::sprintf(refused, "a")), std::string::npos) << out;
    EXPECT_NE(out.find(fmt::sprintf(refused, "b")), std::string::npos) << out;
    EXPECT_EQ(out.find(kPassword), std::string::npos) << out;
    EXPECT_EQ(items.size(), c.otherChecked ? 1u : 0u) << out;
  }
}

}  // namespace
}  // namespace ostvane::scanner
