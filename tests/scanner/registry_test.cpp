/*
 * Runs the registry client end to end over TLS on loopback, against a test registry filled by a
 * pusher and against servers with canned replies. Tests put the host and port of the server they
 * started into the image name, so the client goes there; those for the public registry pass that
 * address in RegistryHosts and use short names. Certificate and environment overrides are set once
 * and shared by the fixture's tests. Results are compared as digests or error texts, and the fakes
 * also record requests, so that caching, the step from HEAD to GET and token use show as requests
 * sent or not sent.
 */
#include "scanner/registry.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "registry_support.hpp"
#include "support/fake_http_server.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ca.hpp"

namespace ostvane::scanner {
namespace {

// The second argument is the registry for names that carry none; it is a made-up host, so each row
// shows whether that default was used. A one-part name gains "library/" on the default registry
// alone: "nginx" becomes "library/nginx", while "host:5000/app" stays "app".
TEST(ParseImageNameTest, RegistryAndRepository) {
  struct Case {
    const char* name;
    const char* registry;
    const char* repository;
  };
  const Case cases[] = {
      {"nginx", "hub.test", "library/nginx"},
      {"grafana/grafana", "hub.test", "grafana/grafana"},
      {"ghcr.io/org/app", "ghcr.io", "org/app"},
      {"host:5000/app", "host:5000", "app"},
      {"127.0.0.1:5000/a/b/c", "127.0.0.1:5000", "a/b/c"},
      // A first part without "." or ":" is a Docker Hub organisation, even for a local host.
      {"myhost/app", "hub.test", "myhost/app"},
      // Full Docker Hub names are the default registry, not a host of their own.
      {"docker.io/nginx", "hub.test", "library/nginx"},
      {"docker.io/library/nginx", "hub.test", "library/nginx"},
      {"index.docker.io/grafana/grafana", "hub.test", "grafana/grafana"},
  };
  for (const Case& c : cases) {
    ImageName got = parseImageName(c.name, "hub.test");
    EXPECT_EQ(got.registry, c.registry) << c.name;
    EXPECT_EQ(got.repository, c.repository) << c.name;
  }
}

// One CA for the whole program: every TLS peer below uses its certificate. No Docker client
// configuration: the machine's own is never read.
class RegistryTest : public ::testing::Test {
 protected:
  // The CA must come first, since both overrides take a path from it. Environment variables are
  // process-wide, so they are set before the first test builds a client, and a client finds them
  // whenever it reads them.
  static void SetUpTestSuite() {
    certs_ = new testing::TestCA();
    trust_ = new testing::ScopedEnv("SSL_CERT_FILE", certs_->caFile());
    noConfig_ = new testing::ScopedEnv("DOCKER_CONFIG", certs_->caFile() + ".none");
  }
  // Reverse order of creation: the overrides go before the CA whose file path they were given.
  static void TearDownTestSuite() {
    delete noConfig_;
    delete trust_;
    delete certs_;
  }
  // Static because the suite-level hooks are static and the tests share the objects. The pointers
  // own what they hold, from SetUpTestSuite to TearDownTestSuite; a test may use them but must not
  // delete them.
  static testing::TestCA* certs_;
  static testing::ScopedEnv* trust_;
  static testing::ScopedEnv* noConfig_;
};
testing::TestCA* RegistryTest::certs_ = nullptr;
testing::ScopedEnv* RegistryTest::trust_ = nullptr;
testing::ScopedEnv* RegistryTest::noConfig_ = nullptr;

TEST_F(RegistryTest, RealRegistrySinglePlatformImage) {
  TestRegistry registry(*certs_);
  RegistryPusher push(registry.port(), certs_->caFile());
  auto first = push.pushImage("single/app", "1.0", "amd64", "one", false);
  const std::string name = registry.host() + "/single/app";

  // The function from clock() holds the same shared Time, so a later advance() is seen by clients
  // that were built before it.
  ManualClock time;
  RegistryClient client(RegistryHosts{}, time.clock());
  auto digest = client.GetRemoteDigest(name, "1.0");
  ASSERT_TRUE(digest) << digest.error().message();
  EXPECT_EQ(*digest, first.manifest);
  // The result carries two digests: that of what the tag points at, and that of the config named
  // inside. Here the tag points straight at a manifest, so the first equals what GetRemoteDigest
  // returns.
  auto config = client.GetConfigDigest(name, "1.0", Platform{});
  ASSERT_TRUE(config) << config.error().message();
  EXPECT_EQ(config->digest, first.manifest);
  EXPECT_EQ(config->configDigest, first.config);

  // The tag moves: a client with an empty cache sees it, the first one keeps its answer for
  // five minutes and then asks again.
  auto second = push.pushImage("single/app", "1.0", "amd64", "two", false);
  // The fresh client's answers show that the tag has really moved. Without them, the old digests
  // expected from the first client could as well come from a registry that had not changed.
  RegistryClient fresh(RegistryHosts{}, time.clock());
  EXPECT_EQ(fresh.GetRemoteDigest(name, "1.0").value(), second.manifest);
  EXPECT_EQ(fresh.GetConfigDigest(name, "1.0", Platform{})->configDigest, second.config);
  EXPECT_EQ(client.GetRemoteDigest(name, "1.0").value(), first.manifest);
  EXPECT_EQ(client.GetConfigDigest(name, "1.0", Platform{})->configDigest, first.config);
  // One step past five minutes, because an entry aged exactly five minutes is still used.
  time.advance(5 * kMinute + 1);
  EXPECT_EQ(client.GetRemoteDigest(name, "1.0").value(), second.manifest);
  EXPECT_EQ(client.GetConfigDigest(name, "1.0", Platform{})->configDigest, second.config);
}

TEST_F(RegistryTest, RealRegistryIndexPicksThePlatform) {
  TestRegistry registry(*certs_);
  RegistryPusher push(registry.port(), certs_->caFile());
  // The two images are pushed with an empty tag and the index alone gets "1.0". They come first
  // because the index is made from their results.
  auto amd = push.pushImage("multi/app", "", "amd64", "amd", true);
  auto arm = push.pushImage("multi/app", "", "arm64", "arm", true);
  std::string index = push.pushIndex("multi/app", "1.0", {{amd, "amd64", ""}, {arm, "arm64", "v8"}});
  const std::string name = registry.host() + "/multi/app";

  RegistryClient client;
  EXPECT_EQ(client.GetRemoteDigest(name, "1.0").value(), index);
  struct Case {
    Platform platform;
    std::string config;  // empty: no entry
  };
  const Case cases[] = {
      {{}, amd.config},                        // linux/amd64 when inspect names none
      {{"linux", "amd64", ""}, amd.config},
      {{"linux", "arm64", "v8"}, arm.config},
      {{"linux", "arm64", ""}, arm.config},    // an entry with a variant serves a host without one
      {{"linux", "s390x", ""}, ""},
  };
  for (const Case& c : cases) {
    // A new client for each row, so that no answer comes from an entry cached by the row before.
    RegistryClient uncached;
    auto got = uncached.GetConfigDigest(name, "1.0", c.platform);
    if (c.config.empty()) {
      ASSERT_FALSE(got);
      // The platform in this text is fixed, as just one row expects no entry. Another such row
      // would need its own expected text.
      EXPECT_EQ(got.error().message(), "no manifest for platform linux/s390x in the image index");
    } else {
      ASSERT_TRUE(got) << c.platform.str() << ": " << got.error().message();
      // The digest stays that of the index for every platform found, which keeps it comparable
      // with GetRemoteDigest; the config digest alone depends on the platform.
      EXPECT_EQ(got->digest, index) << c.platform.str();
      EXPECT_EQ(got->configDigest, c.config) << c.platform.str();
    }
  }
}

TEST_F(RegistryTest, RealRegistryUnknownNames) {
  TestRegistry registry(*certs_);
  RegistryPusher push(registry.port(), certs_->caFile());
  // This makes the repository exist, so the second row fails for its tag alone while the first
  // fails for the whole name.
  push.pushImage("single/app", "1.0", "amd64", "one", false);
  RegistryClient client;
  // The first code is a fragment on purpose: it matches NAME_UNKNOWN as well as MANIFEST_UNKNOWN,
  // so either answer to a missing repository passes.
  for (auto [name, tag, code] : {std::tuple{"/nothing/here", "1.0", "_UNKNOWN"},
                                 std::tuple{"/single/app", "2.0", "MANIFEST_UNKNOWN"}}) {
    auto digest = client.GetRemoteDigest(registry.host() + name, tag);
    ASSERT_FALSE(digest) << name;
    EXPECT_TRUE(digest.error().message().starts_with("failed to fetch manifest: manifest request failed with status 404: {"))
        << digest.error().message();
    EXPECT_NE(digest.error().message().find(code), std::string::npos) << digest.error().message();
    // The outer error must keep the one it wraps, not just its text.
    ASSERT_NE(digest.error().cause(), nullptr);
  }
}

// A registry stand-in for the replies a real registry will not give (401, 429, no digest
// header): HEAD and GET of the manifest paths the test names.
struct FakeRegistry {
  struct Reply {
    int status = 200;
    std::string digest;
    std::string body;
  };
  explicit FakeRegistry(const testing::TestCA& ca) : server(ca) {}

  void serve(const std::string& path, const Reply& reply, bool headDigest = true) {
    // One reply serves both methods with the same status. The GET is registered before the headers
    // are cleared, so headDigest = false is meant for the HEAD alone. An empty digest leaves the
    // header out of both. Tests call this again with the same path to change the answer.
    testing::CannedReply get;
    get.status = reply.status;
    get.body = reply.body;
    if (!reply.digest.empty()) get.headers.emplace_back("Docker-Content-Digest", reply.digest);
    server.reply("GET", path, get);
    if (!headDigest) get.headers.clear();
    server.reply("HEAD", path, get);
  }
  // "METHOD path Authorization" of every manifest request (the registry's challenge, GET /v2/,
  // left out).
  std::vector<std::string> seen() const {
    // A request without the header still gets the separating space, so expected strings for it end
    // in a blank, as in "HEAD /v2/org/app/manifests/1.0 ".
    std::vector<std::string> out;
    for (const auto& r : server.requests()) {
      if (r.path != "/v2/") out.push_back(r.method + " " + r.path + " " + r.header("Authorization").value_or(""));
    }
    return out;
  }
  // Needs at least one recorded request, since back() on an empty list is undefined. Unlike
  // seen(), it does not leave out GET /v2/.
  std::string lastAccept() const { return server.requests().back().header("Accept").value_or(""); }
  // Image names carry no scheme, so it is cut off; what remains is host and port, which
  // parseImageName takes as a registry because of the ":".
  std::string host() const { return server.url().substr(std::string_view("https://").size()); }

  testing::FakeHttpServer server;
};

// Compared as a whole with the header sent, so order and spacing count too.
constexpr const char* kAllManifestTypes =
    "application/vnd.docker.distribution.manifest.v2+json, "
    "application/vnd.docker.distribution.manifest.list.v2+json, "
    "application/vnd.oci.image.manifest.v1+json, application/vnd.oci.image.index.v1+json";

TEST_F(RegistryTest, StatusRules) {
  struct Case {
    int status;
    std::string body;
    std::string error;
  };
  FakeRegistry fake(*certs_);
  const std::string host = fake.host();
  // The texts for 429 and 401 leave the body out: "slow down" does not appear. The other statuses
  // quote it as it came, with its final newline or even when empty. Of the 40000 bytes, the first
  // 512 are kept, followed by an ellipsis and the full size.
  const Case cases[] = {
      {429, "slow down", "failed to fetch manifest: rate limited by registry (429 Too Many Requests)"},
      {401, "{}", "failed to fetch manifest: unauthorized: authentication failed for " + host + "/org/app:1.0"},
      {404, "not here\n", "failed to fetch manifest: manifest request failed with status 404: not here\n"},
      {500, "", "failed to fetch manifest: manifest request failed with status 500: "},
      // a long body is quoted by its start and its size
      {500, std::string(40000, 'x'),
       "failed to fetch manifest: manifest request failed with status 500: " + std::string(512, 'x') +
           "\u2026 (40000 bytes)"},
  };
  for (const Case& c : cases) {
    fake.serve("/v2/org/app/manifests/1.0", {c.status, "", c.body});
    RegistryClient client;
    auto digest = client.GetRemoteDigest(host + "/org/app", "1.0");
    ASSERT_FALSE(digest) << c.status;
    EXPECT_EQ(digest.error().message(), c.error);
    // Both calls must fail with the same text, so a caller sees one message per cause whichever
    // digest it asked for.
    auto config = client.GetConfigDigest(host + "/org/app", "1.0", Platform{});
    ASSERT_FALSE(config) << c.status;
    EXPECT_EQ(config.error().message(), c.error);
  }
  // A refusal of the HEAD is followed by a GET, whose status decides, unless it was a 429; no
  // token for this host.
  auto seen = fake.seen();
  // The size check stops the test before the indexing could go out of range. The positions depend
  // on the 429 row being first: no GET follows its HEAD, so the next entry is again a HEAD. With
  // the 401 row first, seen[1] would be a GET.
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen[0], "HEAD /v2/org/app/manifests/1.0 ");
  EXPECT_EQ(seen[1], "HEAD /v2/org/app/manifests/1.0 ");
  EXPECT_EQ(seen[2], "GET /v2/org/app/manifests/1.0 ");
  EXPECT_EQ(fake.lastAccept(), kAllManifestTypes);
}

TEST_F(RegistryTest, DigestFromHeaderOrBodyAndTheCache) {
  FakeRegistry fake(*certs_);
  const std::string host = fake.host();
  const std::string manifest = R"({"schemaVersion":2,"config":{"digest":"sha256:cfg"}})";
  ManualClock time;

  // The HEAD's digest header answers alone.
  const std::string path = "/v2/org/app/manifests/1.0";
  // The header value is not the hash of the body, so getting it back shows that the header is
  // taken as it stands.
  fake.serve(path, {200, "sha256:fromheader", manifest});
  RegistryClient client(RegistryHosts{}, time.clock());
  EXPECT_EQ(client.GetRemoteDigest(host + "/org/app", "1.0").value(), "sha256:fromheader");
  EXPECT_EQ(fake.seen().size(), 1u);
  // Within five minutes, digest and config digest come from the cache after one GET.
  EXPECT_EQ(client.GetConfigDigest(host + "/org/app", "1.0", Platform{})->configDigest, "sha256:cfg");
  EXPECT_EQ(client.GetRemoteDigest(host + "/org/app", "1.0").value(), "sha256:fromheader");
  EXPECT_EQ(client.GetConfigDigest(host + "/org/app", "1.0", Platform{})->configDigest, "sha256:cfg");
  // The clock has not moved until now, so the entries are exactly five minutes old and still
  // count: the total stays at two requests, one HEAD and one GET. After one more step the next
  // call sends the third.
  time.advance(5 * kMinute);
  EXPECT_EQ(client.GetRemoteDigest(host + "/org/app", "1.0").value(), "sha256:fromheader");
  EXPECT_EQ(fake.seen().size(), 2u);
  time.advance(1);
  EXPECT_EQ(client.GetRemoteDigest(host + "/org/app", "1.0").value(), "sha256:fromheader");
  EXPECT_EQ(fake.seen().size(), 3u);

  // Without the header the digest is that of the bytes served.
  fake.serve(path, {200, "", manifest});
  // A new client starts with an empty cache; the first one could still answer with the earlier
  // digest.
  RegistryClient noHeader;
  EXPECT_EQ(noHeader.GetRemoteDigest(host + "/org/app", "1.0").value(), sha256Digest(manifest));

  // A HEAD without the header is followed by a GET that has it.
  fake.serve(path, {200, "sha256:onget", manifest}, false);
  RegistryClient headless;
  // The digest differs from the hash of the manifest, so this also shows that a header on the GET
  // goes before hashing the body.
  EXPECT_EQ(headless.GetRemoteDigest(host + "/org/app", "1.0").value(), "sha256:onget");
}

TEST_F(RegistryTest, ManifestBodyFailures) {
  FakeRegistry fake(*certs_);
  const std::string host = fake.host();
  struct Case {
    std::string body;
    std::string error;
  };
  // These replies have status 200 and a digest header, so the body alone causes the failure. In
  // "not json" the "n" could begin null, which is why the error names the second character, "o". A
  // config without a digest and no config at all are reported alike.
  const Case cases[] = {
      {"not json", "failed to fetch manifest: failed to decode manifest: invalid character 'o'"},
      {R"({"schemaVersion":2,"config":{}})", "failed to fetch manifest: manifest does not contain a config digest"},
      {R"({"schemaVersion":2})", "failed to fetch manifest: manifest does not contain a config digest"},
  };
  for (const Case& c : cases) {
    fake.serve("/v2/org/app/manifests/1.0", {200, "sha256:d", c.body});
    RegistryClient client;
    auto config = client.GetConfigDigest(host + "/org/app", "1.0", Platform{});
    ASSERT_FALSE(config);
    EXPECT_TRUE(config.error().message().starts_with(c.error)) << config.error().message();
  }
  // The platform's manifest inside an index is fetched by its digest.
  fake.serve("/v2/org/app/manifests/1.0",
             {200, "sha256:index",
              R"({"manifests":[{"digest":"sha256:amd","platform":{"os":"linux","architecture":"amd64"}}]})"});
  // The index has no config of its own. The empty Platform selects its linux/amd64 entry, whose
  // digest becomes the last part of this second path; the config digest then comes from here,
  // while the returned digest remains "sha256:index".
  fake.serve("/v2/org/app/manifests/sha256:amd", {200, "sha256:amd", R"({"config":{"digest":"sha256:amdcfg"}})"});
  RegistryClient client;
  auto config = client.GetConfigDigest(host + "/org/app", "1.0", Platform{});
  ASSERT_TRUE(config) << config.error().message();
  EXPECT_EQ(config->digest, "sha256:index");
  EXPECT_EQ(config->configDigest, "sha256:amdcfg");
  EXPECT_EQ(fake.seen().back(), "GET /v2/org/app/manifests/sha256:amd ");
}

// The public registry's token service and registry, both on loopback; the registry's challenge
// names the token service.
struct FakeHub {
  // Both servers are members and so are running before the body asks for tokens.url(). The client
  // learns the token address and the service name from the 401 on GET /v2/. The empty token reply
  // is a placeholder that tests replace through answerTokens.
  explicit FakeHub(const testing::TestCA& ca) : registry(ca), tokens(ca) {
    answerTokens(200, "");
    registry.server.reply("GET", "/v2/", testing::CannedReply(401).header(
        "WWW-Authenticate", R"(Bearer realm=")" + tokens.url() + R"(/token",service="registry.docker.io")"));
  }
  void answerTokens(int status, const std::string& body) {
    testing::CannedReply reply;
    reply.status = status;
    reply.body = body;
    tokens.reply("GET", "/token", reply);
  }
  // Makes the loopback registry the default one, so that short names such as "nginx" lead to it.
  RegistryHosts hosts() const { return {registry.host()}; }
  std::vector<std::string> queries() const {
    std::vector<std::string> out;
    for (const auto& r : tokens.requests()) out.push_back(r.path + "?" + r.query);
    return out;
  }
  FakeRegistry registry;
  testing::FakeHttpServer tokens;
};

TEST_F(RegistryTest, PublicRegistryTokens) {
  FakeHub hub(*certs_);
  // The "latest" paths serve the table below, the 1.25 and 1.26 paths the check that a token is
  // reused. Their bodies are empty because the digest header on the HEAD is enough.
  for (const char* path : {"/v2/library/nginx/manifests/latest", "/v2/grafana/grafana/manifests/latest",
                           "/v2/library/nginx/manifests/1.25", "/v2/library/nginx/manifests/1.26"}) {
    hub.registry.serve(path, {200, "sha256:hub", ""});
  }
  struct Case {
    const char* image;
    std::string tokenBody;
    const char* authorization;
    const char* repository;
  };
  // "token" goes before "access_token", and an empty "token" counts as missing. With neither, the
  // manifest request is sent without authorization instead of failing.
  const Case cases[] = {
      {"nginx", R"({"token":"t1","access_token":"a1","expires_in":300,"issued_at":"2024-01-01T00:00:00Z"})",
       "Bearer t1", "library/nginx"},
      {"docker.io/nginx", R"({"token":"","access_token":"a2"})", "Bearer a2", "library/nginx"},
      {"index.docker.io/grafana/grafana", R"({})", "", "grafana/grafana"},
  };
  for (const Case& c : cases) {
    hub.answerTokens(200, c.tokenBody);
    // Tokens and digests are kept per client, and the first two rows name the same repository.
    // With one client for all rows, the second would be answered from what the first left behind.
    RegistryClient client(hub.hosts(), [] { return Time::now(); });
    auto digest = client.GetRemoteDigest(c.image, "latest");
    ASSERT_TRUE(digest) << c.image << ": " << digest.error().message();
    EXPECT_EQ(*digest, "sha256:hub");
    EXPECT_EQ(hub.queries().back(),
              std::string("/token?service=registry.docker.io&scope=repository:") + c.repository + ":pull");
    EXPECT_EQ(hub.registry.seen().back(),
              std::string("HEAD /v2/") + c.repository + "/manifests/latest " + c.authorization);
  }
  // A token is kept for its repository: another tag of it, or a cache hit, asks for none.
  hub.answerTokens(200, R"({"token":"kept"})");
  RegistryClient client(hub.hosts(), [] { return Time::now(); });
  // Counts from here, since the table has already caused queries. Of the three calls below, the
  // first fetches the token, the second uses it for another tag, and the third is answered from
  // the cache.
  const std::size_t before = hub.queries().size();
  ASSERT_TRUE(client.GetRemoteDigest("nginx", "1.25"));
  ASSERT_TRUE(client.GetRemoteDigest("nginx", "1.26"));
  ASSERT_TRUE(client.GetRemoteDigest("nginx", "1.26"));
  EXPECT_EQ(hub.queries().size(), before + 1);
  EXPECT_EQ(hub.registry.seen().back(), "HEAD /v2/library/nginx/manifests/1.26 Bearer kept");
}

// The public registry's credentials are those the Docker client keeps under its historical URL.
TEST_F(RegistryTest, PublicRegistryCredentials) {
  FakeHub hub(*certs_);
  hub.registry.serve("/v2/library/nginx/manifests/latest", {200, "sha256:hub", ""});
  hub.answerTokens(200, R"({"token":"for-alice"})");
  testing::TempDir config;
  // Two entries, so that the test also shows the choice by key: the other registry's value must
  // not be sent.
  config.write("config.json", R"({"auths":{"https://index.docker.io/v1/":{"auth":"YWxpY2U6czNjcmV0"},)"
                              R"("registry.example":{"auth":"Ym9iOmh1bnRlcjI="}}})");
  // Replaces the suite's DOCKER_CONFIG for this test. The variable names the directory, not
  // config.json itself. It is declared after the directory and so is undone before that is
  // removed.
  testing::ScopedEnv dockerConfig("DOCKER_CONFIG", config.path());
  RegistryClient client(hub.hosts(), [] { return Time::now(); });
  ASSERT_TRUE(client.GetRemoteDigest("nginx", "latest"));
  // The stored value goes unchanged to the token service only; the registry gets the bearer token
  // made from it.
  EXPECT_EQ(hub.tokens.requests().back().header("Authorization"), "Basic YWxpY2U6czNjcmV0");
  EXPECT_EQ(hub.registry.seen().back(), "HEAD /v2/library/nginx/manifests/latest Bearer for-alice");
}

TEST_F(RegistryTest, PublicRegistryTokenFailures) {
  FakeHub hub(*certs_);
  struct Case {
    int status;
    std::string body;
    std::string error;
  };
  // The empty error in the last row marks a case where just the start of the message is checked,
  // because the rest is the decoder's wording for a number in place of a string. The 600-byte body
  // is cut after 512 bytes, as for manifests.
  const Case cases[] = {
      {503, "down", "failed to get auth token: auth request failed with status 503: down"},
      {503, std::string(600, 'd'),
       "failed to get auth token: auth request failed with status 503: " + std::string(512, 'd') + "\u2026 (600 bytes)"},
      {200, "<html>", "failed to get auth token: failed to decode token response: invalid character '<' looking for beginning of value"},
      {200, R"({"token":5})", ""},
  };
  for (const Case& c : cases) {
    hub.answerTokens(c.status, c.body);
    RegistryClient client(hub.hosts(), [] { return Time::now(); });
    auto digest = client.GetRemoteDigest("nginx", "latest");
    ASSERT_FALSE(digest) << c.body;
    if (!c.error.empty()) {
      EXPECT_EQ(digest.error().message(), c.error);
    } else {
      EXPECT_TRUE(digest.error().message().starts_with("failed to get auth token: failed to decode token response: "))
          << digest.error().message();
    }
  }
  // A failed token request ends the call before any manifest request. The challenge on GET /v2/
  // still happens, but seen() leaves it out.
  EXPECT_TRUE(hub.registry.seen().empty());
}

// A registry or token service reached over TLS cannot send the client on to plain http: neither
// the manifest nor the token is then fetched in clear text.
TEST_F(RegistryTest, RedirectThatLeavesHttpsIsRefused) {
  testing::FakeHttpServer plain;
  // Answers everything with a usable token, so a client that did follow the redirect would not be
  // stopped by a bad reply, and the request would be recorded.
  plain.otherwise([](const testing::RecordedRequest&) { return testing::CannedReply(200, R"({"token":"clear"})"); });
  const std::string landing = plain.url() + "/elsewhere";
  FakeRegistry open(*certs_);
  // A 200 here means no challenge, so the client goes straight to the manifest, where the redirect
  // waits.
  open.server.reply("GET", "/v2/", testing::CannedReply(200, "{}"));
  // The lambda refers to landing, which is declared before the server and therefore outlives it.
  open.server.otherwise([&](const testing::RecordedRequest&) {
    return testing::CannedReply(302).header("Location", landing);
  });
  RegistryClient direct;
  const std::string host = open.host();
  auto digest = direct.GetRemoteDigest(host + "/org/app", "1.0");
  ASSERT_FALSE(digest);
  EXPECT_EQ(digest.error().message(), "failed to fetch manifest: Get \"https://" + host +
                                          "/v2/org/app/manifests/1.0\": refused redirect to " + landing + ": leaves https");
  EXPECT_FALSE(direct.GetConfigDigest(host + "/org/app", "1.0", Platform{}));

  FakeHub hub(*certs_);
  hub.tokens.reply("GET", "/token", testing::CannedReply(307).header("Location", landing));
  RegistryClient client(hub.hosts(), [] { return Time::now(); });
  auto viaToken = client.GetRemoteDigest("nginx", "latest");
  ASSERT_FALSE(viaToken);
  // The query lies between the two parts checked, so the message is compared by its start and its
  // end.
  EXPECT_TRUE(viaToken.error().message().starts_with("failed to get auth token: Get \"" + hub.tokens.url() + "/token?"))
      << viaToken.error().message();
  EXPECT_TRUE(viaToken.error().message().ends_with(": refused redirect to " + landing + ": leaves https"))
      << viaToken.error().message();
  // Covers both halves of the test: error texts alone would not show that nothing was sent in
  // clear text.
  EXPECT_TRUE(plain.requests().empty());
}

}  // namespace
}  // namespace ostvane::scanner
